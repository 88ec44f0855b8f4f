// Reading the back end's log lines: the short Russian digest of the lines that matter, the
// connection counters and the plain-text report for support. Pure functions only.
import { countryName } from './countries';

export interface LogEntry {
  id: number;
  line: string;
}

export type LogLevel = 'success' | 'info' | 'warn' | 'error';

export interface LogEvent {
  id: number;
  level: LogLevel;
  text: string;
}

export interface LogStats {
  proxy: number;
  direct: number;
  dns: number;
  blocked: number;
}

export interface LogDigest {
  events: LogEvent[];
  stats: LogStats;
  errorCount: number;
}

const MAX_ERROR_TEXT = 160;

// The interface's own note when the session token cannot be stored (no keyring service).
export const SESSION_NOT_KEPT =
  '[session] protected storage is unavailable; the session is kept in memory for this run and fetched again at the next start';
const SESSION_NOT_KEPT_TEXT = 'Вход не сохранится после выхода: защищённое хранилище недоступно';

// First row with a hit wins, so a TLS handshake time-out reads as a time-out.
const FRIENDLY_ERRORS: [string[], string][] = [
  [
    ['operation not permitted', 'access is denied', 'administrator'],
    'Недостаточно прав — выдайте ядру право CAP_NET_ADMIN: sudo setcap cap_net_admin,cap_net_bind_service=eip <путь к sing-box>',
  ],
  [
    ['deadline exceeded', 'timeout', 'i/o timeout'],
    'Таймаут — сервер не отвечает, попробуйте другой сервер',
  ],
  [['connection refused'], 'Сервер отклонил подключение'],
  [['no such host', 'lookup '], 'Не удалось определить адрес сервера (DNS)'],
  [['handshake', 'tls'], 'Ошибка защищённого соединения с сервером (TLS)'],
  [['missing tags'], 'Ошибка конфигурации: пустая группа серверов'],
  [
    ['wintun', 'tun adapter', 'create tun'],
    'Не удалось создать сетевой адаптер (TUN). Закройте другой VPN и повторите',
  ],
];

export function friendlyError(text: string): string {
  const lower = text.toLowerCase();
  for (const [needles, sentence] of FRIENDLY_ERRORS) {
    if (needles.some((n) => lower.includes(n))) return sentence;
  }
  const trimmed = text.trim();
  return `Ошибка: ${trimmed.length > MAX_ERROR_TEXT ? `${trimmed.slice(0, MAX_ERROR_TEXT - 3)}…` : trimmed}`;
}

const TAG = /^\[[^\]]+\]\s*/;
const CORE_LINE =
  /^\[(?:sing-box|xray)\]\s+\S+\s+[\d-]+\s+[\d:]+\s+(INFO|WARN|ERROR|FATAL|DEBUG|TRACE)\s+(.*)$/;
// The core's connection id and duration ("[123 0ms] ") in front of the message.
const CONNECTION_PREFIX = /^\[[^\]]*\]\s*/;
const DEFAULT_INTERFACE = 'network: updated default interface';

const PROTOCOL_NAMES = new Map([
  ['hysteria2', 'Hysteria2'],
  ['vless', 'VLESS'],
]);

type Add = (level: LogLevel, text: string) => void;

function connectText(rest: string): string {
  const server = /server=(\S+)/.exec(rest)?.[1] ?? '?';
  const proto = /proto=(\w+)/.exec(rest)?.[1];
  const name = proto === undefined ? '' : (PROTOCOL_NAMES.get(proto) ?? proto);
  return `Подключение к серверу «${server}»${name ? ` · ${name}` : ''}`;
}

function readEngineLine(line: string, add: Add): void {
  const r = line.replace(TAG, '');
  if (r.startsWith('connect ')) add('info', connectText(r));
  else if (r === 'connected') add('success', 'Подключено');
  else if (r.startsWith('split=')) {
    const mode = r.slice('split='.length).trim();
    add(
      'info',
      mode === 'include'
        ? 'Раздельный туннель: через VPN только выбранные приложения'
        : mode === 'exclude'
          ? 'Раздельный туннель: через VPN всё, кроме выбранных'
          : 'Раздельный туннель включён',
    );
  } else if (r.startsWith('config-source=')) {
    const source = r.slice('config-source='.length).trim();
    add(
      'info',
      source === 'subscription'
        ? 'Конфигурация: правила из подписки (обход RU-сайтов)'
        : 'Конфигурация: по выбранному серверу',
    );
  } else if (r.startsWith('ERROR:')) add('error', friendlyError(r.slice('ERROR:'.length).trim()));
  else if (r.startsWith('откат на ссылку'))
    add('warn', 'Конфиг из подписки не подошёл — переключился на выбранный сервер');
}

function readCoreLine(line: string, add: Add, stats: LogStats): void {
  const match = CORE_LINE.exec(line);
  if (!match) return;
  const level = match[1];
  const m = match[2].replace(CONNECTION_PREFIX, '');
  const connection = m.includes('connection');
  if (level === 'FATAL' || level === 'ERROR') add('error', friendlyError(m));
  else if (m.startsWith('sing-box started')) add('success', 'Движок VPN запущен');
  else if (m.includes('inbound/tun') && m.includes('started at'))
    add('success', 'Сетевой туннель поднят');
  else if (m.startsWith(DEFAULT_INTERFACE)) {
    const network = m.slice(DEFAULT_INTERFACE.length).split(',')[0].trim();
    add('info', `Активная сеть: ${network || 'определена'}`);
  } else if (connection && m.includes('[proxy]')) stats.proxy++;
  else if (connection && m.includes('[direct]')) stats.direct++;
  else if (connection && m.includes('[block]')) stats.blocked++;
  else if (m.startsWith('dns: exchanged')) stats.dns++;
  else if (level === 'WARN') add('warn', m);
}

export function digestLog(entries: readonly LogEntry[]): LogDigest {
  const events: LogEvent[] = [];
  const stats: LogStats = { proxy: 0, direct: 0, dns: 0, blocked: 0 };
  let errorCount = 0;
  for (const { id, line } of entries) {
    // A repeat of the event just before it (a core retrying, say) is shown once.
    const add: Add = (level, text) => {
      const last = events[events.length - 1];
      if (last && last.level === level && last.text === text) return;
      events.push({ id, level, text });
      if (level === 'error') errorCount++;
    };
    if (line === SESSION_NOT_KEPT) add('warn', SESSION_NOT_KEPT_TEXT);
    else if (line.startsWith('[vpn]') || line.startsWith('[client-config]'))
      readEngineLine(line, add);
    else readCoreLine(line, add, stats);
  }
  return { events, stats, errorCount };
}

// What the report needs from the rest of the interface, gathered by the caller.
export interface ReportInputs {
  entries: readonly LogEntry[];
  now: Date;
  version: string;
  platform: string;
  phase: string;
  server: { label?: string; country?: string | null; city?: string | null } | null;
  split: { mode: string; enabledApps: number };
}

const PHASE_WORDS = new Map([
  ['connected', 'подключено'],
  ['connecting', 'подключение'],
  ['disconnected', 'отключено'],
  ['error', 'ошибка'],
]);

function serverText(server: ReportInputs['server']): string {
  if (!server) return '—';
  if (server.label) return server.label;
  const country = countryName(server.country ?? null);
  return server.city ? `${country} — ${server.city}` : country;
}

function splitText({ mode, enabledApps }: ReportInputs['split']): string {
  if (mode === 'off') return 'выключен';
  return `${mode === 'include' ? 'только выбранные' : 'кроме выбранных'} (${enabledApps} прил.)`;
}

export function supportReportText(input: ReportInputs): string {
  const { stats, errorCount } = digestLog(input.entries);
  const head = [
    'Velmorian — отчёт для поддержки',
    `Дата: ${input.now.toLocaleString()}`,
    `Версия: ${input.version}`,
    `Платформа: ${input.platform}`,
    `Статус: ${PHASE_WORDS.get(input.phase) ?? input.phase}`,
    `Сервер: ${serverText(input.server)}`,
    `Раздельный туннель: ${splitText(input.split)}`,
    `Активность: через VPN ${stats.proxy}, напрямую ${stats.direct}, DNS ${stats.dns}, блокировок ${stats.blocked}`,
    `Ошибок: ${errorCount}`,
    '',
    '==== ЛОГИ ====',
  ];
  return `${head.join('\n')}\n${input.entries.map((e) => e.line).join('\n')}`;
}
