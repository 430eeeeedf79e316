// Test harness for the wizard page: Debian's Chromium through playwright-core, the page's
// eight files served from disk through routes, and a fake native bridge whose calls the
// test answers one by one and whose events the test sends.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = process.env.TOVRANE_WEB_DIR || path.resolve(here, '../../installer/gui/web');
export const ORIGIN = 'http://tovrane.localhost';
export const ASSETS = [
  'index.html', 'installer.js', 'installer.css', 'theme.css',
  'title.png', 'logo-en.png', 'tovrane-icon.png', 'fishing-banner.png',
];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
// A 1 x 1 PNG for module icons that a test lets load.
export const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// The fake of window.__TOVRANE__ (installed before any page script runs). Every invoke is
// recorded and stays pending until the test answers or fails it.
function fakeBridge() {
  const calls = [];
  const pending = new Map();
  const listeners = {};
  const windowCalls = [];
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__fake = {
    calls, windowCalls, listeners,
    answer(id, value) { const p = pending.get(id); pending.delete(id); calls[id].state = 'answered'; p.resolve(value); },
    fail(id, text) { const p = pending.get(id); pending.delete(id); calls[id].state = 'failed'; p.reject(text); },
    emit(event, payload) { for (const h of listeners[event] || []) h(payload); },
  };
  const winOp = (name) => (...args) => { windowCalls.push(args.length ? [name, ...args] : name); return Promise.resolve(null); };
  window.__TOVRANE__ = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = calls.length;
        calls.push({ id, cmd, args: clone(args), state: 'pending' });
        pending.set(id, { resolve, reject });
      });
    },
    listen(event, handler) {
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(() => { listeners[event] = listeners[event].filter((h) => h !== handler); });
    },
    window: {
      show: winOp('show'), minimize: winOp('minimize'), close: winOp('close'),
      hide: winOp('hide'), setClosable: winOp('setClosable'),
    },
  };
}

let browser = null;

// One browser per test file; each wizard gets its own context. Playwright starts Chromium
// with a fresh, temporary user data folder of its own and removes it on close.
export async function launch() {
  browser ||= await chromium.launch({
    executablePath: process.env.TOVRANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return browser;
}

export async function shutdown() {
  if (browser) await browser.close();
  browser = null;
}

// Returns as soon as `fn` answers; the time-out is only a ceiling for a busy machine.
async function waitUntil(fn, what, timeout = 120000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Opens the wizard in a fresh page. Options: colorScheme ('light' | 'dark'), clock (install
// Playwright's clock before the page loads), icons (https addresses that answer a PNG: 'png'),
// script (false serves an empty installer.js, to see the page as its markup leaves it).
export async function openWizard({ colorScheme = 'light', clock = false, icons = {}, script = true } = {}) {
  const b = await launch();
  const context = await b.newContext({ viewport: { width: 750, height: 520 }, colorScheme });
  const page = await context.newPage();
  // Playwright's 30-second default is a budget a busy machine can exceed; this is only a ceiling.
  page.setDefaultTimeout(120000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === ORIGIN) {
      let name = decodeURIComponent(url.pathname).replace(/^\//, '') || 'index.html';
      if (!ASSETS.includes(name)) name = 'index.html'; // as the shell answers unknown paths
      const body = name === 'installer.js' && !script ? '' : await readFile(path.join(WEB_DIR, name));
      return route.fulfill({ status: 200, contentType: TYPES[path.extname(name)], body });
    }
    if (icons[url.href] === 'png') return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL_PNG });
    return route.abort();
  });
  await page.addInitScript(fakeBridge);
  // With the clock, page time stands still after loading and moves only by runFor().
  if (clock) await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.goto(`${ORIGIN}/index.html`);
  if (clock) await page.clock.pauseAt(new Date('2026-01-01T00:01:00Z'));
  return new Wizard(page, errors);
}

export class Wizard {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  close() { return this.page.context().close(); }

  calls() { return this.page.evaluate(() => window.__fake.calls.map(({ cmd, args, state }) => ({ cmd, args, state }))); }

  windowCalls() { return this.page.evaluate(() => window.__fake.windowCalls.slice()); }

  commands() { return this.calls().then((list) => list.map((c) => c.cmd)); }

  // The oldest unanswered call of `cmd`, waiting for it to be made.
  pending(cmd) {
    return waitUntil(() => this.page.evaluate((name) => {
      const c = window.__fake.calls.find((x) => x.cmd === name && x.state === 'pending');
      return c ? { id: c.id, cmd: c.cmd, args: c.args } : null;
    }, cmd), `a call of ${cmd}`);
  }

  async answer(cmd, value = null) {
    const call = await this.pending(cmd);
    await this.page.evaluate(([id, v]) => window.__fake.answer(id, v), [call.id, value]);
    return call;
  }

  async fail(cmd, text) {
    const call = await this.pending(cmd);
    await this.page.evaluate(([id, t]) => window.__fake.fail(id, t), [call.id, text]);
    return call;
  }

  hasPending(cmd) {
    return this.page.evaluate((name) => window.__fake.calls.some((x) => x.cmd === name && x.state === 'pending'), cmd);
  }

  // Ends every running transition and finite animation at its final value (the ring's endless
  // turn keeps going); a page round trip also lets pending promise reactions run.
  settle() {
    return this.page.evaluate(() => {
      for (const a of document.getAnimations()) {
        if (a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish();
      }
    });
  }

  emit(event, payload) { return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]); }

  eval(fn, arg) { return this.page.evaluate(fn, arg); }

  text(selector) { return this.page.locator(selector).textContent(); }

  // Waits until fn (evaluated in the page) gives a truthy value.
  until(fn, arg, what = 'a page condition') { return waitUntil(() => this.page.evaluate(fn, arg), what); }

  // The start-up of install mode, each command answered as given.
  async startInstallMode({ language = 'en', path = 'C:\\Program Files\\Tovrane', modules = [] } = {}) {
    await this.answer('get_preferred_language', language);
    await this.answer('set_language');
    await this.answer('get_app_mode', { silent: false, uninstall: false });
    await this.answer('get_installer_state', { install_path: path });
    await this.answer('get_available_modules', modules);
    await this.until((n) => document.querySelectorAll('#module-list > .module-card').length === n, modules.length, 'module cards');
  }

  // What the main screen shows, for comparing whole screens at once.
  screen() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const displayed = (id) => $(id).style.display !== 'none';
      return {
        state: currentState,
        ring: $('glow-ring').className,
        logo: $('logo-area').className,
        status: $('status-text').textContent,
        sub: $('status-sub').textContent,
        next: !$('btn-next').classList.contains('hidden'),
        settings: $('bottom-sheet').classList.contains('open'),
        uninstallSheet: $('uninstall-sheet').classList.contains('open'),
        overlay: $('sheet-overlay').classList.contains('visible'),
        pushed: $('main-stage').classList.contains('pushed-up'),
        progress: displayed('progress-bar')
          ? [$('progress-message').textContent, $('progress-percent').textContent, $('progress-fill').style.width] : null,
        actions: displayed('complete-actions') ? (displayed('btn-launch') ? 'close+launch' : 'close') : null,
      };
    });
  }
}
