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

// The program names each predefined entry stands for on Linux. The core matches an application
// by the file name of its running executable, letter case kept, so every packaging that names the
// file differently is listed; the first name is the one the screen shows.
const LINUX_PROGRAMS: Record<string, readonly string[]> = {
  // Google's package (/opt/google/chrome/chrome) and Debian's Chromium (/usr/lib/chromium/chromium).
  chrome: ['chrome', 'chromium'],
  // Microsoft's package (/opt/microsoft/msedge/msedge).
  edge: ['msedge'],
  // Mozilla's builds and tarball (firefox, firefox-bin) and Debian's ESR (firefox-esr).
  firefox: ['firefox', 'firefox-esr', 'firefox-bin'],
  // Debian's package (/usr/bin/telegram-desktop) and the official tarball (Telegram).
  telegram: ['telegram-desktop', 'Telegram'],
  // There is no official client; the packaged ones: WasIstLos (formerly whatsapp-for-linux),
  // WhatsDesk and Whatsie.
  whatsapp: ['wasistlos', 'whatsapp-for-linux', 'whatsdesk', 'whatsie'],
  // The official package (/usr/share/discord/Discord) and the lower-case name some repackage it as.
  discord: ['Discord', 'discord'],
  // The client itself and its web helper, which carries the store and the chat.
  steam: ['steam', 'steamwebhelper'],
  // The official package (/usr/share/spotify/spotify).
  spotify: ['spotify'],
};

const linuxBuiltin = (id: string, name: string, color: string, mark: string) =>
  builtin(id, name, LINUX_PROGRAMS[id][0], color, mark);

export const builtinSplitApps: readonly SplitApp[] = [
  linuxBuiltin('chrome', 'Google Chrome', '#4285F4', 'C'),
  linuxBuiltin('edge', 'Microsoft Edge', '#0B7EC8', 'E'),
  linuxBuiltin('firefox', 'Firefox', '#FF7139', 'F'),
  linuxBuiltin('telegram', 'Telegram', '#2AABEE', 'T'),
  linuxBuiltin('whatsapp', 'WhatsApp', '#25D366', 'W'),
  linuxBuiltin('discord', 'Discord', '#5865F2', 'D'),
  linuxBuiltin('steam', 'Steam', '#1B2838', 'S'),
  linuxBuiltin('spotify', 'Spotify', '#1DB954', 'S'),
];

const BUILTIN_IDS = new Set(builtinSplitApps.map((b) => b.id));

// Every process name an entry matches: a predefined entry's whole list, else its own process.
export const processNames = (app: Pick<SplitApp, 'id' | 'process'>): readonly string[] =>
  (BUILTIN_IDS.has(app.id) && LINUX_PROGRAMS[app.id]) || [app.process];

// Whether the entry matches this process name, ignoring letter case.
export const matchesProcess = (app: Pick<SplitApp, 'id' | 'process'>, process: string) =>
  processNames(app).some((p) => p.toLowerCase() === process.toLowerCase());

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

// A Windows program file name as the Linux program it stands for: without ".exe" in any case.
const withoutExe = (name: string) =>
  name.toLowerCase().endsWith('.exe') ? name.slice(0, -4) : name;

// What the application field makes of the typed text: a Linux program name is used as typed, and
// a ".exe" typed out of habit is dropped from both the display name and the process name.
export function typedApp(text: string): { name: string; process: string } | null {
  const t = withoutExe(text.trim());
  return t === '' ? null : { name: t, process: t };
}

export const normalizeDomain = (text: string) => text.trim().toLowerCase();

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

// One saved entry as the screen can show it, or null when it has no text `process` or no id.
// Fields the file holds in the wrong shape fall back to what an entry of that id would have.
// Entries saved with Windows names still match: a predefined one takes its Linux program name,
// a custom one drops ".exe"; the id stays, since routing profiles name entries by it.
function readSavedApp(v: unknown): SplitApp | null {
  if (!isRecord(v) || typeof v.process !== 'string' || typeof v.id !== 'string' || v.id === '')
    return null;
  const process = BUILTIN_IDS.has(v.id) ? LINUX_PROGRAMS[v.id][0] : withoutExe(v.process);
  const name = typeof v.name === 'string' && v.name !== '' ? v.name : process;
  const app: SplitApp = {
    id: v.id,
    name,
    process,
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
