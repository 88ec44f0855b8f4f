import { describe, expect, it } from 'vitest';
import {
  MAX_SUBSCRIPTION_LINKS,
  TOO_MANY_LINKS,
  connectionQuality,
  flagEmoji,
  groupByCountry,
  isRussianServer,
  matchesSearch,
  parseServerLink,
  parseServerName,
  parseSubscriptionBody,
  pickFastest,
  pingBand,
  type ServerEntry,
} from './servers';

const V1 = 'vless://u1@a.example:443?security=reality#DE%20-%20Frankfurt';
const V2 = 'vless://u2@b.example:8443#NL-2';
const V3 = 'vless://u3@c.example#Amsterdam';
const H1 = 'hysteria2://pw@h.example:4443?sni=s.example#Hy';

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

describe('parseSubscriptionBody', () => {
  it('a document with more links than a subscription may hold is refused, in every form', () => {
    const links = Array.from(
      { length: MAX_SUBSCRIPTION_LINKS + 1 },
      (_, i) => `vless://u@h${i}.example:443#n${i}`,
    );
    for (const body of [links.join('\n'), JSON.stringify(links), btoa(links.join('\n'))])
      expect(() => parseSubscriptionBody(body)).toThrow(TOO_MANY_LINKS);
    expect(parseSubscriptionBody(links.slice(1).join('\n'))).toHaveLength(MAX_SUBSCRIPTION_LINKS);
  });

  it.each([
    ['empty body', '  \n ', []],
    [
      'JSON array keeps text VLESS/Hysteria2 links only',
      JSON.stringify([V1, 42, 'trojan://x@y#z', 'hy2://p@h', H1]),
      [V1, H1],
    ],
    ['JSON {links} form', JSON.stringify({ links: [V2, null] }), [V2]],
    [
      'JSON element with leading blanks is kept untrimmed',
      JSON.stringify(['  ' + V1]),
      ['  ' + V1],
    ],
    [
      'plain lines, CRLF, trimmed, other schemes dropped',
      `${V1}\r\n  ${V2}  \nss://abc\n\n${H1}\n`,
      [V1, V2, H1],
    ],
    ['Base64 of lines with a comment', b64(`# servers\n${V1}\n${V2}\n${V3}\n`), [V1, V2, V3]],
    [
      'Base64 without padding and wrapped over lines',
      b64(`${V1}\n${V2}`)
        .replace(/=+$/, '')
        .replace(/(.{20})/g, '$1\n'),
      [V1, V2],
    ],
    ['Base64 of text without links is read as plain text', b64('hello world, nothing here'), []],
    ['JSON of another shape falls through to plain text', '{"servers": 1}', []],
    ['broken JSON starting with [ falls through to the lines', `[broken\n${V1}`, [V1]],
  ])('%s', (_name, body, want) => {
    expect(parseSubscriptionBody(body)).toEqual(want);
  });

  it('Base64 documents keep UTF-8 text in names', () => {
    const links = parseSubscriptionBody(b64(`vless://u@x.example#🇩🇪 Франкфурт`));
    expect(links).toEqual(['vless://u@x.example#🇩🇪 Франкфурт']);
  });
});

describe('parseServerName', () => {
  it.each([
    ['DE - Frankfurt', 'DE', 'Frankfurt', 'Frankfurt'],
    ['Frankfurt - DE', 'DE', 'Frankfurt', 'Frankfurt'],
    ['Frankfurt_DE', 'DE', 'Frankfurt', 'Frankfurt'],
    ['Germany, Frankfurt', 'DE', 'Frankfurt', 'Germany, Frankfurt'],
    ['Netherlands', 'NL', 'Netherlands', 'Netherlands'],
    ['Frankfurt-am-Main', undefined, 'am-Main', 'Frankfurt-am-Main'],
    ['Amsterdam', undefined, 'Amsterdam', 'Amsterdam'],
    ['🇩🇪 Frankfurt', 'DE', 'Frankfurt', 'Frankfurt'],
    // The flag wins over a leading code, whose letters are still cut off.
    ['🇳🇱 DE | Amsterdam', 'NL', 'Amsterdam', 'Amsterdam'],
    ['🚀  Fast   🔥 Tokyo', undefined, 'Fast Tokyo', 'Fast Tokyo'],
    [
      'Finland, Helsinki | 10 Gbit · premium',
      'FI',
      'Helsinki',
      'Finland, Helsinki | 10 Gbit · premium',
    ],
    ['united states - New York', 'US', 'New York', 'united states - New York'],
    ['🔥', undefined, undefined, '🔥'],
    ['', undefined, undefined, ''],
  ])('%j', (name, country, city, shortLabel) => {
    const got = parseServerName(name);
    expect(got).toEqual({
      shortLabel,
      ...(country ? { country } : {}),
      ...(city !== undefined ? { city } : {}),
    });
  });
});

describe('parseServerLink', () => {
  it('a bare VLESS link: port 443, reality over tcp, the host as label and id', () => {
    expect(parseServerLink('vless://id-1@bare.example')).toEqual({
      id: 'bare.example:443#bare.example',
      host: 'bare.example',
      port: 443,
      uuid: 'id-1',
      rawUrl: 'vless://id-1@bare.example',
      label: 'bare.example',
      flagEmoji: '🌐',
      security: 'reality',
      transport: 'tcp',
    });
  });

  it('reads the VLESS query, the flag name and the decoded user part', () => {
    const link =
      'vless://a%40b@srv.example:8443?type=ws&security=tls&sni=&flow=xtls-rprx-vision&fp=chrome#%F0%9F%87%A9%F0%9F%87%AA%20Berlin';
    expect(parseServerLink(link)).toEqual({
      id: 'srv.example:8443#🇩🇪 Berlin',
      host: 'srv.example',
      port: 8443,
      uuid: 'a@b',
      rawUrl: link,
      label: 'Berlin',
      country: 'DE',
      city: 'Berlin',
      flagEmoji: '🇩🇪',
      security: 'tls',
      transport: 'ws',
      // present but empty counts as present
      sni: '',
      flow: 'xtls-rprx-vision',
      fp: 'chrome',
    });
  });

  it('Hysteria2: tls, its own transport, sni falling back to the host, no VLESS fields', () => {
    expect(parseServerLink(H1)).toMatchObject({
      security: 'tls',
      transport: 'hysteria2',
      sni: 's.example',
      protocol: 'hysteria2',
      port: 4443,
    });
    const bare = parseServerLink('hysteria2://pw@h2.example?flow=x&fp=y#UK London')!;
    expect(bare).toMatchObject({ sni: 'h2.example', country: 'UK', flagEmoji: '🇬🇧' });
    expect(bare).not.toHaveProperty('flow');
    expect(bare).not.toHaveProperty('fp');
    expect(parseServerLink(V1)).not.toHaveProperty('protocol');
  });

  it.each([
    ['malformed escape in the name', 'vless://u@h.example#bad%E0%A4%A'],
    ['malformed escape in the user part', 'vless://u%ZZ%E0@h.example#x'],
    ['leading blanks', '  vless://u@h.example#x'],
    ['short Hysteria2 scheme', 'hy2://p@h.example#x'],
    ['another scheme', 'trojan://p@h.example#x'],
    ['no host', 'vless://#x'],
  ])('drops a link with %s', (_why, link) => {
    expect(parseServerLink(link)).toBeNull();
  });
});

const entry = (over: Partial<ServerEntry>): ServerEntry => ({
  id: over.host ?? 'x',
  host: 'x',
  port: 443,
  uuid: 'u',
  rawUrl: 'vless://u@x',
  label: 'x',
  flagEmoji: '🌐',
  security: 'reality',
  transport: 'tcp',
  ...over,
});

describe('isRussianServer and the fastest server', () => {
  it.each([
    [{ country: 'ru' }, true],
    [{ flagEmoji: '🇷🇺' }, true],
    [{ label: 'Москва-1' }, true],
    [{ label: 'x', city: 'Saint Petersburg (Питер)' }, true],
    [{ label: 'RU-2 fast' }, true],
    [{ label: 'node_ru' }, false],
    [{ label: 'Peru' }, false],
    [{ label: 'Frankfurt', country: 'DE' }, false],
  ])('%j -> %s', (over, want) => {
    expect(isRussianServer(entry(over))).toBe(want);
  });

  it('lowest ping outside Russia, earlier on a tie; the first candidate without pings; Russian only as last resort', () => {
    const ru = entry({ host: 'ru', country: 'RU', pingMs: 5 });
    const a = entry({ host: 'a', pingMs: 40 });
    const b = entry({ host: 'b', pingMs: 30 });
    const c = entry({ host: 'c', pingMs: 30 });
    const d = entry({ host: 'd' });
    expect(pickFastest([ru, a, b, c, d])?.host).toBe('b');
    expect(pickFastest([ru, entry({ host: 'p' }), entry({ host: 'q' })])?.host).toBe('p');
    expect(
      pickFastest([
        entry({ host: 'm1', label: 'Moscow' }),
        { ...ru, pingMs: 9 },
        entry({ host: 'm2', country: 'RU', pingMs: 3 }),
      ])?.host,
    ).toBe('m2');
    expect(pickFastest([])).toBeNull();
  });
});

describe('bands, quality and groups', () => {
  it('ping bands and connection quality at their edges', () => {
    expect([undefined, 0, 49, 50, 99, 100].map(pingBand)).toEqual([
      'unknown',
      'good',
      'good',
      'mid',
      'mid',
      'bad',
    ]);
    expect([79, 80, 149, 150, 249, 250].map((ms) => connectionQuality(ms).label)).toEqual([
      'Отличное',
      'Хорошее',
      'Хорошее',
      'Среднее',
      'Среднее',
      'Слабое',
    ]);
    expect(connectionQuality(250).color).toBe('#ff5252');
  });

  it('flag emoji table', () => {
    expect(['DE', 'UK', 'GB', 'UA', 'BR', undefined].map(flagEmoji)).toEqual([
      '🇩🇪',
      '🇬🇧',
      '🇬🇧',
      '🇺🇦',
      '🌐',
      '🌐',
    ]);
  });

  it('groups by country in first-seen order, sorts servers and groups by ping, unmeasured last', () => {
    const list = [
      entry({ host: 'x1' }),
      entry({ host: 'de1', country: 'DE', pingMs: 90 }),
      entry({ host: 'nl1', country: 'nl' }),
      entry({ host: 'de2', country: 'DE' }),
      entry({ host: 'de3', country: 'DE', pingMs: 31 }),
      entry({ host: 'fi1', country: 'FI', pingMs: 60 }),
      entry({ host: 'x2' }),
    ];
    const groups = groupByCountry(list);
    expect(groups.map((g) => [g.code, g.avgPing, g.servers.map((s) => s.host)])).toEqual([
      ['FI', 60, ['fi1']],
      ['DE', 61, ['de3', 'de1', 'de2']],
      ['??', null, ['x1', 'x2']],
      ['NL', null, ['nl1']],
    ]);
    expect(groups[1].name).toBe('Германия');
  });

  it('search finds a server by the Russian country name, city, host or code', () => {
    const e = entry({ host: 'fra.example', label: 'Frankfurt', city: 'Frankfurt', country: 'DE' });
    expect(['германия', '  FRANK ', 'fra.ex', 'de', ''].map((q) => matchesSearch(e, q))).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);
    expect(matchesSearch(e, 'нидерланды')).toBe(false);
  });
});
