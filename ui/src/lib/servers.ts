// The subscription's servers: reading share-link lists and links, names, latency bands,
// the fastest server and the country groups of the screens. Pure functions only.
import { countryName } from './countries';

export interface ServerEntry {
  id: string;
  host: string;
  port: number;
  uuid: string;
  rawUrl: string;
  label: string;
  country?: string;
  city?: string;
  flagEmoji: string;
  security: string;
  transport: string;
  sni?: string;
  flow?: string;
  fp?: string;
  protocol?: 'hysteria2';
  pingMs?: number;
}

export interface CountryGroup {
  code: string;
  name: string;
  servers: ServerEntry[];
  avgPing: number | null;
}

export interface ParsedName {
  country?: string;
  city?: string;
  shortLabel: string;
}

const VLESS = 'vless://';
const HY2 = 'hysteria2://';
const GLOBE = '🌐';

const FLAG_CODES = new Set(
  'DE NL GB UK US SG JP CA FR IT ES PL SE FI TR HK KR AU RU CH AT BE BG CZ EE IE LT LV RO SI SK UA'.split(
    ' ',
  ),
);

// English names, only for recognising a country written out in a server name.
const ENGLISH_NAMES: Record<string, string> = {
  germany: 'DE',
  netherlands: 'NL',
  'united kingdom': 'GB',
  'united states': 'US',
  singapore: 'SG',
  japan: 'JP',
  canada: 'CA',
  france: 'FR',
  italy: 'IT',
  spain: 'ES',
  poland: 'PL',
  sweden: 'SE',
  finland: 'FI',
  türkiye: 'TR',
  'hong kong': 'HK',
  'south korea': 'KR',
  australia: 'AU',
  russia: 'RU',
  switzerland: 'CH',
  austria: 'AT',
  belgium: 'BE',
  bulgaria: 'BG',
  czechia: 'CZ',
  estonia: 'EE',
  ireland: 'IE',
  lithuania: 'LT',
  latvia: 'LV',
  romania: 'RO',
  slovenia: 'SI',
  slovakia: 'SK',
  ukraine: 'UA',
};

const RI_BASE = 0x1f1e6;
const isRegional = (cp: number | undefined) => cp !== undefined && cp >= RI_BASE && cp <= 0x1f1ff;

export function flagEmoji(code: string | null | undefined): string {
  if (!code || !FLAG_CODES.has(code)) return GLOBE;
  const c = code === 'UK' ? 'GB' : code;
  return String.fromCodePoint(RI_BASE + c.charCodeAt(0) - 65, RI_BASE + c.charCodeAt(1) - 65);
}

const isKept = (s: string) => s.startsWith(VLESS) || s.startsWith(HY2);
const keptLines = (text: string) =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(isKept);

function decodeBase64(text: string): string | null {
  try {
    const bin = atob(text.replace(/\s+/g, ''));
    const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  } catch {
    return null;
  }
}

// A subscription document in any of its forms: JSON (an array, or {links: [...]}), plain lines,
// or Base64 of plain lines.
// The most links a subscription may hold. A document with more is refused whole (a list of tens
// of thousands of servers would take the page minutes to parse, measure and draw).
export const MAX_SUBSCRIPTION_LINKS = 2000;
export const TOO_MANY_LINKS = `Подписка слишком большая: в ней больше ${MAX_SUBSCRIPTION_LINKS} серверов.`;

// The kept links of a subscription document; throws TOO_MANY_LINKS past the bound.
export function parseSubscriptionBody(body: string): string[] {
  const links = subscriptionLinks(body);
  if (links.length > MAX_SUBSCRIPTION_LINKS) throw new Error(TOO_MANY_LINKS);
  return links;
}

function subscriptionLinks(body: string): string[] {
  const trimmed = body.trim();
  if (trimmed === '') return [];
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    let doc: unknown;
    try {
      doc = JSON.parse(trimmed);
    } catch {
      doc = undefined;
    }
    const arr = Array.isArray(doc)
      ? doc
      : doc && typeof doc === 'object' && Array.isArray((doc as { links?: unknown }).links)
        ? (doc as { links: unknown[] }).links
        : null;
    // Elements are kept as they stand: the link parser decides on the untrimmed text.
    if (arr) return arr.filter((e): e is string => typeof e === 'string' && isKept(e.trim()));
  }
  if (isKept(trimmed)) return keptLines(trimmed);
  const decoded = decodeBase64(trimmed);
  if (decoded !== null && (decoded.includes(VLESS) || decoded.includes(HY2)))
    return keptLines(decoded);
  return keptLines(trimmed);
}

const SEPARATORS = '[\\s\\-_:|.,]+';
const LEADING_CODE = new RegExp(`^([A-Z]{2})${SEPARATORS}(.+)$`, 's');
const TRAILING_CODE = new RegExp(`^(.+?)${SEPARATORS}([A-Z]{2})$`, 's');
const COUNTRY_CITY = /^([A-Za-zА-Яа-яЁё ]+?)\s*[,-]\s*(.+)$/s;
const PICTOGRAPHS = /[\p{Emoji_Presentation}\p{Extended_Pictographic}]/gu;

const englishCountry = (text: string) => ENGLISH_NAMES[text.trim().toLowerCase()];

// Country, city and a short label from a server's display name ("🇩🇪 Frankfurt", "DE - Frankfurt",
// "Frankfurt_DE", "Germany, Frankfurt", ...).
export function parseServerName(name: string): ParsedName {
  let code: string | undefined;
  let rest = name;
  const cps = Array.from(name);
  const first = cps[0]?.codePointAt(0);
  const second = cps[1]?.codePointAt(0);
  if (isRegional(first) && isRegional(second)) {
    code = String.fromCharCode(65 + first! - RI_BASE, 65 + second! - RI_BASE);
    rest = cps.slice(2).join('').trim();
  }

  let s = rest
    .replace(PICTOGRAPHS, '')
    .trim()
    .replace(/\s{2,}/g, ' ')
    .trim();

  const lead = LEADING_CODE.exec(s);
  if (lead) {
    code ??= lead[1];
    s = lead[2].trim();
  }
  if (code === undefined) {
    const trail = TRAILING_CODE.exec(s);
    if (trail) {
      code = trail[2];
      s = trail[1].trim();
    }
  }

  const split = COUNTRY_CITY.exec(s);
  if (split) {
    code ??= englishCountry(split[1]);
    const city = split[2].split(/[|·•]/)[0].trim();
    return withCode(code, city, s);
  }
  if (code === undefined) code = englishCountry(s);
  return withCode(code, s.trim() === '' ? undefined : s.trim(), s === '' ? name : s);
}

function withCode(
  code: string | undefined,
  city: string | undefined,
  shortLabel: string,
): ParsedName {
  const out: ParsedName = { shortLabel };
  if (code !== undefined) out.country = code;
  if (city !== undefined) out.city = city;
  return out;
}

// One share link as a server entry; nothing for a link that cannot be read.
export function parseServerLink(link: string): ServerEntry | null {
  const hy2 = link.startsWith(HY2);
  if (!hy2 && !link.startsWith(VLESS)) return null;
  try {
    const hash = link.indexOf('#');
    const name = hash < 0 ? '' : decodeURIComponent(link.slice(hash + 1));
    const url = new URL(hash < 0 ? link : link.slice(0, hash));
    const host = url.hostname;
    if (host === '') return null;
    const port = url.port === '' ? 443 : Number(url.port);
    const q = url.searchParams;
    const param = (k: string) => (q.has(k) ? q.get(k)! : undefined);
    const parsed = parseServerName(name);
    const entry: ServerEntry = {
      id: `${host}:${port}#${name || host}`,
      host,
      port,
      uuid: decodeURIComponent(url.username),
      rawUrl: link,
      label: parsed.shortLabel || name || host,
      flagEmoji: flagEmoji(parsed.country),
      security: hy2 ? 'tls' : (param('security') ?? 'reality'),
      transport: hy2 ? 'hysteria2' : (param('type') ?? 'tcp'),
    };
    if (parsed.country !== undefined) entry.country = parsed.country;
    if (parsed.city !== undefined) entry.city = parsed.city;
    const sni = hy2 ? (param('sni') ?? host) : param('sni');
    if (sni !== undefined) entry.sni = sni;
    if (!hy2) {
      const flow = param('flow');
      const fp = param('fp');
      if (flow !== undefined) entry.flow = flow;
      if (fp !== undefined) entry.fp = fp;
    } else {
      entry.protocol = 'hysteria2';
    }
    return entry;
  } catch {
    return null;
  }
}

const RUSSIAN_WORDS = ['росс', 'москв', 'moscow', 'russia', 'питер', 'санкт'];

export function isRussianServer(e: ServerEntry): boolean {
  if (e.country?.toUpperCase() === 'RU') return true;
  if (e.flagEmoji?.includes('🇷🇺')) return true;
  const text = `${e.label} ${e.city ?? ''}`.toLowerCase();
  return RUSSIAN_WORDS.some((w) => text.includes(w)) || /\bru\b/.test(text);
}

// The server a connect without a choice goes to: the lowest measured ping outside Russia
// (Russian servers only when there is nothing else), else the first such server.
export function pickFastest(list: ServerEntry[]): ServerEntry | null {
  const outside = list.filter((e) => !isRussianServer(e));
  const candidates = outside.length > 0 ? outside : list;
  let best: ServerEntry | null = null;
  for (const e of candidates) {
    if (typeof e.pingMs === 'number' && (best === null || e.pingMs < best.pingMs!)) best = e;
  }
  return best ?? candidates[0] ?? null;
}

export type PingBand = 'good' | 'mid' | 'bad' | 'unknown';

export function pingBand(ms: number | null | undefined): PingBand {
  if (typeof ms !== 'number') return 'unknown';
  return ms < 50 ? 'good' : ms < 100 ? 'mid' : 'bad';
}

export const BAND_COLORS: Record<PingBand, string> = {
  good: 'var(--accent)',
  mid: '#ffc107',
  bad: '#ff5252',
  unknown: 'var(--text-3)',
};

export const pingColor = (ms: number | null | undefined) => BAND_COLORS[pingBand(ms)];

export function connectionQuality(ms: number): { label: string; color: string } {
  if (ms < 80) return { label: 'Отличное', color: BAND_COLORS.good };
  if (ms < 150) return { label: 'Хорошее', color: BAND_COLORS.good };
  if (ms < 250) return { label: 'Среднее', color: BAND_COLORS.mid };
  return { label: 'Слабое', color: BAND_COLORS.bad };
}

// Unmeasured entries sort after measured ones; ties keep their order (the sort is stable).
export const byPing = (a: number | null | undefined, b: number | null | undefined) =>
  typeof a === 'number' ? (typeof b === 'number' ? a - b : -1) : typeof b === 'number' ? 1 : 0;

export function groupByCountry(entries: ServerEntry[]): CountryGroup[] {
  const groups = new Map<string, ServerEntry[]>();
  for (const e of entries) {
    const code = e.country ? e.country.toUpperCase() : '??';
    const g = groups.get(code);
    if (g) g.push(e);
    else groups.set(code, [e]);
  }
  const out: CountryGroup[] = [];
  for (const [code, servers] of groups) {
    const sorted = [...servers].sort((a, b) => byPing(a.pingMs, b.pingMs));
    const pings = sorted.map((s) => s.pingMs).filter((p): p is number => typeof p === 'number');
    const avgPing = pings.length
      ? Math.round(pings.reduce((a, b) => a + b, 0) / pings.length)
      : null;
    out.push({ code, name: countryName(code), servers: sorted, avgPing });
  }
  return out.sort((a, b) => byPing(a.avgPing, b.avgPing));
}

// What a screen search looks in: city, label, host, code and Russian country name, each
// lower-cased, kept apart by a character no search text holds.
export function searchText(e: ServerEntry): string {
  const fields = [
    e.city,
    e.label,
    e.host,
    e.country,
    e.country ? countryName(e.country) : undefined,
  ];
  return fields
    .filter((f): f is string => typeof f === 'string')
    .map((f) => f.toLowerCase())
    .join('\u0000');
}

export const searchQuery = (search: string) => search.trim().toLowerCase();

// Screen search: city, label, host, code or Russian country name containing the text.
export function matchesSearch(e: ServerEntry, search: string): boolean {
  const q = searchQuery(search);
  return q === '' || searchText(e).includes(q);
}
