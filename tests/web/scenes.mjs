// The wizard's screens, each reached from a fresh page through the fake bridge and the
// real handlers, for the review screenshots.
const MiB = 1048576;
const MODULES = [
  { id: 'alpha', name: 'Alpha Survival', description: 'Survival servers with plugin support', icon: '', required_extensions: ['ext-kilo'] },
  { id: 'bravo', name: 'Bravo Racing', description: 'Dedicated server with a very long description that has to be cut to a single line', icon: '', required_extensions: [] },
  { id: 'charlie', name: 'Charlie Voyage', description: 'Dedicated server', icon: '', required_extensions: ['ext-oscar', 'ext-backup'] },
];

async function startUp(w, language, uninstall = false) {
  await w.answer('get_preferred_language', language);
  await w.answer('set_language');
  await w.answer('get_app_mode', { silent: false, uninstall });
  await w.answer('get_installer_state', { install_path: 'C:\\Program Files\\Tovrane' });
  if (uninstall) {
    await w.until(() => document.getElementById('uninstall-sheet').classList.contains('open'));
    return;
  }
  await w.answer('get_available_modules', MODULES);
  await w.until(() => document.querySelectorAll('.module-card').length === 3);
}

async function settings(w, language) {
  await startUp(w, language);
  await w.page.click('#btn-next');
  await w.page.clock.runFor(600);
  await w.settle();
  await w.page.click('.module-card[data-id="charlie"]');
}

async function installing(w, language) {
  await settings(w, language);
  await w.page.click('#btn-install');
  for (const cmd of ['set_install_path', 'set_language', 'set_shortcut_options', 'set_selected_modules', 'fetch_latest_release', 'start_install']) {
    await w.answer(cmd);
  }
  await w.emit('install:progress', { step: 'download', message: 'Downloading gui', percent: 17, complete: false, error: null,
    installed_components: [], download_file: 'gui.zip', download_received: 3.2 * MiB, download_total: 12.8 * MiB });
}

async function uninstalling(w, language) {
  await startUp(w, language, true);
  await w.settle();
  await w.page.click('#btn-uninstall');
  await w.answer('start_uninstall');
  await w.emit('uninstall:progress', { step: 'data', message: 'Removing user data and runtime environments...', percent: 55, complete: false, error: null });
}

const complete = (message) => async (w, language) => {
  await installing(w, language);
  await w.emit('install:progress', { step: 'complete', message, percent: 100, complete: true, error: null, installed_components: ['cli', 'gui'] });
  await w.page.clock.runFor(600);
};

export const SCENES = {
  welcome: startUp,
  'language-popup': async (w, language) => { await startUp(w, language); await w.page.click('#btn-lang'); },
  'context-menu': async (w, language) => { await startUp(w, language); await w.page.mouse.click(420, 200, { button: 'right' }); },
  settings,
  installing,
  complete: complete('6 components installed!'),
  'complete-problems': complete('6 components installed, with problems:\nDesktop shortcut failed: Access is denied. (os error 5)\n' +
    "Module 'bravo' is not in the release\nLog: C:\\users\\player\\AppData\\Local\\Temp\\tovrane-installer.log"),
  error: async (w, language) => {
    await installing(w, language);
    await w.emit('install:progress', { step: 'error', message: 'Failed to fetch release: connection refused', percent: 0, complete: false,
      error: 'Failed to fetch release: connection refused', installed_components: [] });
  },
  'uninstall-sheet': (w, language) => startUp(w, language, true),
  uninstalling,
  'uninstall-complete': async (w, language) => {
    await uninstalling(w, language);
    await w.emit('uninstall:progress', { step: 'complete', message: 'Tovrane has been completely removed.', percent: 100, complete: true, error: null });
  },
};
