// Split tunnelling's data: the application list's entries, the predefined ones, the letter tiles'
// colours and the text rules for what the user types.

export type SplitMode = 'off' | 'include' | 'exclude';
export const SPLIT_MODES: readonly SplitMode[] = ['off', 'include', 'exclude'];

export interface SplitApp {
  id: string;
  name: string;
  process: string;
  color: string;
  mark: string;
  icon?: string;
  enabled: boolean;
}

export const CUSTOM_PREFIX = 'custom-';
export const CUSTOM_APP_COLOR = '#3b3f47';

const builtin = (
  id: string,
  name: string,
  process: string,
  color: string,
  mark: string,
): SplitApp => ({
  id,
  name,
  process,
  color,
  mark,
  enabled: false,
});

export const builtinSplitApps: readonly SplitApp[] = [
  builtin('chrome', 'Google Chrome', 'chrome.exe', '#4285F4', 'C'),
  builtin('edge', 'Microsoft Edge', 'msedge.exe', '#0B7EC8', 'E'),
  builtin('firefox', 'Firefox', 'firefox.exe', '#FF7139', 'F'),
  builtin('telegram', 'Telegram', 'Telegram.exe', '#2AABEE', 'T'),
  builtin('whatsapp', 'WhatsApp', 'WhatsApp.exe', '#25D366', 'W'),
  builtin('discord', 'Discord', 'Discord.exe', '#5865F2', 'D'),
  builtin('steam', 'Steam', 'steam.exe', '#1B2838', 'S'),
  builtin('spotify', 'Spotify', 'Spotify.exe', '#1DB954', 'S'),
];

export const tilePalette = [
  '#4285F4',
  '#EA4335',
  '#34A853',
  '#FBBC05',
  '#8E24AA',
  '#00ACC1',
  '#F4511E',
  '#3949AB',
] as const;

// A 31-multiplier hash over UTF-16 code units, kept in unsigned 32 bits.
export function fallbackTileColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return tilePalette[h % tilePalette.length];
}

// The first character (a whole code point) upper-cased.
export const markOf = (name: string): string => (Array.from(name)[0] ?? '').toUpperCase();

export const customAppId = (process: string) => CUSTOM_PREFIX + process.toLowerCase();
export const isCustomApp = (app: Pick<SplitApp, 'id'>) => app.id.startsWith(CUSTOM_PREFIX);

// What the application field makes of the typed text: the display name drops a trailing ".exe",
// the process name gets one. The ending is recognised in any letter case both ways, so
// "Game.EXE" is the process "Game.EXE", not "Game.EXE.exe".
export function typedApp(text: string): { name: string; process: string } | null {
  const t = text.trim();
  if (t === '') return null;
  const hasExe = t.toLowerCase().endsWith('.exe');
  return { name: hasExe ? t.slice(0, -4) : t, process: hasExe ? t : `${t}.exe` };
}

export const normalizeDomain = (text: string) => text.trim().toLowerCase();

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

// One saved entry as the screen can show it, or null when it has no text `process` or no id.
// Fields the file holds in the wrong shape fall back to what an entry of that id would have.
function readSavedApp(v: unknown): SplitApp | null {
  if (!isRecord(v) || typeof v.process !== 'string' || typeof v.id !== 'string' || v.id === '')
    return null;
  const name = typeof v.name === 'string' && v.name !== '' ? v.name : v.process;
  const app: SplitApp = {
    id: v.id,
    name,
    process: v.process,
    color:
      typeof v.color === 'string' && HEX_COLOR.test(v.color) ? v.color : fallbackTileColor(v.id),
    mark: typeof v.mark === 'string' && v.mark !== '' ? v.mark : markOf(name),
    enabled: v.enabled === true,
  };
  if (typeof v.icon === 'string' && v.icon !== '') app.icon = v.icon;
  return app;
}

// The saved applications in their saved order (one entry per id), then every predefined entry
// the saved list does not hold.
export function mergeSavedApps(saved: unknown): SplitApp[] {
  const out: SplitApp[] = [];
  const ids = new Set<string>();
  for (const v of Array.isArray(saved) ? saved : []) {
    const app = readSavedApp(v);
    if (app && !ids.has(app.id)) {
      ids.add(app.id);
      out.push(app);
    }
  }
  for (const b of builtinSplitApps) if (!ids.has(b.id)) out.push({ ...b });
  return out;
}

export const readSplitMode = (v: unknown): SplitMode =>
  SPLIT_MODES.includes(v as SplitMode) ? (v as SplitMode) : 'off';

export const readDomainList = (v: unknown): string[] =>
  Array.isArray(v)
    ? [...new Set(v.filter((d): d is string => typeof d === 'string' && d !== ''))]
    : [];

// A picker row: an installed application as the picker lists it.
export interface PickerRow {
  name: string;
  id: string;
  path: string;
}

export function pickerRows(list: unknown): PickerRow[] {
  if (!Array.isArray(list)) throw new Error('list_installed_apps: not a list');
  return list.filter(isRecord).map((a) => ({
    name: typeof a.name === 'string' ? a.name : '',
    id: typeof a.exe === 'string' ? a.exe : '',
    path: typeof a.path === 'string' ? a.path : '',
  }));
}

export function visibleRows(rows: PickerRow[], query: string): PickerRow[] {
  const q = query.trim().toLowerCase();
  return rows.filter(
    (r) =>
      r.id !== '' &&
      r.name !== '' &&
      (q === '' || r.name.toLowerCase().includes(q) || r.id.toLowerCase().includes(q)),
  );
}
