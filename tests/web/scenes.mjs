// The wizard's screens, each reached from a fresh page through the fake bridge.
export async function startUp(w, language) {
  await w.answer('get_preferred_language', language);
  await w.answer('set_language');
}

// Opens a sheet the way the flow does, for a look at it.
const openSheet = (w, id) => w.eval((sheet) => {
  document.getElementById('sheet-overlay').classList.add('visible');
  document.getElementById(sheet).classList.add('open');
  document.getElementById('main-stage').classList.add('pushed-up');
  document.getElementById('btn-next').classList.add('hidden');
}, id);

export const SCENES = {
  welcome: async (w, language) => { await startUp(w, language); },
  'language-popup': async (w, language) => {
    await startUp(w, language);
    await w.page.click('#btn-lang');
  },
  'context-menu': async (w, language) => {
    await startUp(w, language);
    await w.page.mouse.click(420, 200, { button: 'right' });
  },
  settings: async (w, language) => {
    await startUp(w, language);
    await openSheet(w, 'bottom-sheet');
  },
  'uninstall-sheet': async (w, language) => {
    await startUp(w, language);
    await openSheet(w, 'uninstall-sheet');
  },
};
