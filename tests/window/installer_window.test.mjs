// The installer's own window under Xvfb, through its test build
// (tovrane-installer-test, which accepts --automation): the window in
// install and uninstall mode, and browse_folder with the real folder picker.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import { openWindow, waitFor, screenshot, xWindows, xUndecorated, xMapped, sleep } from './webdriver.mjs';

const exe = process.env.TOVRANE_INSTALLER_TEST;
const shots = process.env.SCREENSHOT_DIR || path.join(os.tmpdir(), 'window-screenshots');

function prefix() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrane-window-'));
  return { root, env: { TOVRANE_HOST_ROOT: root, TMPDIR: root, TOVRANE_LOG: 'info' } };
}

const launched = [];
after(() => {
  for (const app of launched) if (app.child.exitCode === null) app.child.kill();
});

function open(program, args, env) {
  return openWindow(program, ['--automation', ...args], { env, onLaunch: (app) => launched.push(app) });
}

// The page shows the window before its first paint, and its images and sheet
// animate in: wait for the loaded page, two frames and a moment more.
async function settled(page) {
  await waitFor(() => page.run('return document.readyState === "complete"'), { what: 'the loaded page' });
  await page.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)))');
  await sleep(1500);
}

async function closeAndExit({ app, page }) {
  await page.run('window.__TOVRANE__.window.close()').catch(() => {});
  await page.quit();
  return app.exited;
}

test('install mode: the window is titled "Tovrane Installer", 750 x 520, without a frame', async () => {
  const { root, env } = prefix();
  const w = await open(exe, [], env);
  const win = await waitFor(() => xWindows('Tovrane Installer').find((x) => xMapped(x.id)), {
    what: 'the installer window',
  });
  assert.equal(win.width, 750);
  assert.equal(win.height, 520);
  assert.ok(xUndecorated(win.id));
  assert.deepEqual(await w.page.call('get_app_mode'), { ok: true, value: { silent: false, uninstall: false } });
  assert.deepEqual(await w.page.call('launch_app'), {
    ok: false, error: 'Executable not found in C:\\Program Files\\Tovrane', isString: true,
  });
  await settled(w.page);
  screenshot(path.join(shots, 'installer-install-mode.png'));
  const exit = await closeAndExit(w);
  assert.equal(exit.code, 0);
  const log = fs.readFileSync(path.join(root, 'tovrane-installer.log'), 'utf8');
  assert.match(log, /INFO Tovrane installer 0\.1\.4 started/);
});

test('uninstall mode from an install folder: titled "Tovrane — Uninstaller", install path that folder', async () => {
  const { root, env } = prefix();
  const folder = path.join(root, 'drive_c', 'Tovrane');
  fs.mkdirSync(folder, { recursive: true });
  const copy = path.join(folder, 'tovrane-installer.exe');
  fs.copyFileSync(exe, copy);
  fs.chmodSync(copy, 0o755);
  fs.writeFileSync(path.join(folder, 'tovrane-core.exe'), '');
  const w = await open(copy, ['--uninstall'], env);
  await waitFor(() => xWindows('Tovrane \u2014 Uninstaller').find((x) => xMapped(x.id)), {
    what: 'the uninstaller window',
  });
  assert.deepEqual(await w.page.call('plugin:window|title'), { ok: true, value: 'Tovrane \u2014 Uninstaller' });
  const state = await w.page.call('get_installer_state');
  assert.equal(state.value.install_path, 'C:\\Tovrane');
  assert.deepEqual(await w.page.call('get_app_mode'), { ok: true, value: { silent: false, uninstall: true } });
  await settled(w.page);
  screenshot(path.join(shots, 'installer-uninstall-mode.png'));
  assert.equal((await closeAndExit(w)).code, 0);
});

test('uninstall mode elsewhere: the window opens with an empty install path', async () => {
  const { env } = prefix();
  const w = await open(exe, ['--uninstall'], env);
  await waitFor(() => xWindows('Tovrane \u2014 Uninstaller').find((x) => xMapped(x.id)), {
    what: 'the uninstaller window',
  });
  assert.equal((await w.page.call('get_installer_state')).value.install_path, '');
  assert.equal((await closeAndExit(w)).code, 0);
});

test('browse_folder opens the real folder picker and answers the chosen folder', async () => {
  const { root, env } = prefix();
  const chosen = fs.mkdtempSync(path.join(os.tmpdir(), 'install-here-'));
  const w = await open(exe, [], env);
  await waitFor(() => w.page.run('return !!window.__TOVRANE__'), { what: 'the page' });
  await w.page.run('window.__picked = "pending"; window.__TOVRANE__.invoke("browse_folder").then((v) => { window.__picked = v; })');
  const dialog = await waitFor(() => xWindows('Select install directory').find((x) => xMapped(x.id)), {
    what: 'the folder picker',
  });
  // The page stays answered while the picker is open.
  assert.deepEqual(await w.page.call('get_app_mode'), { ok: true, value: { silent: false, uninstall: false } });
  screenshot(path.join(shots, 'installer-folder-picker.png'));
  execFileSync('xdotool', ['windowfocus', '--sync', dialog.id]);
  // A typed "/" opens the picker's location field; the rest of the path follows.
  execFileSync('xdotool', ['type', '/']);
  await sleep(500);
  execFileSync('xdotool', ['type', '--delay', '20', chosen.slice(1) + '/']);
  await sleep(500);
  execFileSync('xdotool', ['key', 'Return']);
  await sleep(700);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+s']);
  const picked = await waitFor(async () => {
    const v = await w.page.run('return window.__picked');
    return v !== 'pending' ? v : undefined;
  }, { what: 'the answer of browse_folder' });
  assert.equal(picked, 'Z:' + chosen.replaceAll('/', '\\'));
  // Browsing does not store the folder: the wizard sends set_install_path itself.
  assert.equal((await w.page.call('get_installer_state')).value.install_path, 'C:\\Program Files\\Tovrane');
  assert.equal((await closeAndExit(w)).code, 0);
  fs.rmSync(root, { recursive: true, force: true });
});
