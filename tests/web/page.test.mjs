// The wizard page: its document, texts and languages, and its look.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openWizard, shutdown } from './harness.mjs';

after(shutdown);

const LANGS = ['en', 'ko', 'ja', 'zh-CN', 'zh-TW', 'es', 'pt-BR', 'ru', 'de', 'fr'];

describe('document', () => {
  test('elements, order, classes, texts and initial visibility before any bridge answer', async () => {
    const w = await openWizard();
    const doc = await w.eval(() => {
      const shown = (el) => {
        const s = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        return s.display !== 'none' && s.visibility !== 'hidden' && Number(s.opacity) > 0 && (r.width > 0 || r.height > 0) &&
          r.bottom > 0 && r.top < innerHeight;
      };
      const info = (el) => ({ tag: el.tagName.toLowerCase(), cls: el.className && typeof el.className === 'string' ? el.className : '', text: el.textContent.trim(), shown: shown(el) });
      const byId = {};
      for (const el of document.querySelectorAll('[id]')) byId[el.id] = info(el);
      return {
        head: [...document.head.children].map((el) => el.outerHTML.replace(/\s+/g, ' ')),
        body: [...document.body.children].map((el) => el.id || el.className || el.tagName.toLowerCase()),
        byId,
        popup: [...document.querySelectorAll('.lang-popup-item')].map((el) => [el.getAttribute('data-lang'), el.textContent]),
        tooltips: ['btn-lang', 'btn-theme', 'btn-minimize', 'btn-close', 'btn-browse'].map((id) => document.getElementById(id).title),
        images: [...document.querySelectorAll('img')].map((el) => [el.getAttribute('src'), el.alt]),
        checks: ['chk-desktop', 'chk-startmenu', 'chk-keep-settings'].map((id) => document.getElementById(id).checked),
        path: document.getElementById('install-path').value,
        dragMarker: document.querySelector('.title-bar').hasAttribute('data-tovrane-drag-region'),
        scriptIsClassic: (() => { const s = document.querySelector('script'); return !s.type && !s.defer && !s.async && s === document.body.lastElementChild; })(),
        title: document.title,
      };
    });
    assert.deepEqual(doc.head, [
      '<meta charset="UTF-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
      '<title>Tovrane Installer</title>',
      '<link rel="stylesheet" href="theme.css">',
      '<link rel="stylesheet" href="installer.css">',
    ]);
    assert.deepEqual(doc.body, ['title-bar', 'main-stage', 'sheet-overlay', 'bottom-sheet', 'uninstall-sheet',
      'ctx-overlay', 'ctx-menu', 'lang-popup', 'script']);
    // id, tag, classes, text, shown
    const table = [
      ['toolbar-float', 'div', 'toolbar-float', '', true],
      ['btn-lang', 'button', 'toolbar-btn', '', true],
      ['btn-theme', 'button', 'toolbar-btn', '', true],
      ['btn-minimize', 'button', 'title-bar-btn', '', true],
      ['btn-close', 'button', 'title-bar-btn close-btn', '', true],
      ['main-stage', 'div', 'main-stage', null, true],
      ['logo-area', 'div', 'logo-area', null, true],
      ['glow-ring', 'div', 'loading-logo-container', '', true],
      ['logo-title-img', 'img', 'logo-title-img', '', true],
      ['status-text', 'p', 'status-text', 'Welcome to Tovrane Installer', true],
      ['status-sub', 'p', 'status-sub', '', true],
      ['btn-next', 'button', 'btn-float-next', 'Next', true],
      ['btn-next-text', 'span', '', 'Next', true],
      ['complete-actions', 'div', 'complete-actions', null, false],
      ['btn-close-installer', 'button', 'btn-ghost', 'Close', false],
      ['btn-close-text', 'span', '', 'Close', false],
      ['btn-launch', 'button', 'btn-finish', 'Launch Tovrane', false],
      ['btn-launch-text', 'span', '', 'Launch Tovrane', false],
      ['progress-bar', 'div', 'progress-bar-float', null, false],
      ['progress-message', 'span', 'progress-message', 'Preparing...', false],
      ['progress-percent', 'span', 'progress-percent', '0%', false],
      ['progress-fill', 'div', 'progress-fill', '', false],
      ['sheet-overlay', 'div', 'bottom-sheet-overlay', '', false],
      ['bottom-sheet', 'div', 'bottom-sheet', null, false],
      ['label-path', 'label', 'sheet-label', 'Install Location', false],
      ['install-path', 'input', 'input-text', '', false],
      ['btn-browse', 'button', 'btn-icon', '', false],
      ['label-modules', 'label', 'sheet-label', 'Game Modules', false],
      ['hint-modules', 'p', 'sheet-hint', 'You can add more later.', false],
      ['module-list', 'div', 'module-list', '', false],
      ['label-options', 'label', 'sheet-label', 'Options', false],
      ['chk-desktop', 'input', '', '', false],
      ['label-desktop', 'span', '', 'Desktop Shortcut', false],
      ['chk-startmenu', 'input', '', '', false],
      ['label-startmenu', 'span', '', 'Start Menu Shortcut', false],
      ['btn-install', 'button', 'btn-install', 'Install', false],
      ['btn-install-text', 'span', '', 'Install', false],
      ['uninstall-sheet', 'div', 'bottom-sheet', null, false],
      ['uninstall-title', 'h3', 'uninstall-heading', 'Uninstall Tovrane', false],
      ['uninstall-desc', 'p', 'uninstall-desc', 'This will completely remove Tovrane, including all data, settings, and registry entries.', false],
      ['uninstall-info', 'div', 'uninstall-info', '', false],
      ['chk-keep-settings', 'input', '', '', false],
      ['label-keep-settings', 'span', '', 'Keep configuration files', false],
      ['hint-keep-settings', 'p', 'sheet-hint', 'Preserves settings.json, instance configs and other configuration files for future reinstallation.', false],
      ['btn-cancel', 'button', 'btn-secondary-full', 'Cancel', false],
      ['btn-cancel-text', 'span', '', 'Cancel', false],
      ['btn-uninstall', 'button', 'btn-danger-full', 'Uninstall', false],
      ['btn-uninstall-text', 'span', '', 'Uninstall', false],
      ['ctx-overlay', 'div', 'context-menu-overlay', '', false],
      ['ctx-menu', 'div', 'context-menu', 'Language Toggle Theme', false],
      ['ctx-lang', 'div', 'context-menu-item', 'Language', false],
      ['ctx-lang-text', 'span', '', 'Language', false],
      ['ctx-theme', 'div', 'context-menu-item', 'Toggle Theme', false],
      ['ctx-theme-text', 'span', '', 'Toggle Theme', false],
      ['lang-popup', 'div', 'lang-popup', null, false],
    ];
    for (const [id, tag, cls, text, shown] of table) {
      const el = doc.byId[id];
      assert.ok(el, `#${id} exists`);
      assert.equal(el.tag, tag, `#${id} tag`);
      if (!['svg'].includes(tag)) assert.equal(el.cls, cls, `#${id} classes`);
      if (text !== null) assert.equal(el.text.replace(/\s+/g, ' '), text, `#${id} text`);
      assert.equal(el.shown, shown, `#${id} shown`);
    }
    assert.deepEqual(Object.keys(doc.byId).sort(), table.map((r) => r[0]).sort(), 'no other ids');
    assert.deepEqual(doc.popup, [['en', 'English'], ['ko', '한국어'], ['ja', '日本語'], ['zh-CN', '简体中文'],
      ['zh-TW', '繁體中文'], ['es', 'Español'], ['pt-BR', 'Português (BR)'], ['ru', 'Русский'], ['de', 'Deutsch'],
      ['fr', 'Français']]);
    assert.deepEqual(doc.tooltips, ['Language', 'Toggle theme', 'Minimize', 'Close', 'Browse']);
    assert.deepEqual(doc.images, [['./title.png', 'Tovrane'], ['logo-en.png', 'Tovrane']]);
    assert.deepEqual(doc.checks, [true, true, false]);
    assert.equal(doc.path, '');
    assert.ok(doc.dragMarker);
    assert.ok(doc.scriptIsClassic);
    assert.equal(doc.title, 'Tovrane Installer');
    // The script shows the window first and then waits for the language.
    assert.deepEqual(await w.windowCalls(), ['show']);
    assert.deepEqual(await w.commands(), ['get_preferred_language']);
    assert.deepEqual(w.errors, []);
    await w.close();
  });

  test('before the script runs: theme "auto", both theme icons, a ring without state', async () => {
    const w = await openWizard({ script: false });
    const state = await w.eval(() => ({
      theme: document.body.getAttribute('data-theme'),
      sun: getComputedStyle(document.querySelector('.icon-sun')).display !== 'none',
      moon: getComputedStyle(document.querySelector('.icon-moon')).display !== 'none',
      ring: document.getElementById('glow-ring').className,
      status: document.getElementById('status-text').textContent,
      spin: getComputedStyle(document.querySelector('i.glow-ring')).animationDuration,
    }));
    assert.deepEqual(state, { theme: 'auto', sun: true, moon: true, ring: 'loading-logo-container',
      status: 'Welcome to Tovrane Installer', spin: '2.5s' });
    await w.close();
  });

  test('the title bar: its free middle reaches the bar, its buttons stay above an open sheet', async () => {
    const w = await openWizard();
    const hits = await w.eval(() => {
      document.getElementById('sheet-overlay').classList.add('visible');
      document.getElementById('bottom-sheet').classList.add('open');
      const at = (x, y) => document.elementFromPoint(x, y);
      const centre = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return at(r.x + r.width / 2, r.y + r.height / 2); };
      return {
        middle: at(375, 20).className,
        close: centre('btn-close').closest('button')?.id,
        lang: centre('btn-lang').closest('button')?.id,
        drag: getComputedStyle(document.querySelector('.title-bar')).getPropertyValue('-webkit-app-region') ||
          getComputedStyle(document.querySelector('.title-bar')).getPropertyValue('app-region'),
        noDrag: getComputedStyle(document.getElementById('btn-close')).getPropertyValue('app-region'),
      };
    });
    assert.equal(hits.middle, 'title-bar');
    assert.equal(hits.close, 'btn-close');
    assert.equal(hits.lang, 'btn-lang');
    assert.equal(hits.drag, 'drag');
    assert.equal(hits.noDrag, 'no-drag');
    await w.close();
  });

  test('a press on the text of an option row toggles its box', async () => {
    const w = await openWizard();
    await w.eval(() => {
      document.getElementById('sheet-overlay').classList.add('visible');
      document.getElementById('bottom-sheet').classList.add('open');
    });
    await w.settle(); // the sheet slides in
    await w.page.click('#label-desktop');
    assert.equal(await w.eval(() => document.getElementById('chk-desktop').checked), false);
    await w.page.click('#label-desktop');
    assert.equal(await w.eval(() => document.getElementById('chk-desktop').checked), true);
    await w.close();
  });
});

describe('texts', () => {
  test('every key in all ten languages, in one order, with the product name forms', async () => {
    const w = await openWizard();
    const table = await w.eval(() => Object.fromEntries(Object.entries(T).map(([k, v]) => [k, Object.entries(v)])));
    assert.deepEqual(Object.keys(table), LANGS);
    const enKeys = table.en.map(([k]) => k);
    assert.equal(enKeys.length, 59);
    for (const code of LANGS) {
      const keys = table[code].map(([k]) => k);
      const expected = code === 'en' || code === 'ko' ? enKeys : enKeys.filter((k) => k !== 'modulesUnavailable');
      assert.deepEqual(keys, expected, `${code} keys`);
      const name = { ko: '토브레인', ja: 'トヴレイン' }[code] || 'Tovrane';
      for (const [key, text] of table[code]) {
        assert.ok(text.length > 0, `${code}.${key} not empty`);
        assert.ok(!text.includes('\u2026'), `${code}.${key} has no ellipsis character`);
        if (['welcome', 'completeSub', 'btnLaunch', 'uninstallTitle', 'uninstallDesc', 'uninstallCompleteSub'].includes(key)) {
          assert.ok(text.includes(name), `${code}.${key} names ${name}`);
        }
        assert.equal((text.match(/\{\{\w+\}\}/g) || []).join(), key === 'uninstallPath' ? '{{path}}' : '', `${code}.${key} placeholders`);
      }
    }
    const welcome = Object.fromEntries(LANGS.map((c) => [c, table[c][0][1]]));
    assert.deepEqual(welcome, {
      en: 'Welcome to Tovrane Installer', ko: '토브레인 인스톨러에 오신 것을 환영합니다', ja: 'トヴレイン インストーラーへようこそ',
      'zh-CN': '欢迎使用 Tovrane 安装程序', 'zh-TW': '歡迎使用 Tovrane 安裝程式', es: 'Bienvenido al instalador de Tovrane',
      'pt-BR': 'Bem-vindo ao instalador do Tovrane', ru: 'Добро пожаловать в установщик Tovrane',
      de: 'Willkommen beim Tovrane Installationsprogramm', fr: "Bienvenue dans l'installateur de Tovrane",
    });
    await w.close();
  });

  test('tr: fallbacks and placeholders', async () => {
    const w = await openWizard();
    const results = await w.eval(() => {
      const at = (code, key, vars) => { const saved = lang; lang = code; try { return tr(key, vars); } finally { lang = saved; } };
      return [
        at('en', 'uninstallPath', { path: 'C:\\Games\\Tovrane' }),
        at('en', 'uninstallPath'),
        at('en', 'uninstallPath', { path: null }),
        at('en', 'uninstallPath', { path: '{{path}}' }),
        at('en', 'uninstallPath', { path: '<b>&amp;</b>' }),
        at('ko', 'uninstallPath', { path: 'D:\\x' }),
        at('ja', 'modulesUnavailable'),
        at('ko', 'modulesUnavailable'),
        at('en', 'noSuchKey'),
        at('xx', 'btnNext'),
        at('en', 'constructor'),
        at('en', 'uninstallPath', { toString: 'x', path: 7 }),
      ];
    });
    assert.deepEqual(results, [
      'Install location: C:\\Games\\Tovrane',
      'Install location: ',
      'Install location: ',
      'Install location: {{path}}',
      'Install location: <b>&amp;</b>',
      '설치 위치: D:\\x',
      'Could not load the game module list. You can add modules in the app after installing.',
      '게임 모듈 목록을 불러오지 못했습니다. 설치한 뒤 앱에서 모듈을 추가할 수 있습니다.',
      'noSuchKey',
      'Next',
      'constructor',
      'Install location: 7',
    ]);
    await w.close();
  });

  test('start-up language choice from the native answer', async () => {
    const cases = [
      ['pt_PT', 'pt-BR'], ['zh-HK', 'zh-CN'], ['zh-Hant', 'zh-CN'], ['ZH-tw', 'zh-TW'], ['  de  ', 'de'],
      ['ko-KR', 'ko'], ['it-IT', 'en'], ['en_US', 'en'], ['', 'en'], ['sr_Latn_RS', 'en'], ['pt_BR', 'pt-BR'],
      ['JA', 'ja'], ['fr-CA', 'fr'], ['russian', 'en'], [42, 'en'], [null, 'en'],
    ];
    const w = await openWizard();
    const got = await w.eval((list) => list.map(([answer]) => normalizeLanguage(answer)), cases);
    assert.deepEqual(got, cases.map(([, code]) => code));
    // The start-up itself: chosen language shown and sent back.
    await w.answer('get_preferred_language', 'ja_JP');
    const set = await w.answer('set_language');
    assert.deepEqual(set.args, { language: 'ja' });
    assert.equal(await w.text('#status-text'), 'トヴレイン インストーラーへようこそ');
    assert.equal(await w.text('#hint-keep-settings'), '再インストールに備えて、settings.json、インスタンス設定などの設定ファイルを保持します。');
    assert.equal(await w.eval(() => document.documentElement.lang), 'ja');
    await w.close();
  });

  test('start-up in English replaces the markup hint; a failed language call leaves English', async () => {
    const w = await openWizard();
    await w.fail('get_preferred_language', 'boom');
    await w.fail('set_language', 'nope');
    await w.until(() => document.getElementById('glow-ring').classList.contains('idle'));
    assert.equal(await w.text('#hint-keep-settings'),
      'Preserve settings.json, instance configs, and other configuration files for future reinstallation.');
    assert.equal(await w.eval(() => lang), 'en');
    await w.close();
  });

  test('language popup from the title bar: opens under the button, picks, sends, closes after the answer', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'en');
    await w.answer('set_language');
    await w.page.click('#btn-lang');
    const placed = await w.eval(() => {
      const b = document.getElementById('btn-lang').getBoundingClientRect();
      const p = document.getElementById('lang-popup');
      return { left: p.style.left, top: p.style.top, expectLeft: `${b.left}px`, expectTop: `${b.bottom + 4}px`,
        visible: p.classList.contains('visible'), active: [...document.querySelectorAll('.lang-popup-item.active')].map((e) => e.dataset.lang) };
    });
    assert.equal(placed.left, placed.expectLeft);
    assert.equal(placed.top, placed.expectTop);
    assert.ok(placed.visible);
    assert.deepEqual(placed.active, ['en']);

    await w.page.click('.lang-popup-item[data-lang="zh-TW"]');
    assert.equal(await w.eval(() => document.documentElement.lang), 'zh-TW');
    assert.equal(await w.text('#status-text'), '歡迎使用 Tovrane 安裝程式');
    assert.equal(await w.text('#btn-install-text'), '安裝');
    // Still open until the native side answers; a further pick is handled the same way.
    assert.ok(await w.eval(() => document.getElementById('lang-popup').classList.contains('visible')));
    await w.page.click('.lang-popup-item[data-lang="de"]');
    assert.equal(await w.text('#btn-next-text'), 'Weiter');
    const first = await w.fail('set_language', 'ignored');
    assert.deepEqual(first.args, { language: 'zh-TW' });
    const second = await w.answer('set_language');
    assert.deepEqual(second.args, { language: 'de' });
    await w.until(() => !document.getElementById('lang-popup').classList.contains('visible'), null, 'popup closed');

    // The title-bar button toggles the popup; an outside click closes it.
    await w.page.click('#btn-lang');
    assert.deepEqual(await w.eval(() => [...document.querySelectorAll('.lang-popup-item.active')].map((e) => e.dataset.lang)), ['de']);
    await w.page.click('#btn-lang');
    assert.equal(await w.eval(() => document.getElementById('lang-popup').classList.contains('visible')), false);
    await w.page.click('#btn-lang');
    await w.page.mouse.click(600, 300);
    assert.equal(await w.eval(() => document.getElementById('lang-popup').classList.contains('visible')), false);
    await w.close();
  });

  test('context menu: placement, language entry opens the popup centred, theme entry toggles', async () => {
    const w = await openWizard();
    await w.answer('get_preferred_language', 'en');
    await w.answer('set_language');
    await w.page.mouse.click(749, 519, { button: 'right' });
    const menu = await w.eval(() => {
      const m = document.getElementById('ctx-menu');
      return { left: m.style.left, top: m.style.top, visible: m.classList.contains('visible'),
        overlay: document.getElementById('ctx-overlay').classList.contains('visible') };
    });
    assert.deepEqual(menu, { left: `${750 - 170}px`, top: `${520 - 100}px`, visible: true, overlay: true });
    // A further secondary click moves it.
    await w.page.mouse.click(100, 120, { button: 'right' });
    assert.deepEqual(await w.eval(() => [document.getElementById('ctx-menu').style.left, document.getElementById('ctx-menu').style.top]), ['100px', '120px']);
    // A click on the overlay closes it and nothing else.
    await w.page.mouse.click(600, 300);
    assert.equal(await w.eval(() => document.getElementById('ctx-menu').classList.contains('visible')), false);

    await w.page.mouse.click(300, 300, { button: 'right' });
    await w.page.click('#ctx-lang');
    const popup = await w.eval(() => {
      const p = document.getElementById('lang-popup');
      const r = p.getBoundingClientRect();
      return { visible: p.classList.contains('visible'), menu: document.getElementById('ctx-menu').classList.contains('visible'),
        cx: r.left + r.width / 2, cy: r.top + r.height / 2 };
    });
    assert.ok(popup.visible, 'popup stays open after the click that opened it');
    assert.equal(popup.menu, false);
    assert.ok(Math.abs(popup.cx - 375) < 1 && Math.abs(popup.cy - 260) < 1, `centred: ${popup.cx},${popup.cy}`);
    await w.page.mouse.click(20, 300);
    assert.equal(await w.eval(() => document.getElementById('lang-popup').classList.contains('visible')), false);

    await w.page.mouse.click(300, 300, { button: 'right' });
    await w.page.click('#ctx-theme');
    assert.equal(await w.eval(() => document.body.dataset.theme), 'dark');
    await w.close();
  });
});

describe('look', () => {
  const px = (v) => Number.parseFloat(v);

  test('themes: background per theme, toggles, the system preference read once, icons and wordmark', async () => {
    for (const scheme of ['light', 'dark']) {
      const w = await openWizard({ colorScheme: scheme });
      const read = () => w.eval(() => ({
        theme: document.body.dataset.theme,
        bg: getComputedStyle(document.body).backgroundColor,
        sun: getComputedStyle(document.querySelector('.icon-sun')).display !== 'none',
        moon: getComputedStyle(document.querySelector('.icon-moon')).display !== 'none',
        wordmark: getComputedStyle(document.getElementById('logo-title-img')).filter,
        mask: getComputedStyle(document.querySelector('i.glow-mask')).backgroundColor,
      }));
      const light = { theme: 'light', bg: 'rgb(245, 246, 250)', sun: false, moon: true, wordmark: 'none', mask: 'rgb(245, 246, 250)' };
      const dark = { theme: 'dark', bg: 'rgb(24, 24, 28)', sun: true, moon: false, wordmark: 'brightness(0) invert(1)', mask: 'rgb(24, 24, 28)' };
      const [first, second] = scheme === 'light' ? [light, dark] : [dark, light];
      await w.settle(); // colour transitions
      assert.deepEqual(await read(), first);
      await w.page.click('#btn-theme');
      await w.settle();
      assert.deepEqual(await read(), second);
      await w.page.emulateMedia({ colorScheme: scheme === 'light' ? 'dark' : 'light' });
      await w.settle();
      assert.equal((await read()).theme, second.theme, 'a change of the system preference is not followed');
      await w.page.click('#btn-theme');
      await w.settle();
      assert.deepEqual(await read(), first);
      await w.close();
    }
  });

  test('ring sizes and its states', async () => {
    const w = await openWizard();
    const sizes = await w.eval(() => {
      const box = (sel) => { const el = document.querySelector(sel); return [el.offsetWidth, el.offsetHeight]; };
      return {
        container: box('#glow-ring'), ring: box('i.glow-ring'), mask: box('i.glow-mask'), logo: box('.loading-logo-img'),
        logoRadius: getComputedStyle(document.querySelector('.loading-logo-img')).borderRadius,
        blur: getComputedStyle(document.querySelector('i.glow-blur')).filter,
        wordmarkHeight: box('#logo-title-img')[1],
      };
    });
    assert.deepEqual(sizes.container, [210, 210]);
    assert.deepEqual(sizes.ring, [210, 210]);
    assert.deepEqual(sizes.mask, [202, 202]);
    assert.deepEqual(sizes.logo, [200, 200]);
    assert.equal(sizes.logoRadius, '50%');
    assert.equal(sizes.blur, 'blur(22px)');
    assert.equal(sizes.wordmarkHeight, 34);
    const states = [['idle', '6s', 'running'], ['spinning', '1s', 'running'], ['complete', '3s', 'running'], ['error', null, 'none']];
    for (const [state, period, kind] of states) {
      const got = await w.eval((s) => {
        document.getElementById('glow-ring').className = `loading-logo-container ${s}`;
        const cs = getComputedStyle(document.querySelector('i.glow-ring'));
        return { name: cs.animationName, duration: cs.animationDuration };
      }, state);
      if (kind === 'none') assert.equal(got.name, 'none', `${state} stops turning`);
      else assert.deepEqual(got, { name: 'glow-spin', duration: period }, state);
    }
    // The colours fade to the new state's values.
    await w.eval(() => { document.getElementById('glow-ring').className = 'loading-logo-container complete'; });
    await w.settle();
    assert.equal(await w.eval(() => getComputedStyle(document.querySelector('i.glow-ring')).getPropertyValue('--glow-c1').trim()), 'rgb(74, 222, 128)');
    await w.close();
  });

  test('a long progress message is cut with an ellipsis and keeps the percent label in view', async () => {
    const w = await openWizard();
    const got = await w.eval(() => {
      document.getElementById('progress-bar').style.display = '';
      const m = document.getElementById('progress-message');
      m.textContent = 'x '.repeat(400);
      document.getElementById('progress-percent').textContent = '100%';
      const p = document.getElementById('progress-percent').getBoundingClientRect();
      const cs = getComputedStyle(m);
      return { overflow: cs.textOverflow, nowrap: cs.whiteSpace, cut: m.scrollWidth > m.clientWidth,
        lines: Math.round(m.getBoundingClientRect().height / Number.parseFloat(getComputedStyle(m).lineHeight || 16)),
        percentRight: p.right, percentWidth: p.width, gap: p.left - m.getBoundingClientRect().right };
    });
    assert.equal(got.overflow, 'ellipsis');
    assert.equal(got.nowrap, 'nowrap');
    assert.ok(got.cut);
    assert.ok(got.percentRight <= 750 - 24 + 0.5 && got.percentWidth > 10, JSON.stringify(got));
    assert.ok(got.gap >= 12 - 0.5, 'at least 12 px between message and percent');
    await w.close();
  });

  test('sheets: closed below the window, open slides up to at most 70 % of the height, logo pushed up', async () => {
    const w = await openWizard();
    const closed = await w.eval(() => ['bottom-sheet', 'uninstall-sheet'].map((id) => document.getElementById(id).getBoundingClientRect().top));
    for (const top of closed) assert.ok(top >= 520, `closed sheet top ${top}`);
    await w.eval(() => {
      document.getElementById('sheet-overlay').classList.add('visible');
      document.getElementById('bottom-sheet').classList.add('open');
      document.getElementById('main-stage').classList.add('pushed-up');
    });
    await w.settle();
    const open = await w.eval(() => {
      const r = document.getElementById('bottom-sheet').getBoundingClientRect();
      const la = getComputedStyle(document.getElementById('logo-area'));
      return { left: r.left, right: r.right, bottom: r.bottom, height: r.height, opacity: la.opacity, transform: la.transform,
        overlay: getComputedStyle(document.getElementById('sheet-overlay')).backgroundColor };
    });
    assert.equal(open.left, 12);
    assert.equal(open.right, 750 - 12);
    assert.equal(open.bottom, 520);
    assert.ok(open.height <= 0.7 * 520 + 0.5, `height ${open.height}`);
    assert.equal(open.opacity, '0.6');
    assert.equal(open.transform, 'matrix(0.75, 0, 0, 0.75, 0, -55)');
    assert.equal(open.overlay, 'rgba(0, 0, 0, 0.3)');
    await w.close();
  });

  test('buttons and status lines of the main screens', async () => {
    const w = await openWizard();
    const got = await w.eval(() => {
      const r = document.getElementById('btn-next').getBoundingClientRect();
      const la = document.getElementById('logo-area');
      const st = document.getElementById('status-text');
      const before = [getComputedStyle(st).fontSize, getComputedStyle(st).fontWeight];
      la.className = 'logo-area state-installing';
      const installing = [getComputedStyle(st).fontSize, getComputedStyle(st).fontWeight];
      return { next: [r.width, r.height, 520 - r.bottom, r.left + r.width / 2], before, installing };
    });
    assert.deepEqual(got.next, [420, 44, 20, 375]);
    assert.deepEqual(got.before, ['14px', '400']);
    assert.deepEqual(got.installing, ['26px', '800']);
    await w.close();
  });
});
