// The progress display: install and uninstall events, the completion timer, errors.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openWizard, shutdown } from './harness.mjs';

after(shutdown);

const MiB = 1048576;
const ev = (step, percent, message, extra = {}) => ({ step, message, percent, complete: false, error: null, installed_components: [], ...extra });

// Starts an install through the real handler, answering every call.
async function installing({ language = 'en', clock = true } = {}) {
  const w = await openWizard({ clock });
  await w.startInstallMode({ language });
  await w.page.click('#btn-next');
  await w.settle();
  await w.page.click('#btn-install');
  for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules', 'fetch_latest_release', 'start_install']) {
    await w.answer(cmd);
  }
  return w;
}

const progress = (w) => w.eval(() => [document.getElementById('progress-message').textContent,
  document.getElementById('progress-percent').textContent, document.getElementById('progress-fill').style.width]);

describe('install events', () => {
  test('a recorded run with download reports drives the progress block', async () => {
    const w = await installing();
    const run = [
      [ev('prepare', 2, 'Creating install directory...'), ['Creating install directory...', '2%', '2%']],
      [ev('fetch', 7, 'Fetching release information...'), ['Fetching release information...', '7%', '7%']],
      [ev('download', 10, 'Downloading cli...'), ['Downloading...', '10%', '10%']],
      [ev('download', 10, 'Downloading cli (1.0/8.0 MB)', { download_file: 'cli.zip', download_received: MiB, download_total: 8 * MiB }),
        ['Downloading... (1.0/8.0 MB \u2014 13%)', '10%', '10%']],
      [ev('download', 10, 'x', { download_file: 'cli.zip', download_received: 1.5 * MiB, download_total: 10 * MiB }),
        ['Downloading... (1.5/10.0 MB \u2014 15%)', '10%', '10%']],
      // Exactly 14.5 %: a half is rounded up, although received / total * 100 in floating
      // point falls just below it.
      [ev('download', 10, 'x', { download_received: 1216347, download_total: 8388600 }),
        ['Downloading... (1.2/8.0 MB \u2014 15%)', '10%', '10%']],
      [ev('download', 10, 'x', { download_file: 'cli.zip', download_received: 0 }), ['Downloading... (0.0 MB)', '10%', '10%']],
      [ev('download', 10, 'x', { download_received: MiB - 1, download_total: 0 }), ['Downloading... (1.0 MB)', '10%', '10%']],
      [ev('download', 10, 'x', { download_received: 9 * MiB, download_total: 8 * MiB }), ['Downloading... (9.0/8.0 MB \u2014 113%)', '10%', '10%']],
      [ev('download', 10, 'x', { download_total: 8 * MiB }), ['Downloading...', '10%', '10%']],
      [ev('extract', 13, 'Extracting cli...'), ['Extracting...', '13%', '13%']],
      [ev('modules-download', 47, "Installing module 'alpha'..."), ['Downloading game modules...', '47%', '47%']],
      [ev('extensions', 54, 'Installing extension ext-one...'), ['Installing required extensions...', '54%', '54%']],
      [ev('runtime-python', 60, 'Preparing Python runtime...'), ['Preparing Python runtime...', '60%', '60%']],
      [ev('manifest', 98, 'Recording installed versions...'), ['Recording installed versions...', '98%', '98%']],
    ];
    for (const [payload, expected] of run) {
      await w.emit('install:progress', payload);
      assert.deepEqual(await progress(w), expected, JSON.stringify(payload));
    }
    assert.equal((await w.screen()).state, 'installing');
    await w.close();
  });

  test('step texts follow the current language; unmapped steps show the native text', async () => {
    const w = await installing({ language: 'ko' });
    const cases = [
      ['prepare', '설치 디렉터리를 만드는 중...'],
      ['shortcuts', '바로 가기를 만드는 중...'],
      ['extensions', '필요한 확장 기능을 설치하는 중...'],
      ['manifest', 'Recording installed versions...'],
    ];
    for (const [step, text] of cases) {
      await w.emit('install:progress', ev(step, 98, step === 'manifest' ? 'Recording installed versions...' : 'native'));
      assert.equal((await progress(w))[0], text, step);
    }
    // A pick during the install: the status line keeps its language, the next event is in the new one.
    await w.page.click('#btn-lang');
    await w.page.click('.lang-popup-item[data-lang="de"]');
    const screen = await w.screen();
    assert.equal(screen.status, '설치 중...');
    assert.equal(await w.text('#btn-install-text'), 'Installieren');
    assert.equal((await progress(w))[0], 'Recording installed versions...');
    await w.emit('install:progress', ev('registry', 90, 'Registering application...'));
    assert.equal((await progress(w))[0], 'Anwendung wird registriert...');
    await w.close();
  });

  test('completion: full green bar and the message for 600 ms, then the complete screen', async () => {
    const w = await installing();
    await w.emit('install:progress', ev('shortcuts', 95, 'Creating shortcuts...'));
    await w.emit('install:progress', { ...ev('complete', 100, '4 components installed!'), complete: true,
      installed_components: ['cli', 'gui', 'locales', 'runtime:python'] });
    const shown = await w.eval(() => document.getElementById('progress-fill').classList.contains('complete-fill'));
    assert.ok(shown);
    assert.deepEqual(await progress(w), ['4 components installed!', '100%', '100%']);
    await w.page.clock.runFor(599);
    assert.equal((await w.screen()).state, 'installing');
    await w.page.clock.runFor(1);
    assert.deepEqual(await w.screen(), {
      state: 'complete', ring: 'loading-logo-container complete', logo: 'logo-area state-complete',
      status: 'Installation Complete!', sub: 'Tovrane is ready.', next: false, settings: false, uninstallSheet: false,
      overlay: false, pushed: false, progress: null, actions: 'close+launch',
    });
    assert.equal(await w.eval(() => document.getElementById('status-sub').classList.contains('has-problems')), false);
    await w.close();
  });

  test('completion with problems: the complete screen lists them and the log path', async () => {
    const w = await installing({ language: 'ja' });
    const message = '4 components installed, with problems:\nDesktop shortcut failed: access denied\n' +
      "Module 'x' is not in the release\nLog: C:\\users\\u\\AppData\\Local\\Temp\\tovrane-installer.log";
    await w.emit('install:progress', { ...ev('complete', 100, message), complete: true });
    await w.page.clock.runFor(600);
    const screen = await w.screen();
    assert.equal(screen.status, 'インストール完了！');
    assert.equal(screen.sub, message);
    const box = await w.eval(() => {
      const el = document.getElementById('status-sub');
      const cs = getComputedStyle(el);
      return { cls: el.classList.contains('has-problems'), ws: cs.whiteSpace, overflow: cs.overflowY };
    });
    assert.deepEqual(box, { cls: true, ws: 'pre-line', overflow: 'auto' });
    await w.close();
  });

  test('an error event during a download: red ring, the error text, the block keeps its last content', async () => {
    const w = await installing();
    await w.emit('install:progress', ev('download', 24, 'x', { download_received: 2 * MiB, download_total: 4 * MiB }));
    await w.emit('install:progress', { ...ev('error', 0, 'Download failed: connection reset'), error: 'Download failed: connection reset' });
    const screen = await w.screen();
    assert.deepEqual([screen.state, screen.ring, screen.status, screen.sub, screen.progress],
      ['error', 'loading-logo-container error', 'Installation failed', 'Download failed: connection reset',
        ['Downloading... (2.0/4.0 MB \u2014 50%)', '24%', '24%']]);
    await w.close();
  });
});

describe('uninstall events', () => {
  const STEPS = [
    ['detect', 5, 'Detecting install location...', 'Detecting install location...'],
    ['stop', 10, 'Stopping tovrane processes...', 'Stopping processes...'],
    ['shortcuts', 20, 'Removing shortcuts...', 'Removing shortcuts...'],
    ['files', 35, 'Removing installation files...', 'Removing installation files...'],
    ['data-shared', 55, 'Keeping user data: another Tovrane install still uses it', 'Keeping user data: another Tovrane install still uses it'],
    ['temp', 70, 'Cleaning temporary files...', 'Cleaning temporary files...'],
    ['modules-keep', 80, 'Keeping module settings...', 'Keeping module settings...'],
    ['registry', 90, 'Removing registry entries...', 'Removing registry entries...'],
    ['self-delete', 95, 'Scheduling self-deletion...', 'Scheduling self-deletion...'],
  ];
  const COMPLETE_MESSAGES = {
    sole: 'Tovrane has been completely removed.',
    shared: 'This Tovrane install was removed. Your settings and servers were kept because another Tovrane install still uses them.',
  };

  for (const [kind, keep] of [['sole', false], ['shared', true]]) {
    test(`the ten events of a ${kind} install end on the uninstall-complete screen (keep settings ${keep})`, async () => {
      const w = await openWizard();
      await w.answer('get_preferred_language', 'en');
      await w.answer('set_language');
      await w.answer('get_app_mode', { silent: false, uninstall: true });
      await w.answer('get_installer_state', { install_path: 'C:\\Program Files\\Tovrane' });
      await w.until(() => document.getElementById('uninstall-sheet').classList.contains('open'));
      await w.settle();
      if (keep) await w.page.click('#label-keep-settings');
      await w.page.click('#btn-uninstall');
      await w.eval(() => document.getElementById('btn-uninstall').click()); // a second press starts nothing
      assert.deepEqual((await w.answer('start_uninstall')).args, { keepSettings: keep });
      const running = await w.screen();
      assert.deepEqual([running.state, running.ring, running.status, running.sub, running.progress, running.uninstallSheet],
        ['uninstalling', 'loading-logo-container spinning', 'Uninstalling...', 'Please wait...', ['Preparing...', '0%', '0%'], false]);
      for (const [step, percent, message, shown] of STEPS) {
        await w.emit('uninstall:progress', { step, message, percent, complete: false, error: null });
        assert.deepEqual(await progress(w), [shown, `${percent}%`, `${percent}%`], step);
      }
      await w.emit('uninstall:progress', { step: 'complete', message: COMPLETE_MESSAGES[kind], percent: 100, complete: true, error: null });
      assert.deepEqual(await w.screen(), {
        state: 'uninstalling', ring: 'loading-logo-container complete', logo: 'logo-area state-complete',
        status: 'Uninstall complete!', sub: 'Tovrane has been removed.', next: false, settings: false, uninstallSheet: false,
        overlay: false, pushed: false, progress: null, actions: 'close',
      });
      assert.equal((await w.commands()).filter((c) => c === 'start_uninstall').length, 1);
      // A pick afterwards re-translates the Close label.
      await w.page.click('#btn-lang');
      await w.page.click('.lang-popup-item[data-lang="fr"]');
      assert.equal(await w.text('#btn-close-text'), 'Fermer');
      await w.page.click('#btn-close-installer');
      assert.deepEqual(await w.windowCalls(), ['show', 'close']);
      await w.close();
    });
  }

  test('a failed uninstall start shows the error screen with the bare text', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'en');
    await w.answer('set_language');
    await w.answer('get_app_mode', { silent: false, uninstall: true });
    await w.fail('get_installer_state', 'x');
    await w.until(() => document.getElementById('uninstall-sheet').classList.contains('open'));
    assert.equal(await w.eval(() => document.getElementById('uninstall-info').childNodes.length), 0);
    await w.settle();
    await w.page.click('#btn-uninstall');
    await w.fail('start_uninstall', 'invalid args `keepSettings` for command `start_uninstall`');
    await w.until(() => currentState === 'error');
    const screen = await w.screen();
    assert.deepEqual([screen.status, screen.sub], ['Installation failed', 'invalid args `keepSettings` for command `start_uninstall`']);
    await w.close();
  });
});
