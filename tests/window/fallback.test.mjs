// A page that never shows its window: the shell shows it after the fallback
// delay, so no invisible process is left behind. A page that fails to load
// is shown at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, Driver, waitFor, xWindows, xMapped } from './webdriver.mjs';

const exe = process.env.SHELL_WINDOW_APP;
const pages = path.join(path.dirname(new URL(import.meta.url).pathname), 'pages');

for (const [name, folder, start] of [['a page that does not show the window', pages, 'silent.html'],
  ['a page that fails to load', '/nonexistent-pages', 'index.html']]) {
  test(`${name}: the shell shows the window itself`, async () => {
    const title = `Fallback ${start}`;
    const app = await launch(exe, ['--pages', folder, '--start', start, '--title', title, '--fallback', '1']);
    try {
      await waitFor(() => xWindows(title).length > 0, { what: 'the window to exist', app });
      await waitFor(() => xWindows(title).some((w) => xMapped(w.id)), { what: 'the window to be shown', app });
    } finally {
      app.child.kill();
    }
  });
}

test('without a display the shell reports its error and exits with 101', async () => {
  const app = await launch(exe, ['--pages', pages], { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  const exit = await app.exited;
  assert.equal(exit.code, 101);
  assert.match(app.stderr, /cannot open the display/);
});

test('without the automation switch no WebDriver session can attach', async () => {
  const app = await launch(exe, ['--pages', pages]);
  try {
    await assert.rejects(Driver.attach(app, { timeout: 5000 }));
  } finally {
    app.child.kill();
  }
});
