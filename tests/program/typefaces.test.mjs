// The typeface list of the page, cut at start-up to the families the engine takes: the frame's
// text is set in the same faces as under the list the style sheet declares, with the families the
// engine passes over left out. The machine has the DejaVu faces only (and an emoji font); a
// profile's own font configuration stands in for a desktop that has more.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Program, makeProfile, removeProfile, waitFor } from './harness.mjs';

const fontConfig = (rules) => `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>${rules}</fontconfig>`;

// The list the style sheet declares (in its theme layer), the list the root ends up with, the list a sidebar entry is
// set in, and for text of the frame's sizes and weights whether it is as wide set in the
// declared list as in the page's own.
const READ = `
  let declared = '';
  const search = (rules) => {
    for (const rule of rules) {
      if (rule.style?.getPropertyValue('--font-sans')) declared = rule.style.getPropertyValue('--font-sans').trim();
      if (rule.cssRules) search(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) search(sheet.cssRules);
  const box = document.createElement('div');
  box.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
  document.body.append(box);
  const same = [];
  for (const [size, weight] of [[13, 600], [14, 700], [10, 400], [12, 600], [24, 800]]) {
    const width = (family) => {
      const s = document.createElement('span');
      s.style.cssText = 'font-size:' + size + 'px;font-weight:' + weight + ';font-family:' + family;
      s.textContent = 'Главная Серверы Velmorian 0.3.2 · 42 ms';
      box.append(s);
      return s.getBoundingClientRect().width;
    };
    same.push(width(declared) === width('var(--font-sans)'));
  }
  box.remove();
  return {
    declared,
    root: document.documentElement.style.getPropertyValue('--font-sans').trim(),
    sidebar: getComputedStyle(document.querySelector('nav a')).fontFamily,
    same,
  };`;

async function typefacesWith(rules) {
  const profile = makeProfile();
  if (rules) {
    mkdirSync(join(profile.env.XDG_CONFIG_HOME, 'fontconfig'), { recursive: true });
    writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'fontconfig', 'fonts.conf'), fontConfig(rules));
  }
  const dir = join(profile.env.XDG_CONFIG_HOME, 'io.velmorian.client');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ onboardingSeen: true }));
  const program = await Program.start({ profile });
  try {
    await waitFor('the sidebar', () => program.exec("return document.querySelector('nav a') !== null"), { timeout: 30000 });
    return await program.exec(READ);
  } finally {
    await program.stop();
    await removeProfile(profile.root);
  }
}

for (const [name, rules, expected] of [
  ['none of the named families: the generic alone', '', 'sans-serif'],
  ['a later family there: the list from it on',
    '<alias binding="strong"><family>Roboto</family><prefer><family>DejaVu Serif</family></prefer></alias>',
    'Roboto, Arial, sans-serif'],
  // As on a desktop whose interface typeface is installed: the system font's own binding is weak.
  ['the first family there: the list as declared',
    '<alias><family>system-ui</family><prefer><family>DejaVu Serif</family></prefer></alias>', null],
]) {
  test(name, async () => {
    const seen = await typefacesWith(rules);
    assert.equal(seen.declared, 'system-ui, Roboto, Arial, sans-serif');
    if (expected === null) assert.equal(seen.root, '');
    else assert.equal(seen.root, expected);
    assert.equal(seen.sidebar, expected ?? seen.declared);
    assert.deepEqual(seen.same, [true, true, true, true, true]);
  });
}
