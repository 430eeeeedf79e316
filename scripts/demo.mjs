// The installer against a local demo release: the release builder serves a
// small demo suite on 127.0.0.1 (signed with a key made for this run) and the
// installer's test build opens its window pointed at it, on the emulated
// prefix $TOVRANE_HOST_ROOT (default build/demo-host).
//
//   node scripts/demo.mjs <build folder>               the window, for a person to use
//   node scripts/demo.mjs <build folder> --automated   an install driven through the wizard
//                                                       (needs an X display, e.g. xvfb-run);
//                                                       exits 0 when it completed
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  testPrograms, makeReleaseFolder, startReleaseServer, makePrefix, installerEnv, openInstaller,
  runInstall, closeInstaller, uninstallEntries, stopAll, track,
} from '../tests/window/wizard_flow.mjs';

const [buildDir, mode] = process.argv.slice(2);
if (!buildDir || (mode && mode !== '--automated')) {
  console.error('usage: node scripts/demo.mjs <build folder> [--automated]');
  process.exit(2);
}
const demoDir = path.resolve(buildDir, 'demo');
const root = path.resolve(process.env.TOVRANE_HOST_ROOT || path.join(buildDir, '..', 'demo-host'));

function say(line) {
  process.stdout.write(`demo: ${line}\n`);
}

// How to take the demo suite away again: the uninstall entry's own command,
// with its program as a native path (C: is the prefix's drive_c, Z: is /).
function uninstallHint() {
  for (const values of Object.values(uninstallEntries(root))) {
    const m = /^"([A-Za-z]):\\([^"]*)" --uninstall$/.exec(values.UninstallString || '');
    if (!m) continue;
    const names = m[2].split('\\');
    const exe = m[1].toUpperCase() === 'Z' ? path.join('/', ...names) : path.join(root, 'drive_c', ...names);
    say(`to uninstall it: TOVRANE_HOST_ROOT='${root}' '${exe}' --uninstall`);
    return;
  }
}

async function main() {
  const programs = testPrograms(buildDir);
  fs.rmSync(path.join(demoDir, 'release'), { recursive: true, force: true });
  const folder = makeReleaseFolder(path.join(demoDir, 'release'), { fakeProgram: programs.fakeProgram });
  const server = await startReleaseServer(programs.releaseBuilder, folder);
  say(`demo release ${server.version} served at ${server.origin}`);
  const prefix = makePrefix({ root });
  say(`emulated Windows prefix: ${root} (the installer's log: ${path.join(root, 'tovrane-installer.log')})`);
  const env = installerEnv(prefix, server);

  if (mode !== '--automated') {
    // A person sees the wizard in their own language.
    const own = { ...process.env, ...env };
    if (process.env.LANGUAGE === undefined) delete own.LANGUAGE;
    else own.LANGUAGE = process.env.LANGUAGE;
    const child = track(spawn(programs.installer, [], { env: own, stdio: 'inherit' }));
    const code = await new Promise((resolve) => child.on('exit', (c, signal) => resolve(c ?? (signal ? 1 : 0))));
    await server.stop();
    uninstallHint();
    return code;
  }

  const shots = path.join(demoDir, 'screenshots');
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  const window = await openInstaller(programs.installer, [], env);
  // Each screenshot is the window alone.
  const done = await runInstall(window.page, { modules: ['alpha'], shots });
  await closeInstaller(window);
  await server.stop();
  say(`install ${done.outcome}: ${done.title}${done.detail ? ` (${done.detail})` : ''}`);
  say(`screenshots: ${shots}`);
  if (done.outcome === 'complete') uninstallHint();
  return done.outcome === 'complete' ? 0 : 1;
}

// Stopped from outside: the release server and the window go too.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => stopAll().finally(() => process.exit(130)));
}

let code = 1;
try {
  code = await main();
} catch (e) {
  console.error(`demo: ${e.stack || e}`);
} finally {
  await stopAll();
}
process.exit(code);
