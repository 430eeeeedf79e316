// Saves review screenshots of the wizard's screens in both themes, in English, Korean and
// Japanese: node screenshots.mjs <output folder> (ctest passes build/<preset>/screenshots/wizard).
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { openWizard, shutdown } from './harness.mjs';
import { SCENES } from './scenes.mjs';

const out = path.resolve(process.argv[2] || process.env.TOVRANE_SCREENSHOT_DIR || 'screenshots');
mkdirSync(out, { recursive: true });

let count = 0;
async function shoot(language, colorScheme) {
  for (const [name, reach] of Object.entries(SCENES)) {
    const w = await openWizard({ colorScheme, clock: true });
    await reach(w, language);
    // Let transitions end; infinite animations (the ring) stand at their start.
    await w.page.clock.runFor(1000);
    await w.settle();
    const file = path.join(out, `${name}-${language}-${colorScheme}.png`);
    await w.page.screenshot({ path: file, animations: 'disabled' });
    if (w.errors.length) throw new Error(`${name}: page errors: ${w.errors.join('; ')}`);
    await w.close();
    count += 1;
  }
}

try {
  for (const language of ['en', 'ko', 'ja']) {
    for (const colorScheme of ['light', 'dark']) await shoot(language, colorScheme);
  }
} finally {
  await shutdown();
}
console.log(`${count} screenshots in ${out}`);
