// The installer's whole flow in its real window: a local release served by
// tovrane-release-builder, the installer's test build opened on a fresh
// emulated prefix pointed at it, and the wizard driven through its screens
// by clicking its real buttons, with a screenshot of every screen.
//
// Shared by the end-to-end window tests and by scripts/run.sh's demo mode,
// so nothing here asserts: each function returns what it saw or throws.
//
//   const programs = testPrograms(buildDir);               // installer, releaseBuilder, fakeProgram
//   const folder = makeReleaseFolder(dir, { fakeProgram: programs.fakeProgram });
//   const server = await startReleaseServer(programs.releaseBuilder, folder);
//   const prefix = makePrefix();                           // fresh TOVRANE_HOST_ROOT (+ TMPDIR)
//   const env = installerEnv(prefix, server);              // release address, key, CA, Python
//   const w = await openInstaller(programs.installer, [], env);
//   const done = await runInstall(w.page, { modules: ['alpha'], shots: dir });
//   //   done: {outcome: 'complete' | 'error', title, detail, screenshots: [...]}
//   await clickLaunch(w) / clickClose(w) / closeInstaller(w);   // each gives the exit {code, signal}
//   const u = await openInstaller(prefix.native(copy), ['--uninstall'], env);
//   await runUninstall(u.page, { keepSettings: true, shots: dir });
//   uninstallEntries(prefix.root) / readRegistry / registryKey / readLog / filesBelow
//   processesOf(nativeExe) / processRunning(pid)
//   await stopAll(extraPids);                              // every child and session started here
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openWindow, waitFor, screenshot, sleep, xWindows, xMapped, READY_TIMEOUT } from './webdriver.mjs';

// ---- Children ----
// Every process started through this module, so one call ends them all,
// and every WebDriver session opened.
const children = new Set();
const drivers = new Set();

export function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

// Ends every child this module started (release servers, installers) and
// the extra pids given (e.g. a launched program, which is not our child).
export async function stopAll(extraPids = []) {
  for (const page of drivers) await page.quit().catch(() => {});
  drivers.clear();
  for (const pid of extraPids) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  const waits = [];
  for (const child of children) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    waits.push(new Promise((resolve) => child.once('exit', resolve)));
    child.kill('SIGTERM');
  }
  await Promise.race([Promise.all(waits), sleep(3000)]);
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

// ---- Programs ----
// The test programs of a build folder (build/<preset>); each may be
// overridden by its environment variable.
export function testPrograms(buildDir) {
  const dir = buildDir ? path.join(buildDir, 'test-programs') : undefined;
  const pick = (variable, name) => process.env[variable] || (dir && path.join(dir, name));
  const programs = {
    installer: pick('TOVRANE_INSTALLER_TEST', 'tovrane-installer-test'),
    releaseBuilder: pick('TOVRANE_RELEASE_BUILDER', 'tovrane-release-builder'),
    fakeProgram: pick('TOVRANE_FAKE_PROGRAM', 'fake_daemon'),
  };
  for (const [what, file] of Object.entries(programs)) {
    if (!file || !fs.existsSync(file)) throw new Error(`test program ${what} not found (${file})`);
  }
  return programs;
}

// ---- The release ----
export const DEFAULT_MODULES = [
  { id: 'alpha', name: 'Alpha Survival', description: 'Dedicated servers for Alpha Survival.' },
  { id: 'bravo', name: 'Bravo Racing', description: 'Race servers with track rotation.' },
];

// Writes a release source folder for tovrane-release-builder: the suite's
// five components (the GUI and the daemon are copies of `fakeProgram`, so
// launching the installed GUI starts a real, idle process) and one folder
// per module. Returns the folder.
export function makeReleaseFolder(folder, { fakeProgram, version = '1.3.0', modules = DEFAULT_MODULES } = {}) {
  if (!fakeProgram) throw new Error('makeReleaseFolder needs the fake program to ship as the suite programs');
  fs.mkdirSync(folder, { recursive: true });
  const put = (key, name, data) => {
    fs.mkdirSync(path.join(folder, key), { recursive: true });
    fs.writeFileSync(path.join(folder, key, name), data);
  };
  const program = fs.readFileSync(fakeProgram);
  put('gui', 'tovrane-gui.exe', program);
  put('tovrane-core', 'tovrane-core.exe', program);
  put('cli', 'tovrane-cli.exe', program);
  put('updater', 'tovrane-updater.exe', program);
  put('locales', 'en.json', JSON.stringify({ app: 'Tovrane' }));
  const components = {};
  for (const m of modules) {
    put(`module-${m.id}`, 'module.json', JSON.stringify({ id: m.id, name: m.name }));
    components[`module-${m.id}`] = { meta: { display_name: m.name, description: m.description || '' } };
  }
  fs.writeFileSync(path.join(folder, 'release.json'), JSON.stringify({ version, components }, null, 2));
  return folder;
}

// Starts `tovrane-release-builder serve <folder> [--python]` and waits for
// READY. Returns {origin, publicKey, caFile, version, pythonUrl,
// pythonSha256, pid, stop()}; stop() ends the server and waits for it.
export async function startReleaseServer(builder, folder, { python = true, timeout = READY_TIMEOUT } = {}) {
  const child = track(spawn(builder, ['serve', folder, ...(python ? ['--python'] : [])], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const fields = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the release server did not get ready within ${timeout} ms\n${out}${err}`));
    }, timeout);
    child.stdout.on('data', (d) => {
      out += d;
      if (!/^READY$/m.test(out)) return;
      clearTimeout(timer);
      const found = {};
      for (const line of out.split('\n')) {
        const m = line.match(/^([A-Z_0-9]+)=(.*)$/);
        if (m) found[m[1]] = m[2];
      }
      resolve(found);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the release server ended (${code ?? signal}) before it was ready\n${err}`));
    });
  });
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
  return {
    origin: fields.ORIGIN,
    publicKey: fields.PUBLIC_KEY,
    caFile: fields.CA_FILE,
    version: fields.VERSION,
    pythonUrl: fields.PYTHON_URL,
    pythonSha256: fields.PYTHON_SHA256,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// ---- The emulated machine ----
// A fresh prefix in a temporary folder (or in `root`): TOVRANE_HOST_ROOT and
// TMPDIR both point at it, so the installer's log lands there too. Returns
// {root, env, user, driveC, native(winPath), dataDir, desktop, startMenu,
// defaultInstallDir, remove()}.
export function makePrefix({ root, base = os.tmpdir() } = {}) {
  const dir = root || fs.mkdtempSync(path.join(base, 'tovrane-e2e-'));
  fs.mkdirSync(dir, { recursive: true });
  const user = os.userInfo().username;
  const driveC = path.join(dir, 'drive_c');
  const native = (win) => {
    const m = /^([A-Za-z]):\\?(.*)$/.exec(win);
    if (!m || m[1].toUpperCase() !== 'C') throw new Error(`not a C: path: ${win}`);
    return path.join(driveC, ...m[2].split('\\').filter(Boolean));
  };
  const profile = path.join(driveC, 'users', user);
  const prefix = {
    root: dir,
    env: { TOVRANE_HOST_ROOT: dir, TMPDIR: dir },
    user,
    driveC,
    native,
    profile,
    dataDir: path.join(profile, 'AppData', 'Roaming', 'tovrane'),
    desktop: path.join(profile, 'Desktop'),
    startMenu: path.join(profile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs'),
    defaultInstallDir: path.join(driveC, 'Program Files', 'Tovrane'),
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
  // The profile's folders (Desktop, Start menu) are the host layer's to make.
  return prefix;
}

// The installer test build's environment for a prefix and a running release
// server (pass no server for an installer that reaches nothing): the
// release address, key and CA, the Python runtime's address, and the CA
// trusted by the emulated machine.
export function installerEnv(prefix, server, extra = {}) {
  const env = { ...prefix.env, LANGUAGE: 'en', GSETTINGS_BACKEND: 'memory', TOVRANE_LOG: 'info', PIP_NO_INDEX: '1' };
  if (server) {
    env.TOVRANE_TEST_RELEASE_URL = server.origin;
    env.TOVRANE_TEST_RELEASE_KEY = server.publicKey;
    env.TOVRANE_TEST_CA_FILE = server.caFile;
    if (server.pythonUrl) {
      env.TOVRANE_PYTHON_URL = server.pythonUrl;
      env.TOVRANE_PYTHON_SHA256 = server.pythonSha256;
    }
    fs.copyFileSync(server.caFile, path.join(prefix.root, 'trusted-ca.pem'));
  }
  return { ...env, ...extra };
}

// ---- The window ----
// Starts the installer (its test build, or an installed copy of it) with
// --automation and attaches WebDriver to its window. Returns {app, page}:
// app.child, app.exited (resolves {code, signal}), app.stderr.
export async function openInstaller(exe, args = [], env = {}) {
  const { app, page } = await openWindow(exe, ['--automation', ...args], { env, onLaunch: (a) => track(a.child) });
  drivers.add(page);
  await waitFor(() => page.run('return document.readyState === "complete" && !!window.__TOVRANE__'), {
    what: 'the wizard page',
  });
  return { app, page };
}

// Waits until the page has drawn and nothing moves but endless animations
// (the spinning logo): finite transitions (the sheet sliding in, fades) have
// ended, then two frames and a moment more.
export async function settled(page, { rest = 400 } = {}) {
  await waitFor(() => page.run('return document.readyState === "complete"'), { what: 'the loaded page' });
  await waitFor(() => page.run(`
    if (!document.getAnimations) return true;
    return document.getAnimations().every((a) => a.playState !== 'running' ||
      (a.effect && a.effect.getTiming && a.effect.getTiming().iterations === Infinity));`),
  { what: 'the animations to end' }).catch(() => {});
  await page.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)))');
  await sleep(rest);
}

// What the wizard shows: its two status lines and which screen is up.
export async function screen(page) {
  return page.run(`
    const shown = (id) => { const e = document.getElementById(id); return !!e && getComputedStyle(e).display !== 'none'; };
    const ring = document.getElementById('glow-ring').className;
    return {
      title: document.getElementById('status-text').textContent,
      detail: document.getElementById('status-sub').textContent,
      settingsOpen: document.getElementById('bottom-sheet').classList.contains('open'),
      uninstallOpen: document.getElementById('uninstall-sheet').classList.contains('open'),
      nextShown: !document.getElementById('btn-next').classList.contains('hidden'),
      progressShown: shown('progress-bar'),
      progress: document.getElementById('progress-message').textContent,
      actionsShown: shown('complete-actions'),
      launchShown: shown('btn-launch'),
      complete: / complete$/.test(ring),
      error: / error$/.test(ring),
    };`);
}

async function clickId(page, id) {
  await page.click(await page.find(`#${id}`));
}

// Screenshots of the screens passed, by screen: `names` renames a screen's
// file or, with null, leaves it out.
function shooter(dir, defaults, names = {}) {
  const taken = [];
  const chosen = { ...defaults, ...names };
  const shoot = async (page, screenName) => {
    const name = chosen[screenName];
    if (!dir || !name) return;
    await settled(page);
    taken.push(windowShot(path.join(dir, `${name}.png`)));
  };
  return { taken, shoot };
}

const WINDOW_TITLES = ['Tovrane Installer', 'Tovrane \u2014 Uninstaller'];

// The installer's window alone as a PNG file (the whole screen when it
// cannot be found), as the screen shows it.
export function windowShot(file) {
  const win = xWindows().find((w) => WINDOW_TITLES.includes(w.name) && xMapped(w.id));
  if (!win) return screenshot(file);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('import', ['-window', 'root', '-crop', `${win.width}x${win.height}+${win.x}+${win.y}`, '+repage', file]);
  return file;
}

export const INSTALL_SHOTS = {
  welcome: '01-welcome', settings: '02-settings', choices: '03-choices', installing: '04-installing',
  complete: '05-complete', error: 'error',
};
export const UNINSTALL_SHOTS = { confirm: 'uninstall-01-confirm', complete: 'uninstall-complete', error: 'uninstall-error' };

// Goes through the install screens as a user does: Next on the welcome
// screen, the module cards to tick, the shortcut boxes set as asked, the
// folder typed in when one is given, Install; then waits for the complete
// or the error screen. Screenshots (when `shots` is a folder) are named by
// INSTALL_SHOTS (01-welcome.png ... 05-complete.png or error.png), each
// renamed or left out through `shotNames`. Returns {outcome: 'complete' |
// 'error', title, detail, screenshots}.
export async function runInstall(page, {
  modules = [], desktop = true, startMenu = true, installDir, shots, shotNames, timeout = READY_TIMEOUT,
} = {}) {
  const { taken, shoot } = shooter(shots, INSTALL_SHOTS, shotNames);
  // Next answers once the native side has told the page its mode, and the
  // settings sheet holds the module cards once the list has come.
  await waitFor(async () => (await screen(page)).nextShown, { what: 'the Next button' });
  await waitFor(() => page.run(`return document.querySelectorAll('#module-list > *').length > 0`), {
    what: 'the module list (or its notice)',
  });
  await shoot(page, 'welcome');
  await clickId(page, 'btn-next');
  await waitFor(async () => (await screen(page)).settingsOpen, { what: 'the settings sheet' });
  // Clicks land only once the sheet has slid in.
  await settled(page, { rest: 100 });
  await shoot(page, 'settings');

  if (installDir !== undefined) {
    // Typed into the field as a user would; the page stores it on change
    // and again on Install.
    const field = await page.find('#install-path');
    await page.request('POST', `/element/${field}/clear`, {});
    await page.sendKeys(field, installDir);
  }
  for (const id of modules) {
    const card = await page.find(`.module-card[data-id="${id.replace(/["\\]/g, '\\$&')}"]`)
      .catch(() => { throw new Error(`no module card for ${id}`); });
    await page.click(card);
    await waitFor(() => page.run('return arguments[0].classList.contains("selected")', { 'element-6066-11e4-a52e-4f735466cecf': card }),
      { what: `module ${id} selected` });
  }
  for (const [id, label, want] of [['chk-desktop', 'label-desktop', desktop], ['chk-startmenu', 'label-startmenu', startMenu]]) {
    const box = await page.find(`#${id}`);
    const checked = await page.run('return arguments[0].checked', { 'element-6066-11e4-a52e-4f735466cecf': box });
    // The box itself is hidden behind its styled mark: a user clicks the label's text.
    if (checked !== want) await clickId(page, label);
    const now = await page.run('return arguments[0].checked', { 'element-6066-11e4-a52e-4f735466cecf': box });
    if (now !== want) throw new Error(`could not set ${id} to ${want}`);
  }
  await shoot(page, 'choices');
  await clickId(page, 'btn-install');

  // The progress screen, caught while it lasts (a small release installs quickly).
  const during = await waitFor(async () => {
    const s = await screen(page);
    return s.progressShown || s.complete || s.error ? s : undefined;
  }, { what: 'the install to start' });
  if (during.progressShown && !during.complete && !during.error) await shoot(page, 'installing');

  const end = await waitFor(async () => {
    const s = await screen(page);
    return (s.complete && s.actionsShown) || s.error ? s : undefined;
  }, { what: 'the install to end', timeout, interval: 250 });
  await shoot(page, end.error ? 'error' : 'complete');
  return { outcome: end.error ? 'error' : 'complete', title: end.title, detail: end.detail, screenshots: taken };
}

// The uninstall window's flow: keep-settings set as asked, Uninstall, then
// the uninstall-complete (or error) screen. Screenshots as UNINSTALL_SHOTS
// names them (uninstall-01-confirm, uninstall-complete or uninstall-error).
// Returns like runInstall.
export async function runUninstall(page, { keepSettings = false, shots, shotNames, timeout = READY_TIMEOUT } = {}) {
  const { taken, shoot } = shooter(shots, UNINSTALL_SHOTS, shotNames);
  await waitFor(async () => (await screen(page)).uninstallOpen, { what: 'the uninstall sheet' });
  await settled(page, { rest: 100 });
  // The install location line comes after the page asked for the state.
  await waitFor(() => page.run(`return document.querySelectorAll('#uninstall-info p').length > 0`), {
    what: 'the install location line',
  }).catch(() => {});
  const box = await page.find('#chk-keep-settings');
  const ref = { 'element-6066-11e4-a52e-4f735466cecf': box };
  if ((await page.run('return arguments[0].checked', ref)) !== keepSettings) {
    await clickId(page, 'label-keep-settings');
  }
  if ((await page.run('return arguments[0].checked', ref)) !== keepSettings) {
    throw new Error(`could not set keep-settings to ${keepSettings}`);
  }
  await shoot(page, 'confirm');
  await clickId(page, 'btn-uninstall');
  const end = await waitFor(async () => {
    const s = await screen(page);
    return (s.complete && s.actionsShown) || s.error ? s : undefined;
  }, { what: 'the uninstall to end', timeout, interval: 250 });
  await shoot(page, end.error ? 'error' : 'complete');
  return { outcome: end.error ? 'error' : 'complete', title: end.title, detail: end.detail, screenshots: taken };
}

// Clicks Launch on the complete screen; the installer closes itself after.
// Returns the installer's exit {code, signal}.
export async function clickLaunch({ app, page }, { timeout = READY_TIMEOUT } = {}) {
  await clickClosing(page, 'btn-launch');
  return endOf({ app, page }, timeout);
}

// Clicks the Close button of the complete (or error) screen. Returns the exit.
export async function clickClose({ app, page }, { timeout = READY_TIMEOUT } = {}) {
  await clickClosing(page, 'btn-close-installer');
  return endOf({ app, page }, timeout);
}

// A click that closes the window may lose its answer with the page: the
// window's end, not the answer, tells whether it worked.
async function clickClosing(page, id) {
  const button = await page.find(`#${id}`);
  await page.click(button).catch(() => {});
}

async function endOf({ app, page }, timeout) {
  const exit = await Promise.race([app.exited, sleep(timeout).then(() => undefined)]);
  await page.quit();
  if (!exit) throw new Error('the installer window did not close');
  return exit;
}

// Closes the window through the page's window API (no button on every
// screen) and returns the exit.
export async function closeInstaller({ app, page }, { timeout = READY_TIMEOUT } = {}) {
  await page.run('window.__TOVRANE__.window.close()').catch(() => {});
  return endOf({ app, page }, timeout);
}

// ---- What the install left ----
// Whether the process runs (a zombie has ended).
export function processRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Running processes whose executable is `file` (a native path, which may
// have been removed since): their pids.
export function processesOf(file) {
  const want = fs.existsSync(file) ? fs.realpathSync(file) : path.resolve(file);
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let exe;
    try { exe = fs.readlinkSync(`/proc/${entry}/exe`); } catch { continue; /* gone or not ours to read */ }
    if ((exe === want || exe === `${want} (deleted)`) && processRunning(entry)) pids.push(Number(entry));
  }
  return pids;
}

// The emulated current-user registry as a tree:
// {name, values: {name: value}, keys: {lower-case name: node}}. Strings
// (REG_SZ, REG_EXPAND_SZ) are decoded from UTF-16LE, DWORDs to numbers,
// anything else stays a Buffer. Null when there is no registry file yet.
export function readRegistry(root) {
  const file = path.join(root, 'user-registry.json');
  if (!fs.existsSync(file)) return null;
  const decode = (type, hex) => {
    const bytes = Buffer.from(hex, 'hex');
    if (type === 1 || type === 2) return bytes.toString('utf16le').replace(/\0+$/, '');
    if (type === 4 && bytes.length === 4) return bytes.readUInt32LE(0);
    return bytes;
  };
  const nameOf = (j) => {
    if (typeof j.name === 'string') return j.name;
    return typeof j.name16 === 'string' ? Buffer.from(j.name16, 'hex').toString('utf16le') : '';
  };
  const walk = (j) => {
    const node = { name: nameOf(j), values: {}, keys: {} };
    for (const v of j.values) node.values[nameOf(v)] = decode(v.type, v.data);
    for (const s of j.subkeys) node.keys[nameOf(s).toLowerCase()] = walk(s);
    return node;
  };
  const hive = JSON.parse(fs.readFileSync(file, 'utf8'));
  return walk(hive.root || hive);
}

// A key of that tree by its backslash path (any letter case), or null.
export function registryKey(tree, keyPath) {
  let node = tree;
  for (const part of keyPath.split('\\').filter(Boolean)) {
    if (!node) return null;
    node = node.keys[part.toLowerCase()] || null;
  }
  return node;
}

export const UNINSTALL_KEY = 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// The suite's uninstall entries: {key name: values}.
export function uninstallEntries(root) {
  const tree = readRegistry(root);
  const key = tree && registryKey(tree, UNINSTALL_KEY);
  const out = {};
  if (key) for (const sub of Object.values(key.keys)) out[sub.name] = sub.values;
  return out;
}

// The installer's log in the prefix's temp folder ('' when none).
export function readLog(root) {
  const file = path.join(root, 'tovrane-installer.log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

// Every file below `dir`, as paths relative to it (empty when it is gone).
export function filesBelow(dir) {
  if (!fs.existsSync(dir)) return [];
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(dir, p));
    }
  };
  walk(dir);
  return out.sort();
}
