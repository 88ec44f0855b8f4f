// Routing profiles: named snapshots of the split-tunnelling choice and the two bypass switches.
import { readDomainList, SPLIT_MODES, type SplitMode } from './split';

export interface RoutingChoices {
  mode: SplitMode;
  appIds: string[];
  domains: string[];
  bypassRu: boolean;
  bittorrentBypass: boolean;
}

export interface RoutingProfile extends RoutingChoices {
  id: string;
  name: string;
  emoji: string;
  builtin: boolean;
}

export const CUSTOM_PROFILE_PREFIX = 'custom-';
export const CUSTOM_PROFILE_EMOJI = '⭐';

export const messengerDomains: readonly string[] = [
  // video service
  'youtube.com',
  'youtu.be',
  'googlevideo.com',
  'ytimg.com',
  'ggpht.com',
  // Telegram
  'telegram.org',
  't.me',
  'telegram.me',
  'telesco.pe',
  'cdn-telegram.org',
  // WhatsApp
  'whatsapp.com',
  'whatsapp.net',
  'wa.me',
  // Discord
  'discord.com',
  'discord.gg',
  'discordapp.com',
  'discordapp.net',
  'discord.media',
];

export const builtinProfiles: readonly RoutingProfile[] = [
  {
    id: 'messengers',
    name: 'Мессенджеры и YouTube',
    emoji: '💬',
    builtin: true,
    mode: 'include',
    appIds: ['telegram', 'whatsapp', 'discord'],
    domains: [...messengerDomains],
    bypassRu: true,
    bittorrentBypass: true,
  },
];

export const sameMembers = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && b.every((x) => a.includes(x));

export const profileMatches = (p: RoutingChoices, c: RoutingChoices) =>
  p.mode === c.mode &&
  p.bypassRu === c.bypassRu &&
  p.bittorrentBypass === c.bittorrentBypass &&
  sameMembers(p.appIds, c.appIds) &&
  sameMembers(p.domains, c.domains);

export function isModifiedBuiltin(p: RoutingProfile): boolean {
  const def = builtinProfiles.find((b) => b.id === p.id);
  return !!def && !profileMatches(p, def);
}

const isBuiltinId = (id: string) => builtinProfiles.some((b) => b.id === id);

// What the file keeps: the user's profiles and a predefined one only once it differs from its
// definition.
export const storedProfiles = (profiles: readonly RoutingProfile[]) =>
  profiles.filter((p) => !isBuiltinId(p.id) || isModifiedBuiltin(p));

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const flag = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const ids = (v: unknown, fallback: readonly string[]) =>
  Array.isArray(v)
    ? [...new Set(v.filter((x): x is string => typeof x === 'string'))]
    : [...fallback];

// The stored choices of one entry; a field in the wrong shape takes the fallback's value.
function readChoices(v: Record<string, unknown>, fallback: RoutingChoices): RoutingChoices {
  return {
    mode: SPLIT_MODES.includes(v.mode as SplitMode) ? (v.mode as SplitMode) : fallback.mode,
    appIds: ids(v.appIds, fallback.appIds),
    domains: Array.isArray(v.domains) ? readDomainList(v.domains) : [...fallback.domains],
    bypassRu: flag(v.bypassRu, fallback.bypassRu),
    bittorrentBypass: flag(v.bittorrentBypass, fallback.bittorrentBypass),
  };
}

const EMPTY_CHOICES: RoutingChoices = {
  mode: 'off',
  appIds: [],
  domains: [],
  bypassRu: true,
  bittorrentBypass: true,
};

// The predefined profiles (each replaced by its stored contents, keeping its own name and badge),
// then the user's stored profiles in their order. Entries without a text id or name are dropped,
// and an id counts once.
export function mergeStoredProfiles(stored: unknown): RoutingProfile[] {
  const entries = (Array.isArray(stored) ? stored : []).filter(
    (v): v is Record<string, unknown> => isRecord(v) && typeof v.id === 'string' && v.id !== '',
  );
  const byId = new Map<string, Record<string, unknown>>();
  for (const e of entries) if (!byId.has(e.id as string)) byId.set(e.id as string, e);

  const builtins = builtinProfiles.map((def) => {
    const s = byId.get(def.id);
    return {
      ...def,
      ...(s ? readChoices(s, def) : { appIds: [...def.appIds], domains: [...def.domains] }),
      builtin: true,
    };
  });
  const own: RoutingProfile[] = [];
  for (const [id, s] of byId) {
    if (isBuiltinId(id) || typeof s.name !== 'string' || s.name.trim() === '') continue;
    own.push({
      id,
      name: s.name,
      emoji: typeof s.emoji === 'string' && s.emoji !== '' ? s.emoji : CUSTOM_PROFILE_EMOJI,
      builtin: false,
      ...readChoices(s, EMPTY_CHOICES),
    });
  }
  return [...builtins, ...own];
}

// "custom-" and the creation time; a second profile saved within the same millisecond takes the
// next free number, so ids stay unique.
export function newProfileId(now: number, taken: readonly RoutingProfile[]): string {
  let t = now;
  while (taken.some((p) => p.id === CUSTOM_PROFILE_PREFIX + t)) t++;
  return CUSTOM_PROFILE_PREFIX + t;
}
