// The wizard's flow: start-up, settings, install and uninstall handlers, module cards.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openWizard, shutdown } from './harness.mjs';

after(shutdown);

const PATH = 'C:\\Program Files\\Tovrane';
const MODULES = [
  { id: 'alpha', name: 'Alpha', description: 'First game', icon: '', required_extensions: [] },
  { id: 'beta', name: 'Beta', description: 'Second game', icon: '', required_extensions: ['ext-one', 'ext-two'] },
];

const WELCOME = {
  state: 'welcome', ring: 'loading-logo-container idle', logo: 'logo-area', status: 'Welcome to Tovrane Installer', sub: '',
  next: true, settings: false, uninstallSheet: false, overlay: false, pushed: false, progress: null, actions: null,
};

async function installReady(opts = {}) {
  const w = await openWizard(opts);
  await w.startInstallMode({ modules: MODULES, ...opts });
  return w;
}

async function openSettings(w) {
  await w.page.click('#btn-next');
  await w.settle(); // the sheet slides in
}

describe('start-up', () => {
  test('install mode: window first, then language, mode, state and modules, on the welcome screen', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'ko-KR');
    await w.answer('set_language');
    await w.answer('get_app_mode', { silent: false, uninstall: false });
    await w.answer('get_installer_state', { install_path: 'D:\\Games\\Tovrane', language: 'ko' });
    await w.answer('get_available_modules', MODULES);
    await w.until(() => document.querySelectorAll('.module-card').length === 2);
    assert.deepEqual(await w.windowCalls(), ['show']);
    assert.deepEqual(await w.calls(), [
      { cmd: 'get_preferred_language', args: undefined, state: 'answered' },
      { cmd: 'set_language', args: { language: 'ko' }, state: 'answered' },
      { cmd: 'get_app_mode', args: undefined, state: 'answered' },
      { cmd: 'get_installer_state', args: undefined, state: 'answered' },
      { cmd: 'get_available_modules', args: undefined, state: 'answered' },
    ]);
    assert.deepEqual(await w.screen(), { ...WELCOME, status: '토브레인 인스톨러에 오신 것을 환영합니다' });
    assert.equal(await w.eval(() => document.getElementById('install-path').value), 'D:\\Games\\Tovrane');
    await w.close();
  });

  test('uninstall mode: the uninstall sheet with the location line, no module list, Next never opens settings', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'en');
    await w.answer('set_language');
    // Next does nothing while the mode is unknown.
    await w.page.click('#btn-next');
    assert.equal((await w.screen()).settings, false);
    await w.answer('get_app_mode', { silent: false, uninstall: true });
    assert.equal((await w.screen()).next, false, 'Next hidden as soon as the mode is known');
    await w.answer('get_installer_state', { install_path: 'C:\\Games\\<b>Tovrane</b>' });
    await w.until(() => document.getElementById('uninstall-sheet').classList.contains('open'));
    assert.deepEqual(await w.screen(), {
      ...WELCOME, status: 'Uninstall Tovrane', next: false, uninstallSheet: true, overlay: true, pushed: true,
    });
    assert.deepEqual(await w.eval(() => [...document.getElementById('uninstall-info').childNodes].map((n) => [n.nodeName, n.textContent])),
      [['P', 'Install location: C:\\Games\\<b>Tovrane</b>']]);
    // The overlay does not dismiss the uninstall sheet.
    await w.page.mouse.click(375, 60);
    assert.equal((await w.screen()).uninstallSheet, true);
    assert.deepEqual(await w.commands(), ['get_preferred_language', 'set_language', 'get_app_mode', 'get_installer_state']);
    await w.close();
  });

  test('each start-up command failing in turn', async () => {
    const cases = [
      { fail: 'get_preferred_language', uninstall: false, expect: { lang: 'en', path: PATH, cards: 2 } },
      { fail: 'set_language', uninstall: false, expect: { lang: 'ja', path: PATH, cards: 2 } },
      { fail: 'get_app_mode', uninstall: true, expect: { lang: 'ja', path: PATH, cards: 2 } },
      { fail: 'get_installer_state', uninstall: false, expect: { lang: 'ja', path: '', cards: 2 } },
      { fail: 'get_available_modules', uninstall: false,
        expect: { lang: 'ja', path: PATH, cards: 0, notice: 'Could not load the game module list. You can add modules in the app after installing.' } },
      { fail: 'get_installer_state', uninstall: true, expect: { lang: 'ja', info: '', sheet: true } },
    ];
    for (const c of cases) {
      const w = await openWizard();
      const step = async (cmd, value) => (c.fail === cmd ? w.fail(cmd, `${cmd} failed`) : w.answer(cmd, value));
      await step('get_preferred_language', 'ja');
      await step('set_language');
      await step('get_app_mode', { silent: false, uninstall: c.uninstall });
      await step('get_installer_state', { install_path: PATH });
      const inUninstallMode = c.uninstall && c.fail !== 'get_app_mode';
      if (!inUninstallMode) await step('get_available_modules', MODULES);
      await w.until(() => document.getElementById('module-list').children.length > 0 ||
        document.getElementById('uninstall-sheet').classList.contains('open'), null, `${c.fail} settled`);
      const got = await w.eval(() => ({
        lang: document.documentElement.lang,
        path: document.getElementById('install-path').value,
        cards: document.querySelectorAll('.module-card').length,
        notice: document.querySelector('#module-list > .module-desc')?.textContent,
        info: document.getElementById('uninstall-info').textContent,
        sheet: document.getElementById('uninstall-sheet').classList.contains('open'),
      }));
      for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(got[key], value, `${c.fail} (uninstall ${c.uninstall}): ${key}`);
      assert.equal(await w.hasPending('get_available_modules'), false);
      assert.equal((await w.commands()).includes('get_available_modules'), !inUninstallMode, `${c.fail}: module list only in install mode`);
      assert.deepEqual(w.errors, []);
      await w.close();
    }
  });
});

describe('settings and install', () => {
  test('Install sends the four setters with exact arguments, then fetches and starts', async () => {
    const w = await installReady();
    await openSettings(w);
    assert.deepEqual(await w.screen(), { ...WELCOME, state: 'settings', next: false, settings: true, overlay: true, pushed: true });
    // Select alpha, then beta, then untick alpha and tick it again: beta first.
    await w.page.click('.module-card[data-id="alpha"] .module-name');
    await w.page.click('.module-card[data-id="beta"] .mod-chk');
    await w.page.click('.module-card[data-id="alpha"] .mod-chk');
    await w.page.click('.module-card[data-id="alpha"]');
    assert.deepEqual(await w.eval(() => [...document.querySelectorAll('.module-card.selected')].map((c) => c.dataset.id)), ['alpha', 'beta']);
    await w.page.click('#label-startmenu');
    await w.page.fill('#install-path', 'E:\\Tovrane ');
    await w.page.click('#btn-install');

    // The field's change event (the field loses focus) sends the typed path first.
    assert.deepEqual((await w.answer('set_install_path')).args, { path: 'E:\\Tovrane ' });
    assert.deepEqual((await w.answer('set_install_path')).args, { path: 'E:\\Tovrane ' });
    assert.deepEqual((await w.answer('set_language')).args, { language: 'en' });
    assert.deepEqual((await w.answer('set_shortcut_options')).args, { desktop: true, startMenu: false });
    assert.deepEqual((await w.answer('set_selected_modules')).args, { modules: ['beta', 'alpha'] });
    await w.pending('fetch_latest_release');
    assert.deepEqual(await w.screen(), {
      ...WELCOME, state: 'installing', ring: 'loading-logo-container spinning', logo: 'logo-area state-installing',
      status: 'Checking for the latest release...', next: false, progress: ['Preparing...', '0%', '0%'],
    });
    await w.answer('fetch_latest_release', { tag: '1.2.0', name: '1.2.0', published_at: null });
    await w.pending('start_install');
    const running = await w.screen();
    assert.equal(running.status, 'Installing...');
    assert.equal(running.sub, 'Please wait...');
    await w.answer('start_install');
    const cmds = await w.commands();
    // The field's change event sent the typed path once before Install.
    assert.deepEqual(cmds.slice(5), ['set_install_path', 'set_install_path', 'set_language', 'set_shortcut_options',
      'set_selected_modules', 'fetch_latest_release', 'start_install']);
    await w.close();
  });

  test('a failing setter stops the handler; the next press starts over', async () => {
    const setters = ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules'];
    for (const [i, failing] of setters.entries()) {
      const w = await installReady();
      await openSettings(w);
      await w.page.click('#btn-install');
      for (const cmd of setters.slice(0, i)) await w.answer(cmd);
      await w.fail(failing, 'argument error');
      await w.settle();
      assert.deepEqual(await w.commands(), ['get_preferred_language', 'set_language', 'get_app_mode', 'get_installer_state',
        'get_available_modules', ...setters.slice(0, i + 1)], `${failing}: no later call`);
      assert.deepEqual(await w.screen(), { ...WELCOME, state: 'settings', next: false, settings: true, overlay: true, pushed: true });
      await w.page.click('#btn-install');
      await w.pending('set_install_path');
      await w.close();
    }
  });

  test('a double press starts one install', async () => {
    const w = await installReady();
    await openSettings(w);
    await w.page.click('#btn-install');
    await w.page.click('#btn-install');
    for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules', 'fetch_latest_release', 'start_install']) {
      await w.answer(cmd);
    }
    // Even a press that reaches the button after the run started does nothing.
    await w.eval(() => document.getElementById('btn-install').click());
    await w.settle();
    const cmds = (await w.commands()).slice(5);
    assert.deepEqual(cmds, ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules',
      'fetch_latest_release', 'start_install']);
    await w.close();
  });

  test('a failed release fetch or install start shows the error screen with the bare text', async () => {
    for (const failing of ['fetch_latest_release', 'start_install']) {
      const w = await installReady();
      await openSettings(w);
      await w.page.click('#btn-install');
      for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules']) await w.answer(cmd);
      if (failing === 'start_install') await w.answer('fetch_latest_release', { tag: '1', name: '1', published_at: null });
      await w.fail(failing, 'No release is published for windows-x64');
      await w.until(() => currentState === 'error');
      assert.deepEqual(await w.screen(), {
        ...WELCOME, state: 'error', ring: 'loading-logo-container error', logo: 'logo-area state-installing',
        status: 'Installation failed', sub: 'No release is published for windows-x64', next: false,
        progress: ['Preparing...', '0%', '0%'],
      });
      if (failing === 'fetch_latest_release') assert.ok(!(await w.commands()).includes('start_install'));
      await w.close();
    }
  });

  test('a failed module list: the notice, and Install sends an empty module list', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'ko');
    await w.answer('set_language');
    await w.answer('get_app_mode', { silent: false, uninstall: false });
    await w.answer('get_installer_state', { install_path: PATH });
    await w.fail('get_available_modules', 'No modules are published in the latest release');
    await w.until(() => document.querySelector('#module-list > .module-desc'));
    assert.equal(await w.text('#module-list'), '게임 모듈 목록을 불러오지 못했습니다. 설치한 뒤 앱에서 모듈을 추가할 수 있습니다.');
    await openSettings(w);
    await w.page.click('#btn-install');
    for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options']) await w.answer(cmd);
    assert.deepEqual((await w.answer('set_selected_modules')).args, { modules: [] });
    await w.close();
  });

  test('overlay closes the settings sheet; Next reopens it as it was', async () => {
    const w = await installReady();
    await openSettings(w);
    await w.page.click('.module-card[data-id="beta"]');
    await w.page.click('#label-desktop');
    await w.page.mouse.click(375, 60); // the overlay above the sheet
    assert.deepEqual(await w.screen(), WELCOME);
    await openSettings(w);
    const kept = await w.eval(() => ({
      selected: [...document.querySelectorAll('.module-card.selected')].map((c) => c.dataset.id),
      desktop: document.getElementById('chk-desktop').checked,
      path: document.getElementById('install-path').value,
    }));
    assert.deepEqual(kept, { selected: ['beta'], desktop: false, path: PATH });
    await w.close();
  });

  test('Browse: a chosen folder fills the field and is sent once; a cancelled dialog changes nothing', async () => {
    const w = await installReady();
    await openSettings(w);
    await w.page.fill('#install-path', 'F:\\Typed');
    await w.page.click('#btn-browse'); // the field's change event fires as it loses focus
    assert.deepEqual((await w.answer('set_install_path')).args, { path: 'F:\\Typed' });
    await w.answer('browse_folder', null);
    await w.settle();
    assert.equal(await w.eval(() => document.getElementById('install-path').value), 'F:\\Typed');
    await w.page.click('#btn-browse');
    await w.answer('browse_folder', 'Z:\\home\\user\\Tovrane');
    assert.deepEqual((await w.answer('set_install_path')).args, { path: 'Z:\\home\\user\\Tovrane' });
    assert.equal(await w.eval(() => document.getElementById('install-path').value), 'Z:\\home\\user\\Tovrane');
    assert.deepEqual((await w.commands()).slice(5), ['set_install_path', 'browse_folder', 'browse_folder', 'set_install_path']);
    await w.close();
  });

  test('Launch closes the window even when the launch fails; the title-bar buttons work in any state', async () => {
    const w = await installReady({ clock: true });
    await w.page.click('#btn-minimize');
    await w.emit('install:progress', { step: 'complete', message: '4 components installed!', percent: 100, complete: true,
      error: null, installed_components: ['cli', 'gui', 'locales', 'runtime:python'] });
    await w.page.clock.runFor(600);
    await w.page.click('#btn-launch');
    await w.fail('launch_app', 'Executable not found in C:\\Program Files\\Tovrane');
    await w.until(() => window.__fake.windowCalls.includes('close'));
    assert.deepEqual(await w.windowCalls(), ['show', 'minimize', 'close']);
    await w.close();
  });
});

describe('module cards', () => {
  test('hostile module data renders as text and safe attribute values', async () => {
    const hostile = [
      { id: 'x"><img src=x onerror="window.__pwned=1">', name: '<b>Bold</b> & "quoted"', description: '<script>window.__pwned=2</script>&amp;',
        icon: 'javascript:window.__pwned=3', required_extensions: ['<i>ext</i>', 'e&f'] },
      { id: "q'uote", name: 'Vector', description: '', icon: 'http://plain.test/icon.png', required_extensions: [] },
      { id: 'ok', name: 'Good', description: 'd', icon: 'https://icons.test/ok.png', required_extensions: [] },
      { id: 'gone', name: 'Missing', description: 'd', icon: 'https://icons.test/missing.png', required_extensions: [] },
      { id: 'inline', name: 'Inline', description: 'd', icon: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', required_extensions: [] },
      { id: 'svg', name: 'Svg', description: 'd', icon: 'data:text/html,<b>x</b>', required_extensions: [] },
      { id: 'empty', name: 'Empty', description: 'd', icon: '', required_extensions: [] },
    ];
    const w = await openWizard({ icons: { 'https://icons.test/ok.png': 'png' } });
    await w.startInstallMode({ modules: hostile });
    await w.until(() => document.querySelector('.module-card[data-id="gone"] .icon-fallback') &&
      document.querySelector('.module-card[data-id="ok"] img').complete, null, 'icons settled');
    const cards = await w.eval(() => [...document.querySelectorAll('.module-card')].map((card) => ({
      id: card.getAttribute('data-id'),
      chk: card.querySelector('.mod-chk').getAttribute('data-id'),
      name: card.querySelector('.module-name').textContent,
      desc: card.querySelector('.module-desc').textContent,
      badges: [...card.querySelectorAll('.ext-badge')].map((b) => b.textContent),
      extBlock: !!card.querySelector('.module-extensions'),
      icon: card.querySelector('.module-icon').classList.contains('icon-fallback') ? card.querySelector('.module-icon').textContent
        : card.querySelector('.module-icon img')?.getAttribute('src').slice(0, 22),
      elements: card.querySelectorAll('*').length,
    })));
    assert.deepEqual(cards.map((c) => [c.id, c.chk]), hostile.map((m) => [m.id, m.id]));
    assert.deepEqual(cards[0].name, '<b>Bold</b> & "quoted"');
    assert.deepEqual(cards[0].desc, '<script>window.__pwned=2</script>&amp;');
    assert.deepEqual(cards[0].badges, ['<i>ext</i>', 'e&f']);
    assert.deepEqual(cards.map((c) => c.extBlock), [true, false, false, false, false, false, false]);
    assert.deepEqual(cards.map((c) => c.icon), ['🎮', '🎮', 'https://icons.test/ok.', '🎮', 'data:image/png;base64,', '🎮', '🎮']);
    // icon box, info, name, desc, extension block with two badges, check box, input: no element came from the data
    assert.equal(cards[0].elements, 9);
    assert.equal(await w.eval(() => window.__pwned), undefined);
    // Selection follows the exact id.
    await openSettings(w);
    await w.page.click('.module-card >> nth=0');
    await w.page.click('.module-card >> nth=1');
    await w.page.click('#btn-install');
    for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options']) await w.answer(cmd);
    assert.deepEqual((await w.answer('set_selected_modules')).args, { modules: [hostile[0].id, hostile[1].id] });
    assert.deepEqual(w.errors, []);
    await w.close();
  });
});
