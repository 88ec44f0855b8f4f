// The page's typeface list, cut down before the first screen to the families the engine will
// actually use. The engine asks the font library for every family of a list, in order, until one
// is there, and asks again for every size and weight of text: with "system-ui, Roboto, Arial,
// sans-serif" on a machine that has none of the named three, each size and weight of the first
// screen cost four look-ups that came to nothing (Arial brings the engine's stand-in for it,
// Helvetica; some 1.5 ms each on a busy machine) before the default face was found. A family the engine does not take for one text takes it for
// none (the font library picks by family before weight), so leaving out the families ahead of
// the first one taken changes no glyph: the rest of the list stays, in order, for the characters
// that family lacks.

// The families of a CSS font-family list as written: a quoted name stays quoted and a keyword
// (system-ui, sans-serif) bare, since "system-ui" in quotes would name another family. The
// list's names hold no commas.
export const families = (list: string): string[] =>
  list
    .split(',')
    .map((f) => f.trim())
    .filter((f) => f !== '');

// `widthOf(list)`: the width of one probe text set in the font-family list `list`. A family is
// taken when the text set in it ahead of a fallback differs from the fallback alone, for two
// fallbacks that differ from each other (a family the engine passes over shows the fallback's
// face; one it takes shows its own, which cannot be both). Without two such fallbacks (no
// layout, as in a test document) nothing can be told apart and the list stays as it is. The
// last family, a generic one, is always there.
export function familiesTaken(list: string, widthOf: (list: string) => number): string {
  const all = families(list);
  const serif = widthOf('serif');
  const mono = widthOf('monospace');
  if (!(serif > 0 && mono > 0) || serif === mono) return list;
  for (let i = 0; i < all.length - 1; i++) {
    const f = all[i];
    if (widthOf(`${f}, serif`) !== serif || widthOf(`${f}, monospace`) !== mono)
      return i === 0 ? list : all.slice(i).join(', ');
  }
  return all[all.length - 1];
}

const PROBE = 'Velmorian Подключение 0123456789';

// Sets the root's `--font-sans` to the families of it the engine takes, measured in the page
// itself (one layout of a few hidden lines, before the first screen is rendered).
export function settleTypefaces(root: HTMLElement = document.documentElement): void {
  const list = getComputedStyle(root).getPropertyValue('--font-sans').trim();
  if (!list) return;
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  // A size of its own: text in the generic monospace alone at the default size is set smaller.
  box.style.cssText =
    'position:absolute;visibility:hidden;left:0;top:0;white-space:nowrap;font-size:16px';
  const lines = new Map<string, HTMLElement>();
  const line = (fonts: string) => {
    const span = document.createElement('span');
    span.style.fontFamily = fonts;
    span.style.display = 'block';
    span.style.width = 'max-content';
    span.textContent = PROBE;
    box.append(span);
    lines.set(fonts, span);
  };
  line('serif');
  line('monospace');
  for (const f of families(list).slice(0, -1))
    for (const fallback of ['serif', 'monospace']) line(`${f}, ${fallback}`);
  document.body.append(box);
  try {
    const taken = familiesTaken(
      list,
      (fonts) => lines.get(fonts)?.getBoundingClientRect().width ?? 0,
    );
    if (taken !== list) root.style.setProperty('--font-sans', taken);
  } finally {
    box.remove();
  }
}
