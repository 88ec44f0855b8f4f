// Hue/saturation/lightness conversions for the custom-colour picker. Hue 0..360, saturation and
// lightness 0..100, all whole numbers.

export interface Hsl {
  h: number;
  s: number;
  l: number;
}

const hex2 = (n: number) => n.toString(16).padStart(2, '0');

export function hslToHex(h: number, s: number, l: number): string {
  const sf = s / 100;
  const lf = l / 100;
  const a = sf * Math.min(lf, 1 - lf);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    const v = lf - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return hex2(Math.round(v * 255));
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

export function hexToHsl(colour: string): Hsl {
  let hex = colour.replace('#', '').trim();
  if (hex.length === 3) hex = hex.replace(/./g, (c) => c + c);
  const r = parseInt(hex.slice(0, 2), 16) / 255;
  const g = parseInt(hex.slice(2, 4), 16) / 255;
  const b = parseInt(hex.slice(4, 6), 16) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d !== 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  h *= 60;
  if (h < 0) h += 360;
  const l = (max + min) / 2;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  return { h: Math.round(h), s: Math.round(s * 100), l: Math.round(l * 100) };
}

const FULL_HEX = /^#[0-9a-fA-F]{6}$/;
const PICKER_FALLBACK = '#39e0c8';

// The colour the picker starts from: the given one when it is a full six-digit colour.
export function pickerStart(colour: string): Hsl {
  return hexToHsl(FULL_HEX.test(colour) ? colour : PICKER_FALLBACK);
}
