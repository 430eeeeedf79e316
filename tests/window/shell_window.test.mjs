// The window shell in a real window under Xvfb, driven through WebDriver.
// Run by CTest inside xvfb-run; SHELL_WINDOW_APP names the test program and
// SCREENSHOT_DIR where screenshots go.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { openWindow, waitFor, screenshot, xWindows, xUndecorated, xMapped, xScreen, sleep, READY_TIMEOUT } from './webdriver.mjs';

const exe = process.env.SHELL_WINDOW_APP;
const shots = process.env.SCREENSHOT_DIR || path.join(os.tmpdir(), 'window-screenshots');
const pages = path.join(path.dirname(new URL(import.meta.url).pathname), 'pages');

let app;
let page;

before(async () => {
  ({ app, page } = await openWindow(exe, ['--pages', pages, '--automation']));
  await waitFor(() => page.run('return document.getElementById("status").textContent === "ready"'), {
    what: 'the test page',
  });
});

after(async () => {
  if (page) await page.quit();
  if (app && app.child.exitCode === null) app.child.kill();
});

test('the window opens at 750 x 520, centred, without a frame, shown by the page', async () => {
  const win = await waitFor(() => xWindows('Shell Test Window').find((w) => xMapped(w.id)), {
    what: 'the mapped window',
  });
  assert.equal(win.width, 750);
  assert.equal(win.height, 520);
  const screen = xScreen();
  assert.equal(win.x, (screen.width - 750) / 2);
  assert.equal(win.y, (screen.height - 520) / 2);
  assert.ok(xUndecorated(win.id), 'undecorated');
  assert.deepEqual(await page.call('plugin:window|is_decorated'), { ok: true, value: false });
  assert.deepEqual(await page.call('plugin:window|title'), { ok: true, value: 'Shell Test Window' });
  // The page shows the window before its first paint; let it paint.
  await page.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)))');
  await sleep(1000);
  screenshot(path.join(shots, 'shell-window.png'));
});

test('a call round-trips through the bridge with its JSON value', async () => {
  const args = { text: 'Grüße — 토브레인', list: [1, 2.5, true, null], nested: { a: 'b' } };
  assert.deepEqual(await page.call('echo', args), { ok: true, value: args });
  // A call without arguments arrives as null.
  assert.deepEqual(await page.call('echo'), { ok: true, value: null });
});

// A script that waits for a frame, or a page still loading, may take longer
// than the engine's 30 s default on a loaded machine: the session waits up to
// the readiness ceiling, as the engine itself reports.
test('the WebDriver session waits for scripts and page loads up to the readiness ceiling', async () => {
  const timeouts = await page.request('GET', '/timeouts');
  assert.equal(timeouts.script, READY_TIMEOUT);
  assert.equal(timeouts.pageLoad, READY_TIMEOUT);
});

test('a rejected call gives the bare error text, never an Error object', async () => {
  assert.deepEqual(await page.call('fail', { text: 'Failed to fetch release: boom' }), {
    ok: false, error: 'Failed to fetch release: boom', isString: true,
  });
  assert.deepEqual(await page.call('no_such_command'), {
    ok: false, error: 'Command no_such_command not found', isString: true,
  });
  // Plugin calls pass the permission check or are refused by it.
  assert.deepEqual(await page.call('plugin:window|start_dragging', { label: 'main' }), {
    ok: false, error: 'Command plugin:window|start_dragging not allowed by ACL', isString: true,
  });
  assert.deepEqual(await page.call('fail', {}), {
    ok: false, error: 'invalid args `text` for command `fail`: command fail missing required key text',
    isString: true,
  });
});

test('an event reaches the page listener with its payload; unlisten stops it', async () => {
  await page.run('window.received.length = 0');
  assert.deepEqual(await page.call('emit', { event: 'test:event', payload: '{"step":"prepare","percent":5}' }),
    { ok: true, value: null });
  assert.deepEqual(await page.call('emit', { event: 'other:event', payload: '1' }), { ok: true, value: null });
  assert.deepEqual(await page.call('emit', { event: 'test:event', payload: '{"step":"complete"}' }),
    { ok: true, value: null });
  const received = await waitFor(async () => {
    const r = await page.run('return window.received');
    return r.length >= 2 ? r : undefined;
  }, { what: 'two events' });
  assert.deepEqual(received, [{ step: 'prepare', percent: 5 }, { step: 'complete' }]);

  await page.run('window.unlistenTest()');
  await page.call('emit', { event: 'test:event', payload: '"late"' });
  await page.call('echo', 1);  // answered after the event was handed to the page
  await sleep(200);
  assert.equal((await page.run('return window.received')).length, 2);
});

test('the page cannot leave the program origin', async () => {
  const before = await page.url();
  assert.equal(before, 'tovrane://localhost/index.html');
  await page.run('window.location.href = "https://example.com/"');
  await sleep(500);
  assert.equal(await page.url(), before);
  // A link to another site with target _blank opens no window in the program.
  await page.click(await page.find('#external'));
  await sleep(300);
  assert.equal(await page.url(), before);
  assert.equal(xWindows('Shell Test Window').filter((w) => xMapped(w.id)).length, 1);
  // alert and confirm show nothing and do not block the page.
  assert.equal(await page.run('alert("x"); return confirm("y")'), false);
  // Files of the page's own origin are served; unknown paths fall back to the page.
  assert.equal(await page.run('return fetch("/page.js").then((r) => r.headers.get("content-type"))'),
    'text/javascript; charset=utf-8');
});

test('a press on the drag region moves the frameless window; elsewhere it does not', async () => {
  const { execFileSync } = await import('node:child_process');
  const xdo = (...a) => execFileSync('xdotool', a.map(String));
  const at = () => xWindows('Shell Test Window').find((w) => xMapped(w.id));
  const start = at();
  const drag = async (x, y, dx, dy) => {
    xdo('mousemove', x, y, 'mousedown', 1);
    await sleep(300);
    xdo('mousemove', x + 10, y + 5);
    await sleep(100);
    xdo('mousemove', x + dx, y + dy);
    await sleep(300);
    xdo('mouseup', 1);
    await sleep(500);
  };
  await drag(start.x + 300, start.y + 20, 100, 50);  // the title bar carries the marker
  // A busy X server may apply the move a little later.
  const moved = await waitFor(() => {
    const w = at();
    return w.x === start.x + 100 && w.y === start.y + 50 ? w : undefined;
  }, { what: 'the window to move' }).catch(() => at());
  assert.deepEqual([moved.x, moved.y], [start.x + 100, start.y + 50]);
  await drag(moved.x + 300, moved.y + 300, 60, 60);  // the page body does not
  const after = at();
  assert.deepEqual([after.x, after.y], [moved.x, moved.y]);
});

test('the folder picker answers the chosen folder in its Windows form, or null when cancelled', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'picked-'));
  await page.run('window.track("pick", window.__TOVRANE__.invoke("pick"))');
  const dialog = await waitFor(() => xWindows('Select install directory').find((w) => xMapped(w.id)), {
    what: 'the folder picker',
  });
  // Another call is answered while the picker blocks its worker.
  assert.deepEqual(await page.call('echo', 'meanwhile'), { ok: true, value: 'meanwhile' });
  screenshot(path.join(shots, 'shell-folder-picker.png'));
  const { execFileSync } = await import('node:child_process');
  const xdo = (...a) => execFileSync('xdotool', a);
  // Typing a path opens the picker's location field; Return enters the
  // folder, Alt+S presses Select.
  xdo('windowfocus', '--sync', dialog.id);
  xdo('type', '/');
  await sleep(500);
  xdo('type', '--delay', '20', dir.slice(1) + '/');
  await sleep(500);
  xdo('key', 'Return');
  await sleep(700);
  xdo('key', '--clearmodifiers', 'alt+s');
  const result = await waitFor(async () => {
    const r = await page.run('return window.results.pick');
    return r && !r.pending ? r : undefined;
  }, { what: 'the picker answer' });
  assert.deepEqual(result, { ok: true, value: 'Z:' + dir.replaceAll('/', '\\') });

  await page.run('window.track("cancel", window.__TOVRANE__.invoke("pick"))');
  const again = await waitFor(() => xWindows('Select install directory').find((w) => xMapped(w.id)), {
    what: 'the folder picker again',
  });
  xdo('windowfocus', '--sync', again.id);
  xdo('key', 'Escape');
  const cancelled = await waitFor(async () => {
    const r = await page.run('return window.results.cancel');
    return r && !r.pending ? r : undefined;
  }, { what: 'the cancel answer' });
  assert.deepEqual(cancelled, { ok: true, value: null });
});

test('closing the window while a task sleeps ends the process with 0 at once', async () => {
  await page.run('window.track("sleep", window.__TOVRANE__.invoke("sleep", { ms: "600000" }))');
  await sleep(200);
  const closedAt = Date.now();
  await page.run('window.__TOVRANE__.window.close()').catch(() => {});
  const exit = await app.exited;
  assert.equal(exit.code, 0);
  // The sleeping task would hold the process for ten minutes; it does not.
  assert.ok(exit.at - closedAt < READY_TIMEOUT, `ended ${exit.at - closedAt} ms after the close`);
  console.log(`process ended ${exit.at - closedAt} ms after the close`);
});
