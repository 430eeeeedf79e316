// The whole product in its real window under Xvfb: the installer's test
// build installs a local HTTPS release through the wizard's screens, its
// installed copy uninstalls it again, and a release server that went away
// ends on the error screen. Each run checks the emulated prefix, the
// registry file and the log, and saves a screenshot of every screen passed
// (SCREENSHOT_DIR, one PNG per screen).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './webdriver.mjs';
import {
  testPrograms, makeReleaseFolder, startReleaseServer, makePrefix, installerEnv, openInstaller, runInstall,
  runUninstall, clickLaunch, clickClose, closeInstaller, processesOf, processRunning, uninstallEntries, readLog, filesBelow, stopAll,
} from './wizard_flow.mjs';

const shots = process.env.SCREENSHOT_DIR || path.join(os.tmpdir(), 'e2e-screenshots');
const programs = testPrograms();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrane-e2e-release-'));
const releaseFolder = makeReleaseFolder(path.join(work, 'release'), { fakeProgram: programs.fakeProgram });
const INSTALL_DIR = 'C:\\Program Files\\Tovrane';

let server;
const launchedPids = [];
before(async () => {
  server = await startReleaseServer(programs.releaseBuilder, releaseFolder);
});
after(async () => {
  await stopAll(launchedPids);
  fs.rmSync(work, { recursive: true, force: true });
});

// A fresh prefix per run, removed when the run passed (kept to look at otherwise).
function freshPrefix(t) {
  const prefix = makePrefix();
  let passed = false;
  t.after(() => { if (passed) prefix.remove(); });
  return { prefix, pass: () => { passed = true; } };
}

// The shortcut files on the Desktop and in the Start menu's Programs folder.
function shortcuts(prefix) {
  return [
    ...filesBelow(prefix.desktop).map((f) => `Desktop/${f}`),
    ...filesBelow(prefix.startMenu).map((f) => `Start Menu/${f}`),
  ].filter((f) => f.endsWith('.lnk'));
}

function assertInstalled(prefix) {
  const folder = prefix.native(INSTALL_DIR);
  for (const name of ['tovrane-gui.exe', 'tovrane-core.exe', 'tovrane-cli.exe', 'tovrane-installer.exe']) {
    assert.ok(fs.existsSync(path.join(folder, name)), `${name} installed`);
  }
  assert.ok(fs.existsSync(path.join(prefix.dataDir, 'modules', 'alpha', 'module.json')), 'the chosen module');
  assert.ok(!fs.existsSync(path.join(prefix.dataDir, 'modules', 'bravo')), 'no module left unticked');
  assert.ok(fs.existsSync(path.join(prefix.dataDir, 'config.json')), 'the settings file');
  const entries = uninstallEntries(prefix.root);
  assert.deepEqual(Object.keys(entries), ['Tovrane']);
  const entry = entries.Tovrane;
  assert.equal(entry.DisplayName, 'Tovrane');
  assert.equal(entry.DisplayVersion, '1.3.0');
  assert.equal(entry.InstallLocation, INSTALL_DIR);
  assert.equal(entry.UninstallString, `"${INSTALL_DIR}\\tovrane-installer.exe" --uninstall`);
  assert.equal(entry.DisplayIcon, `${INSTALL_DIR}\\tovrane-gui.exe`);
  return entry;
}

test('install: one module and both shortcuts through the wizard, then Launch starts the program', async (t) => {
  const { prefix, pass } = freshPrefix(t);
  const w = await openInstaller(programs.installer, [], installerEnv(prefix, server));
  const done = await runInstall(w.page, { modules: ['alpha'], desktop: true, startMenu: true, shots });
  assert.equal(done.outcome, 'complete', `${done.title}: ${done.detail}\n${readLog(prefix.root)}`);
  assert.equal(done.title, 'Installation Complete!');
  assert.equal(done.detail, 'Tovrane is ready.');
  assert.deepEqual(done.screenshots.map((f) => path.basename(f)).filter((f) => f !== '04-installing.png'),
    ['01-welcome.png', '02-settings.png', '03-choices.png', '05-complete.png']);

  assertInstalled(prefix);
  assert.deepEqual(shortcuts(prefix), ['Desktop/Tovrane.lnk', 'Start Menu/Tovrane/Tovrane.lnk']);
  const log = readLog(prefix.root);
  assert.match(log, /INFO Tovrane installer 0\.1\.4 started/);
  assert.match(log, /\[Shortcut\] Desktop: C:\\users\\.*\\Desktop\\Tovrane\.lnk/);
  assert.match(log, /\[Shortcut\] Start Menu: C:\\users\\.*\\Start Menu\\Programs\\Tovrane\\Tovrane\.lnk/);
  assert.match(log, /\[Registry\] Registered uninstall entry Tovrane \(Tovrane\) at C:\\Program Files\\Tovrane/);

  // Launch starts the installed program (a detached, idle process) and closes the installer.
  const gui = path.join(prefix.native(INSTALL_DIR), 'tovrane-gui.exe');
  const exit = await clickLaunch(w);
  assert.equal(exit.code, 0, w.app.stderr);
  const pids = await waitFor(() => { const p = processesOf(gui); return p.length > 0 ? p : undefined; }, {
    what: 'the launched program',
  });
  launchedPids.push(...pids);
  assert.equal(pids.length, 1);
  assert.equal(fs.readlinkSync(`/proc/${pids[0]}/cwd`), prefix.native(INSTALL_DIR));
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  pass();
});

test('uninstall: the installed copy removes the install, keeps the settings, then deletes itself', async (t) => {
  const { prefix, pass } = freshPrefix(t);
  const env = installerEnv(prefix, server);
  const w = await openInstaller(programs.installer, [], env);
  const done = await runInstall(w.page, { modules: ['alpha'], desktop: true, startMenu: true });
  assert.equal(done.outcome, 'complete', done.detail);
  // The suite runs while it is uninstalled: the uninstall has to stop it.
  assert.equal((await clickLaunch(w)).code, 0);
  const gui = path.join(prefix.native(INSTALL_DIR), 'tovrane-gui.exe');
  const [running] = await waitFor(() => { const p = processesOf(gui); return p.length > 0 ? p : undefined; }, {
    what: 'the launched program',
  });
  launchedPids.push(running);
  const entry = assertInstalled(prefix);
  // What a user's servers leave in the data folder.
  const instance = path.join(prefix.dataDir, 'instances', 'server-1', 'instance.json');
  fs.mkdirSync(path.dirname(instance), { recursive: true });
  fs.writeFileSync(instance, '{"name":"server-1"}');
  const config = fs.readFileSync(path.join(prefix.dataDir, 'config.json'), 'utf8');

  // The registered uninstall command: the copy in the install folder with --uninstall.
  const copy = entry.UninstallString.match(/^"([^"]+)" --uninstall$/)[1];
  const u = await openInstaller(prefix.native(copy), ['--uninstall'], env);
  assert.deepEqual(await u.page.call('plugin:window|title'), { ok: true, value: 'Tovrane \u2014 Uninstaller' });
  const removed = await runUninstall(u.page, { keepSettings: true, shots });
  assert.equal(removed.outcome, 'complete', removed.detail);
  assert.equal(removed.title, 'Uninstall complete!');
  assert.equal(removed.detail, 'Tovrane has been removed.');
  assert.deepEqual(removed.screenshots.map((f) => path.basename(f)),
    ['uninstall-01-confirm.png', 'uninstall-complete.png']);
  // Everything but the running uninstaller is gone before the window closes.
  assert.ok(!processRunning(running), 'the suite program was stopped');
  assert.ok(!fs.existsSync(gui));
  assert.deepEqual(Object.keys(uninstallEntries(prefix.root)), []);
  assert.deepEqual(shortcuts(prefix), []);

  assert.equal((await clickClose(u)).code, 0, u.app.stderr);
  // The cleanup script waits for the uninstaller to end, then removes it and the folder.
  const folder = prefix.native(INSTALL_DIR);
  await waitFor(() => !fs.existsSync(folder), { what: 'the install folder to go' });
  assert.ok(fs.existsSync(path.dirname(folder)), 'Program Files stays');
  assert.equal(fs.readFileSync(path.join(prefix.dataDir, 'config.json'), 'utf8'), config);
  assert.equal(fs.readFileSync(instance, 'utf8'), '{"name":"server-1"}');
  assert.deepEqual(filesBelow(prefix.dataDir).filter((f) => !f.startsWith('instances') && !f.startsWith('config.json')),
    [], 'only the settings stay in the data folder');
  const log = readLog(prefix.root);
  assert.match(log, /\[Uninstall\] Install location: C:\\Program Files\\Tovrane/);
  assert.match(log, /\[Uninstall\] Keeping: .*\\config\.json/);
  assert.match(log, /\[Uninstall\] Keeping: .*\\instances/);
  assert.match(log, /\[Uninstall\] Complete/);
  // No step of the uninstall fell short (the toolkit's own records may warn about the machine).
  assert.doesNotMatch(log, /(WARN|ERROR) +(\[Uninstall\]|Failed to remove)/);
  pass();
});

test('server down: Install ends on the error screen with the bare error text', async (t) => {
  const { prefix, pass } = freshPrefix(t);
  const down = await startReleaseServer(programs.releaseBuilder, releaseFolder);
  const w = await openInstaller(programs.installer, [], installerEnv(prefix, down));
  // The module list came; then the server goes away before Install is pressed.
  await waitFor(() => w.page.run('return document.querySelectorAll(".module-card").length === 2'), {
    what: 'the module cards',
  });
  await down.stop();
  const done = await runInstall(w.page, {
    modules: ['alpha'], shots, shotNames: { welcome: null, settings: null, choices: null, installing: null },
  });
  assert.equal(done.outcome, 'error');
  assert.equal(done.title, 'Installation failed');
  // The page shows the command's error as it came, nothing added: the release
  // check's address (with this machine's anonymous id) and the connection failure.
  const id = fs.readFileSync(path.join(prefix.dataDir, '.anon_id'), 'utf8').trim();
  const port = new URL(down.origin).port;
  const expected = 'Failed to fetch release: relay request failed: error sending request for url ' +
    `(${down.origin}/v1/updates/check?channel=stable&platform=windows-x64&current=0.0.0&client_id=${id}): ` +
    `Failed to connect to 127.0.0.1 port ${port} after <N> ms: Couldn't connect to server`;
  const escaped = expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace('<N>', '\\d+');
  assert.match(done.detail, new RegExp(`^${escaped}$`));
  assert.deepEqual(done.screenshots.map((f) => path.basename(f)), ['error.png']);
  assert.equal(await w.page.run('return getComputedStyle(document.getElementById("complete-actions")).display'), 'none');
  // Nothing was installed or registered.
  assert.ok(!fs.existsSync(path.join(prefix.native(INSTALL_DIR), 'tovrane-gui.exe')));
  assert.deepEqual(Object.keys(uninstallEntries(prefix.root)), []);
  // The failed check writes no log line of its own; no install step ran.
  const log = readLog(prefix.root);
  assert.match(log, /INFO Tovrane installer 0\.1\.4 started/);
  assert.doesNotMatch(log, /\[(Install|Registry|Shortcut)\]/);
  assert.equal((await closeInstaller(w)).code, 0);
  pass();
});
