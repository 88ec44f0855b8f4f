// Colour themes: five presets supplied by the style sheet and one custom accent set inline.

export type ThemeId = 'green' | 'blue' | 'violet' | 'red' | 'mono' | 'custom';
export const THEME_IDS: readonly ThemeId[] = ['green', 'blue', 'violet', 'red', 'mono', 'custom'];
export const DEFAULT_THEME: ThemeId = 'green';
export const DEFAULT_CUSTOM_COLOR = '#39E0C8';

export interface PresetTheme {
  id: Exclude<ThemeId, 'custom'>;
  accent: string;
  accent2: string;
  label: string;
}

// In display order.
export const PRESET_THEMES: readonly PresetTheme[] = [
  { id: 'green', accent: '#A8FF3E', accent2: '#5EFF00', label: 'Зелёная' },
  { id: 'blue', accent: '#4DA8FF', accent2: '#0F7FFF', label: 'Синяя' },
  { id: 'violet', accent: '#B583FF', accent2: '#7A4DFF', label: 'Фиолет' },
  { id: 'red', accent: '#FF7766', accent2: '#FF3344', label: 'Красная' },
  { id: 'mono', accent: '#F5F5F5', accent2: '#C9C9C9', label: 'Моно' },
];

export const ACCENT_VARIABLES = [
  '--accent',
  '--accent-2',
  '--accent-glow',
  '--accent-dim',
  '--accent-ink',
] as const;
export type AccentVariables = Record<(typeof ACCENT_VARIABLES)[number], string>;

export function isThemeId(v: unknown): v is ThemeId {
  return typeof v === 'string' && (THEME_IDS as readonly string[]).includes(v);
}

const hex2 = (n: number) => n.toString(16).padStart(2, '0');
const clampByte = (n: number) => Math.min(255, Math.max(0, Math.round(n)));

function parseColor(colour: string): [number, number, number] {
  let s = colour.replace('#', '').trim();
  if (s.length === 3) s = s.replace(/./g, (c) => c + c);
  const n = /^[0-9a-fA-F]+$/.test(s) ? parseInt(s, 16) : 0;
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function accentVariables(colour: string): AccentVariables {
  const [r, g, b] = parseColor(colour);
  const [r2, g2, b2] = [r, g, b].map((c) => clampByte(c * 0.8));
  return {
    '--accent': `#${hex2(r)}${hex2(g)}${hex2(b)}`,
    '--accent-2': `#${hex2(r2)}${hex2(g2)}${hex2(b2)}`,
    '--accent-glow': `rgba(${r}, ${g}, ${b}, 0.45)`,
    '--accent-dim': `rgba(${r}, ${g}, ${b}, 0.15)`,
    '--accent-ink': 0.299 * r + 0.587 * g + 0.114 * b > 150 ? '#0a0a0a' : '#f5f5f5',
  };
}

function setInline(root: HTMLElement, vars: AccentVariables) {
  for (const name of ACCENT_VARIABLES) root.style.setProperty(name, vars[name]);
}

export function applyTheme(
  id: ThemeId,
  colour: string,
  root: HTMLElement = document.documentElement,
): void {
  for (const name of ACCENT_VARIABLES) root.style.removeProperty(name);
  if (id === 'custom') {
    root.removeAttribute('data-theme');
    setInline(root, accentVariables(colour));
  } else if (id === 'green') {
    root.removeAttribute('data-theme');
  } else {
    root.setAttribute('data-theme', id);
  }
}

// Shows a colour while the picker is dragged, without touching the store or settings.json.
export function previewAccent(colour: string, root: HTMLElement = document.documentElement): void {
  root.removeAttribute('data-theme');
  setInline(root, accentVariables(colour));
}

export function randomAccentColor(random: () => number = Math.random): string {
  const h = Math.floor(random() * 360);
  const s = 0.7 + 0.25 * random();
  const l = 0.55 + 0.12 * random();
  const a = s * Math.min(l, 1 - l);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return clampByte((l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))) * 255);
  };
  return `#${hex2(channel(0))}${hex2(channel(8))}${hex2(channel(4))}`;
}
