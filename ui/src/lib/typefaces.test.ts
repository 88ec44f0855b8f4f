import { afterEach, describe, expect, it, vi } from 'vitest';
import { families, familiesTaken, settleTypefaces } from './typefaces';

const LIST = 'system-ui, Roboto, Arial, sans-serif';

// An engine with these faces (probe widths) that takes the named families of `present`: a list
// shows the face of its first family taken, a generic one always.
function engine(present: Record<string, number>) {
  const faces: Record<string, number> = {
    serif: 311,
    monospace: 256,
    'sans-serif': 304,
    ...present,
  };
  return (list: string) => faces[families(list).find((f) => f in faces)!];
}

describe('the families the engine takes', () => {
  it.each([
    ['none of the named ones: the generic alone', {}, 'sans-serif'],
    ['the first: the list as it is', { 'system-ui': 290 }, LIST],
    ['a later one: from it on', { Roboto: 298 }, 'Roboto, Arial, sans-serif'],
    [
      'two later ones: from the first of them on',
      { Arial: 300, Roboto: 298 },
      'Roboto, Arial, sans-serif',
    ],
    // A face that sets the probe as wide as one fallback does is told apart by the other.
    ['one as wide as the serif fallback', { Arial: 311 }, 'Arial, sans-serif'],
    ['one as wide as the monospace fallback', { Roboto: 256 }, 'Roboto, Arial, sans-serif'],
  ])('%s', (_, present, taken) => {
    expect(familiesTaken(LIST, engine(present))).toBe(taken);
  });

  it('keeps names as written: quotes, and keywords bare', () => {
    const list = 'system-ui, "Noto Sans", Cantarell, sans-serif';
    expect(familiesTaken(list, engine({ '"Noto Sans"': 301 }))).toBe(
      '"Noto Sans", Cantarell, sans-serif',
    );
  });

  it.each([
    ['no layout (every width 0)', () => 0],
    ['fallbacks that cannot be told apart', () => 300],
  ])('leaves the list as it is with %s', (_, widthOf) => {
    expect(familiesTaken(LIST, widthOf)).toBe(LIST);
  });
});

describe('settleTypefaces', () => {
  const root = document.documentElement;
  afterEach(() => {
    vi.restoreAllMocks();
    root.removeAttribute('style');
  });

  // jsdom lays nothing out: the probe's width comes from its font list, as the engine would set it.
  function measuredAs(present: Record<string, number>) {
    const widthOf = engine(present);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      return { width: widthOf(this.style.fontFamily) } as DOMRect;
    });
  }

  it('sets the root list to the families taken and leaves no probe behind', () => {
    root.style.setProperty('--font-sans', LIST);
    measuredAs({ Arial: 300 });
    const before = document.body.childElementCount;
    settleTypefaces(root);
    expect(root.style.getPropertyValue('--font-sans')).toBe('Arial, sans-serif');
    expect(document.body.childElementCount).toBe(before);
  });

  it('changes nothing when the first family is taken', () => {
    root.style.setProperty('--font-sans', LIST);
    measuredAs({ 'system-ui': 290 });
    settleTypefaces(root);
    expect(root.style.getPropertyValue('--font-sans')).toBe(LIST);
  });
});
