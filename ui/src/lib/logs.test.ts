import { describe, expect, it } from 'vitest';
import {
  digestLog,
  friendlyError,
  SESSION_NOT_KEPT,
  supportReportText,
  type LogEntry,
  type ReportInputs,
} from './logs';

const entries = (...lines: string[]): LogEntry[] => lines.map((line, id) => ({ id, line }));
const eventsOf = (...lines: string[]) =>
  digestLog(entries(...lines)).events.map(({ level, text }) => [level, text]);
const SB = (level: string, message: string) =>
  `[sing-box] +0300 2026-12-15 22:31:07 ${level} ${message}`;

describe('digest of engine lines', () => {
  it.each([
    [
      '[vpn] connect server=Germany Frankfurt proto=hysteria2',
      'info',
      'Подключение к серверу «Germany» · Hysteria2',
    ],
    [
      '[vpn] connect server=NL-Amsterdam proto=vless',
      'info',
      'Подключение к серверу «NL-Amsterdam» · VLESS',
    ],
    ['[vpn] connect server=Riga proto=trojan', 'info', 'Подключение к серверу «Riga» · trojan'],
    ['[vpn] connect server=Riga', 'info', 'Подключение к серверу «Riga»'],
    ['[vpn] connect proto=vless', 'info', 'Подключение к серверу «?» · VLESS'],
    // A word that happens to name an object member is still just a word.
    ['[vpn] connect server=X proto=constructor', 'info', 'Подключение к серверу «X» · constructor'],
    ['[vpn] connected', 'success', 'Подключено'],
    ['[vpn] split=include', 'info', 'Раздельный туннель: через VPN только выбранные приложения'],
    ['[vpn] split= exclude ', 'info', 'Раздельный туннель: через VPN всё, кроме выбранных'],
    ['[vpn] split=domains', 'info', 'Раздельный туннель включён'],
    [
      '[vpn] config-source=subscription',
      'info',
      'Конфигурация: правила из подписки (обход RU-сайтов)',
    ],
    ['[vpn] config-source=link', 'info', 'Конфигурация: по выбранному серверу'],
    [
      '[vpn] ERROR: dial tcp 1.2.3.4:443: i/o timeout',
      'error',
      'Таймаут — сервер не отвечает, попробуйте другой сервер',
    ],
    ['[vpn] ERROR: Сетевой адаптер занят', 'error', 'Ошибка: Сетевой адаптер занят'],
    [
      '[client-config] откат на ссылку: нет outbound с тегом proxy',
      'warn',
      'Конфиг из подписки не подошёл — переключился на выбранный сервер',
    ],
    [SESSION_NOT_KEPT, 'warn', 'Вход не сохранится после выхода: защищённое хранилище недоступно'],
  ])('%s', (line, level, text) => {
    expect(eventsOf(line)).toEqual([[level, text]]);
  });

  it.each([
    '[vpn] connected ', // not exactly "connected"
    '[vpn] connect: server=Some("x") hysteria2=false client_config=0 sub_url=-', // the diagnostic form
    '[vpn] disconnected',
    '[client-config] взят из фронтенда (1200 байт)',
    // Engine lines are never read as core lines, even when they look like one.
    '[vpn] +0300 2026-12-15 22:31:07 ERROR connection refused',
  ])('%s gives nothing', (line) => {
    expect(digestLog(entries(line))).toEqual({
      events: [],
      stats: { proxy: 0, direct: 0, dns: 0, blocked: 0 },
      errorCount: 0,
    });
  });
});

describe('digest of core lines', () => {
  it.each([
    [SB('INFO', 'sing-box started (0.41s)'), 'success', 'Движок VPN запущен'],
    [
      SB('INFO', '[3954115107 0ms] inbound/tun[tun-in]: started at velmorian-tun'),
      'success',
      'Сетевой туннель поднят',
    ],
    [SB('INFO', 'network: updated default interface eth0, index 2'), 'info', 'Активная сеть: eth0'],
    [SB('INFO', 'network: updated default interface'), 'info', 'Активная сеть: определена'],
    [
      SB('ERROR', '[812 2.1s] outbound/vless[proxy]: TLS handshake: context deadline exceeded'),
      'error',
      'Таймаут — сервер не отвечает, попробуйте другой сервер',
    ],
    [
      SB('FATAL', 'start service: configure tun interface: operation not permitted'),
      'error',
      'Недостаточно прав — выдайте ядру право CAP_NET_ADMIN: sudo setcap cap_net_admin,cap_net_bind_service=eip <путь к sing-box>',
    ],
    [
      SB('WARN', '[77 0ms] inbound/tun[tun-in]: process not found'),
      'warn',
      'inbound/tun[tun-in]: process not found',
    ],
    [
      '[xray] +0000 2026-12-15 22:31:07 ERROR dial tcp 10.0.0.1:443: connect: connection refused',
      'error',
      'Сервер отклонил подключение',
    ],
  ])('%s', (line, level, text) => {
    expect(eventsOf(line)).toEqual([[level, text]]);
  });

  it('counts routed connections and DNS exchanges; an error still wins over the counters', () => {
    const d = digestLog(
      entries(
        SB('INFO', '[1795 12ms] outbound/vless[proxy]: outbound connection to www.example.com:443'),
        SB('INFO', '[1796 3ms] outbound/vless[proxy]: outbound packet connection to 8.8.8.8:53'),
        SB('INFO', '[1797 0ms] outbound/direct[direct]: outbound connection to 10.0.0.1:80'),
        // WARN with a counted form: counted, no event.
        SB('WARN', '[1798 0ms] outbound/direct[direct]: outbound connection to 10.0.0.2:80'),
        SB('INFO', '[1799 0ms] outbound/block[block]: blocked connection to 1.1.1.1:6881'),
        SB('DEBUG', '[1800 1ms] dns: exchanged A example.com. 300 IN A 93.184.216.34'),
        SB('ERROR', '[1801 0ms] outbound/vless[proxy]: connection refused'),
        // "connection" with no outbound tag falls through to the later rows.
        SB('INFO', '[1802 0ms] inbound/tun[tun-in]: inbound connection to 1.1.1.1:443'),
        SB('WARN', '[1803 0ms] inbound/tun[tun-in]: inbound connection closed early'),
      ),
    );
    expect(d.stats).toEqual({ proxy: 2, direct: 2, dns: 1, blocked: 1 });
    expect(d.events.map((e) => [e.id, e.level, e.text])).toEqual([
      [6, 'error', 'Сервер отклонил подключение'],
      [8, 'warn', 'inbound/tun[tun-in]: inbound connection closed early'],
    ]);
    expect(d.errorCount).toBe(1);
  });

  it.each([
    [
      'no time-zone token',
      '[sing-box] 2026-12-15 22:31:07 INFO [123 0ms] inbound/tun[tun-in]: started at velmorian-tun',
    ],
    ['unknown level', SB('NOTICE', 'sing-box started')],
    ['xray in its own format', '[xray] 2026/12/15 22:31:07 [Warning] core: Xray 1.8.24 started'],
    ['another program', '[tun2socks] +0300 2026-12-15 22:31:07 ERROR connection refused'],
    ['untagged', 'ERROR: something'],
  ])('%s: nothing', (_name, line) => {
    expect(digestLog(entries(line)).events).toEqual([]);
  });
});

describe('repeated events', () => {
  const err = '[vpn] ERROR: dial tcp: lookup vpn.example: no such host';
  it('the same event twice in a row counts once; with another between it counts twice', () => {
    const twice = digestLog(entries(err, err));
    expect(twice.events).toHaveLength(1);
    expect(twice.errorCount).toBe(1);

    const apart = digestLog(entries(err, '[vpn] connected', err));
    expect(apart.events.map((e) => e.level)).toEqual(['error', 'success', 'error']);
    expect(apart.errorCount).toBe(2);
  });

  it('lines that add nothing do not break a run; a different level does', () => {
    expect(
      eventsOf(err, '[vpn] disconnected', SB('INFO', 'dns: exchanged A x.'), err),
    ).toHaveLength(1);
    expect(eventsOf(SB('WARN', 'same text'), SB('ERROR', 'same text'))).toEqual([
      ['warn', 'same text'],
      ['error', 'Ошибка: same text'],
    ]);
  });
});

describe('friendlyError', () => {
  it.each([
    [
      'open \\\\.\\pipe: Access is denied.',
      'Недостаточно прав — выдайте ядру право CAP_NET_ADMIN: sudo setcap cap_net_admin,cap_net_bind_service=eip <путь к sing-box>',
    ],
    [
      'requires Administrator rights',
      'Недостаточно прав — выдайте ядру право CAP_NET_ADMIN: sudo setcap cap_net_admin,cap_net_bind_service=eip <путь к sing-box>',
    ],
    [
      'remote error: tls: handshake timeout',
      'Таймаут — сервер не отвечает, попробуйте другой сервер',
    ],
    ['read: I/O TIMEOUT', 'Таймаут — сервер не отвечает, попробуйте другой сервер'],
    ['dial tcp 1.2.3.4:443: connect: connection refused', 'Сервер отклонил подключение'],
    [
      'lookup vpn.example on 127.0.0.53:53: server misbehaving',
      'Не удалось определить адрес сервера (DNS)',
    ],
    ['dial tcp: no such host', 'Не удалось определить адрес сервера (DNS)'],
    ['remote error: tls: bad certificate', 'Ошибка защищённого соединения с сервером (TLS)'],
    ['initialize outbound[2]: missing tags', 'Ошибка конфигурации: пустая группа серверов'],
    [
      'configure tun interface: Cannot create TUN adapter',
      'Не удалось создать сетевой адаптер (TUN). Закройте другой VPN и повторите',
    ],
    [
      'wintun: device busy',
      'Не удалось создать сетевой адаптер (TUN). Закройте другой VPN и повторите',
    ],
    // "lookup" only with its blank after it.
    ['lookups disabled', 'Ошибка: lookups disabled'],
    [
      '  Не удалось запустить sing-box: файл не найден \n',
      'Ошибка: Не удалось запустить sing-box: файл не найден',
    ],
  ])('%s', (text, sentence) => {
    expect(friendlyError(text)).toBe(sentence);
  });

  it('cuts an unknown text longer than 160 code units to 157 and an ellipsis', () => {
    const long = 'x'.repeat(200);
    expect(friendlyError(long)).toBe(`Ошибка: ${'x'.repeat(157)}…`);
    expect(friendlyError(` ${'y'.repeat(160)} `)).toBe(`Ошибка: ${'y'.repeat(160)}`);
    expect(friendlyError('z'.repeat(161))).toBe(`Ошибка: ${'z'.repeat(157)}…`);
  });
});

describe('support report', () => {
  const base: ReportInputs = {
    entries: entries(
      '[vpn] connect server=Frankfurt proto=vless',
      SB('INFO', '[1 0ms] outbound/vless[proxy]: outbound connection to a.example:443'),
      SB('INFO', '[2 0ms] outbound/block[block]: blocked connection to b.example:6881'),
      '[vpn] ERROR: connection refused',
    ),
    now: new Date(2026, 11, 15, 22, 31, 7),
    version: '0.3.2',
    platform: 'Windows',
    phase: 'connected',
    server: null,
    split: { mode: 'off', enabledApps: 0 },
  };

  it('puts the summary lines, an empty line, the marker and then every raw line', () => {
    expect(supportReportText(base).split('\n')).toEqual([
      'Velmorian — отчёт для поддержки',
      `Дата: ${base.now.toLocaleString()}`,
      'Версия: 0.3.2',
      'Платформа: Windows',
      'Статус: подключено',
      'Сервер: —',
      'Раздельный туннель: выключен',
      'Активность: через VPN 1, напрямую 0, DNS 0, блокировок 1',
      'Ошибок: 1',
      '',
      '==== ЛОГИ ====',
      ...base.entries.map((e) => e.line),
    ]);
  });

  const line = (prefix: string, input: Partial<ReportInputs>) =>
    supportReportText({ ...base, ...input })
      .split('\n')
      .find((l) => l.startsWith(prefix));

  it.each<[string, Partial<ReportInputs>, string]>([
    ['Статус: ', { phase: 'connecting' }, 'Статус: подключение'],
    ['Статус: ', { phase: 'disconnected' }, 'Статус: отключено'],
    ['Статус: ', { phase: 'error' }, 'Статус: ошибка'],
    ['Статус: ', { phase: 'reconnecting' }, 'Статус: reconnecting'],
    [
      'Сервер: ',
      { server: { label: 'Frankfurt #2', country: 'DE', city: 'Frankfurt' } },
      'Сервер: Frankfurt #2',
    ],
    [
      'Сервер: ',
      { server: { label: '', country: 'DE', city: 'Frankfurt' } },
      'Сервер: Германия — Frankfurt',
    ],
    ['Сервер: ', { server: { label: '', country: 'NL' } }, 'Сервер: Нидерланды'],
    [
      'Сервер: ',
      { server: { label: '', country: null, city: 'Somewhere' } },
      'Сервер: Другое — Somewhere',
    ],
    [
      'Раздельный туннель: ',
      { split: { mode: 'exclude', enabledApps: 3 } },
      'Раздельный туннель: кроме выбранных (3 прил.)',
    ],
    [
      'Раздельный туннель: ',
      { split: { mode: 'include', enabledApps: 0 } },
      'Раздельный туннель: только выбранные (0 прил.)',
    ],
  ])('%s%o', (prefix, input, want) => {
    expect(line(prefix, input)).toBe(want);
  });

  it('with no entries ends at the marker and a line feed', () => {
    expect(supportReportText({ ...base, entries: [] }).endsWith('==== ЛОГИ ====\n')).toBe(true);
  });
});
