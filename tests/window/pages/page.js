// Test page: shows the window, records events and exposes helpers the tests call.
const api = window.__TOVRANE__;
window.received = [];
window.results = {};
api.listen('test:event', (payload) => {
  window.received.push(payload);
  document.getElementById('events').textContent = JSON.stringify(window.received);
}).then((unlisten) => { window.unlistenTest = unlisten; });
// Runs one call and keeps its outcome under a name, so a test can read it.
window.track = (name, promise) => {
  window.results[name] = { pending: true };
  promise.then(
    (value) => { window.results[name] = { ok: true, value }; },
    (error) => { window.results[name] = { ok: false, error, isString: typeof error === 'string' }; });
};
document.getElementById('status').textContent = 'ready';
api.window.show();
