// The program on a Wayland session, a headless weston of the test's own: it starts and paints
// there, and a second launch brings its window back whether it was hidden or minimised. What
// counts as shown is what the compositor shows (its scene graph and its own screenshot), not
// what the program believes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, waitFor } from './harness.mjs';

let program;
before(async () => { program = await Program.start({ wayland: true }); });
after(async () => { await program?.stop(); });

// The program's window when the compositor shows it with the page painted in it: over most of
// the window's rectangle the page's dark background, under light text; not an empty window of
// one colour, and not the desktop.
async function shownAndPainted() {
  const windows = (await program.shownOnWayland()).filter((w) => w.title === 'Velmorian');
  if (windows.length !== 1 || !windows[0].rect) return null;
  const { x0, y0, x1, y1 } = windows[0].rect;
  const shot = await program.screenshotOfWayland();
  let dark = 0, light = 0, all = 0;
  for (let y = Math.max(y0, 0); y < Math.min(y1, shot.height); y++) {
    for (let x = Math.max(x0, 0); x < Math.min(x1, shot.width); x++) {
      const at = (y * shot.width + x) * shot.channels;
      const [r, g, b] = shot.pixels.subarray(at, at + 3);
      all++;
      if (Math.max(r, g, b) < 40) dark++;
      if (Math.min(r, g, b) > 180) light++;
    }
  }
  return dark > all / 2 && light > all / 1000 ? { ...windows[0], dark, light, all } : null;
}

test('the window opens on the compositor and the page paints in it', async () => {
  const shown = await waitFor('the painted window on the compositor', shownAndPainted);
  // The 1120×720 page, with the shadow's margins around it.
  const { x0, y0, x1, y1 } = shown.rect;
  assert.ok(x1 - x0 >= 1120 && x1 - x0 <= 1120 + 64 && y1 - y0 >= 720 && y1 - y0 <= 720 + 64,
    JSON.stringify(shown.rect));
  assert.deepEqual(await program.exec('return [innerWidth, innerHeight, document.visibilityState]'),
    [1120, 720, 'visible']);
  // A fresh profile opens on the first-start screen, which fits this window without scrolling.
  const scroll = await waitFor('the first-start screen', () => program.exec(
    `const el = document.querySelector('[data-testid="onboarding"]');
     return el && [el.scrollWidth - el.clientWidth, el.scrollHeight - el.clientHeight];`));
  assert.deepEqual(scroll, [0, 0]);
});

const away = [
  { how: 'closed (hidden)', command: 'plugin:window|close' },
  { how: 'minimised', command: 'plugin:window|minimize' },
];
for (const { how, command } of away) {
  test(`a second launch shows the window again after it was ${how}`, async () => {
    await waitFor('the painted window on the compositor', shownAndPainted);
    assert.equal((await program.invoke(command, {})).ok, true);
    await waitFor('the compositor to stop showing the window', async () =>
      (await program.shownOnWayland()).every((w) => w.title !== 'Velmorian'));
    assert.equal(await program.launchAgain(), 0);
    await waitFor('the compositor to show the painted window again', shownAndPainted);
  });
}
