// A small client for driving a program's real window through WebKitGTK's
// WebDriver (WebKitWebDriver from the webkit2gtk-driver package).
//
// The program is started by the test itself (so the test sees its exit code
// and standard error) with WEBKIT_INSPECTOR_SERVER set and its automation
// switch given; the driver then attaches to it with --target. Only programs
// built for tests accept the switch: the product cannot be driven.
//
//   const app = await launch(exe, ['--automation', ...], { env });
//   const page = await Driver.attach(app);
//   await page.run('return document.title');            // a script, its value
//   await page.call('get_app_mode');                     // window.__TOVRANE__.invoke
//   const el = await page.find('#install'); await page.click(el);
//   await page.close(); await app.exited;
import { spawn, execFileSync } from 'node:child_process';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a test waits for something to get ready before it gives up: a
// ceiling for a busy machine (parallel builds, sanitizers), never a budget
// that a healthy run comes near. Waits return as soon as the thing is there.
export const READY_TIMEOUT = 120000;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it returns a value other than undefined/false. With
// `app` (from launch), a program that has ended ends the wait at once, and
// either failure tells how the program ended and what it wrote.
export async function waitFor(probe, { timeout = READY_TIMEOUT, interval = 100, what = 'condition', app } = {}) {
  const end = Date.now() + timeout;
  const told = () => (app ? `\nprogram ${describeExit(app)}; its standard error:\n${app.stderr}` : '');
  let last;
  for (;;) {
    if (app && (app.child.exitCode !== null || app.child.signalCode !== null)) {
      throw new Error(`the program ended while waiting for ${what}${told()}`);
    }
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})${told()}`);
    await sleep(interval);
  }
}

function describeExit(app) {
  const { exitCode, signalCode } = app.child;
  if (exitCode !== null) return `ended with code ${exitCode}`;
  if (signalCode !== null) return `ended by ${signalCode}`;
  return 'still runs';
}

// Starts a program whose window the test will drive.
export async function launch(exe, args = [], { env = {} } = {}) {
  const inspectorPort = await freePort();
  const child = spawn(exe, args, {
    env: { GSETTINGS_BACKEND: 'memory', ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const app = { child, inspectorPort, stderr: '', stdout: '' };
  child.stderr.on('data', (d) => { app.stderr += d; });
  child.stdout.on('data', (d) => { app.stdout += d; });
  app.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
  });
  return app;
}

export class Driver {
  constructor(base, session, driver) {
    this.base = base;
    this.session = session;
    this.driver = driver;
  }

  // Starts WebKitWebDriver against the launched program and opens a session
  // on its window (retrying while the program is still starting).
  static async attach(app, { timeout = READY_TIMEOUT } = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${app.inspectorPort}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let driverErr = '';
    driver.stderr.on('data', (d) => { driverErr += d; });
    const base = `http://127.0.0.1:${port}`;
    try {
      const session = await waitFor(async () => {
        // A program that ended gives no session: stop waiting at once.
        if (app.child.exitCode !== null) return { ended: true };
        const r = await fetch(`${base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          // The engine's own time-outs (30 s for a script) are budgets a busy
          // machine exceeds: the session takes the one readiness ceiling.
          body: JSON.stringify({
            capabilities: {
              alwaysMatch: { pageLoadStrategy: 'none', timeouts: { script: READY_TIMEOUT, pageLoad: READY_TIMEOUT } },
            },
          }),
          signal: AbortSignal.timeout(Math.max(1000, Math.floor(timeout / 2))),
        });
        const body = await r.json();
        return body.value && body.value.sessionId;
      }, { timeout, interval: 200, what: 'a WebDriver session' });
      if (session.ended) throw new Error(`program ended: ${app.stderr}`);
      return new Driver(base, session, driver);
    } catch (e) {
      driver.kill();
      throw new Error(`${e.message}\n${driverErr}`);
    }
  }

  async request(method, route, body) {
    const r = await fetch(`${this.base}/session/${this.session}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await r.json();
    if (!r.ok) throw new Error(`${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  }

  // Runs a function body in the page and returns its value.
  run(script, ...args) { return this.request('POST', '/execute/sync', { script, args }); }
  // Runs an asynchronous function body; it ends by calling arguments[arguments.length - 1].
  runAsync(script, ...args) { return this.request('POST', '/execute/async', { script, args }); }

  // Calls a command through the page's script interface. Resolves with
  // {ok: true, value} or {ok: false, error, isString}.
  call(cmd, args) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
       window.__TOVRANE__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, isString: typeof error === 'string' }));`,
      cmd, args === undefined ? null : args);
  }

  url() { return this.request('GET', '/url'); }
  title() { return this.request('GET', '/title'); }
  async find(css) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }
  async findAll(css) {
    const els = await this.request('POST', '/elements', { using: 'css selector', value: css });
    return els.map((el) => Object.values(el)[0]);
  }
  click(id) { return this.request('POST', `/element/${id}/click`, {}); }
  text(id) { return this.request('GET', `/element/${id}/text`); }
  sendKeys(id, text) { return this.request('POST', `/element/${id}/value`, { text }); }
  // The page as the web view draws it, as PNG bytes.
  async pageScreenshot() { return Buffer.from(await this.request('GET', '/screenshot'), 'base64'); }

  // Ends the session and the driver (not the program).
  async quit() {
    try { await fetch(`${this.base}/session/${this.session}`, { method: 'DELETE' }); } catch { /* gone */ }
    this.driver.kill();
  }
}

// Launches the program and attaches WebDriver to its window: {app, page}.
// `onLaunch` sees the started program (to end it after the test).
export async function openWindow(exe, args = [], { env = {}, onLaunch = () => {} } = {}) {
  const app = await launch(exe, args, { env });
  onLaunch(app);
  const page = await Driver.attach(app);
  return { app, page };
}

// The whole X screen as a PNG file (ImageMagick's import), so frame, title
// bar and dialogs show as the user sees them.
export function screenshot(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// Top-level X windows whose name matches: [{id, name, width, height, x, y}].
export function xWindows(name) {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m && (name === undefined || m[2] === name)) {
      found.push({ id: m[1], name: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
    }
  }
  return found;
}

// Whether the window manager hints of an X window ask for no frame
// (_MOTIF_WM_HINTS decorations 0), as GTK sets them for an undecorated window.
export function xUndecorated(id) {
  const out = execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
  const m = out.match(/=\s*(.*)$/m);
  if (!m) return false;
  const fields = m[1].split(',').map((s) => parseInt(s.trim(), 16));
  return (fields[0] & 2) !== 0 && fields[2] === 0;
}

export function xMapped(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return /Map State: IsViewable/.test(out);
}

export function xScreen() {
  const out = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return { width: +out.match(/Width: (\d+)/)[1], height: +out.match(/Height: (\d+)/)[1] };
}
