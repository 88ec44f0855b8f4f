import { describe, expect, it } from 'vitest';
import { hexToHsl, hslToHex, pickerStart } from './color';

describe('colour conversions', () => {
  it.each([
    [0, 100, 50, '#ff0000'],
    [120, 100, 50, '#00ff00'],
    [240, 100, 50, '#0000ff'],
    [360, 100, 50, '#ff0000'],
    [300, 100, 50, '#ff00ff'],
    [0, 0, 100, '#ffffff'],
    [200, 0, 0, '#000000'],
    [171, 73, 55, '#38e0c7'],
    [30, 50, 25, '#604020'],
  ])('hslToHex(%i, %i, %i) = %s', (h, s, l, hex) => expect(hslToHex(h, s, l)).toBe(hex));

  it.each([
    ['#fff', { h: 0, s: 0, l: 100 }],
    ['#39e0c8', { h: 171, s: 73, l: 55 }],
    ['  #FF0000 ', { h: 0, s: 100, l: 50 }],
    ['#00f', { h: 240, s: 100, l: 50 }],
    // red largest with blue above green: the negative hue wraps round
    ['#ff00ff', { h: 300, s: 100, l: 50 }],
    ['#808080', { h: 0, s: 0, l: 50 }],
    ['#604020', { h: 30, s: 50, l: 25 }],
  ])('hexToHsl(%s)', (hex, hsl) => expect(hexToHsl(hex)).toEqual(hsl));

  it('the picker starts from a full six-digit colour only, else the default custom colour', () => {
    // Rounding to whole numbers shifts #39e0c8 by one in red and blue on the way back.
    const start = pickerStart('#39E0C8');
    expect(hslToHex(start.h, start.s, start.l)).toBe('#38e0c7');
    expect(pickerStart('#fff')).toEqual({ h: 171, s: 73, l: 55 });
    expect(pickerStart('#12345')).toEqual({ h: 171, s: 73, l: 55 });
    expect(pickerStart('#4DA8FF')).toEqual(hexToHsl('#4da8ff'));
  });
});
