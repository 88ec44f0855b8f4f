import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

afterEach(() => vi.restoreAllMocks());

const SUB = 'https://sub.example/s/abc';
const A = 'vless://u1@a.example:443#DE%20-%20Frankfurt';
const B = 'vless://u2@b.example:443#NL%20-%20Amsterdam';
const CONFIG = '{"outbounds": [], "route": {}}';

type Req = { url: string; headers: Record<string, string> };

// The HTTP facility answering the two downloads of the subscription address by their Accept.
async function withSubscription(
  list: { status?: number; body: string } | string,
  config: { status?: number; body: string } | string = CONFIG,
  extra = {},
) {
  const a = await freshApp(extra);
  const seen: Req[] = [];
  a.d.handle('plugin:http|fetch', (r) => {
    const headers = Object.fromEntries(r.headers as [string, string][]);
    seen.push({ url: r.url, headers });
    const isConfig = headers.Accept.startsWith('application/json');
    const answer = isConfig ? config : list;
    if (typeof answer === 'string' && answer.startsWith('transport:')) throw answer.slice(10);
    const { status = 200, body } = typeof answer === 'string' ? { body: answer } : answer;
    return { status, statusText: '', headers: [], body };
  });
  a.subscription.useSubscriptionStore.setState({ subscriptionUrl: SUB });
  a.device.setState({ deviceId: 'dev-1' });
  return { a, seen };
}

const settle = () => new Promise((r) => setTimeout(r, 20));

describe('server list downloads', () => {
  it('a subscription over the link bound says so and keeps the list that was there', async () => {
    const { MAX_SUBSCRIPTION_LINKS, TOO_MANY_LINKS, parseServerLink } =
      await import('../lib/servers');
    const body = Array.from(
      { length: MAX_SUBSCRIPTION_LINKS * 19 },
      (_, i) => `vless://u@h${i}.example:443#n${i}`,
    ).join('\n');
    const { a } = await withSubscription(body);
    const kept = [parseServerLink(A)!];
    a.servers.setState({ list: kept });
    await a.servers.getState().loadFromSubscription();
    expect(a.servers.getState()).toMatchObject({ loading: false, error: TOO_MANY_LINKS });
    expect(a.servers.getState().list).toEqual(kept);
  });

  it('sends the device headers, parses, keeps measured pings, caches and measures', async () => {
    const { a, seen } = await withSubscription(`${A}\n${B}\n`);
    a.d.handle('ping_servers', () => [{ host: 'a.example', ms: 33 }]);
    // A ping measured before the reload survives it.
    a.servers.setState({
      list: [{ ...(await import('../lib/servers')).parseServerLink(B)!, pingMs: 71 }],
    });
    await a.servers.getState().loadFromSubscription();

    expect(seen.map((r) => r.url)).toEqual([SUB, SUB]);
    expect(seen[0].headers).toEqual({
      Accept: 'text/plain, */*',
      'User-Agent': 'Velmorian/0.3.2',
      'x-hwid': 'dev-1',
      'x-device-os': 'linux',
      'x-ver-os': 'Debian 12',
      'x-device-model': 'Test',
    });
    expect(seen[1].headers).toEqual({
      Accept: 'application/json, text/plain, */*',
      'User-Agent': 'SFA/1.13.12 (Velmorian; sing-box)',
      'x-hwid': 'dev-1',
      'x-device-os': 'linux',
      'x-ver-os': 'Debian 12',
      'x-device-model': 'Test',
    });
    const cached = a.d.saved['settings.json'].cachedServers as any;
    expect(cached.list.map((e: any) => [e.host, e.pingMs])).toEqual([
      ['a.example', undefined],
      ['b.example', 71],
    ]);
    expect(cached.clientConfig).toBe(CONFIG);
    expect(typeof cached.ts).toBe('number');
    await settle();
    expect(a.d.callsOf('ping_servers')[0].args).toEqual({
      targets: [
        { host: 'a.example', port: 443 },
        { host: 'b.example', port: 443 },
      ],
    });
    expect(a.servers.getState().list.map((e) => e.pingMs)).toEqual([33, 71]);
    expect(a.servers.getState()).toMatchObject({
      loading: false,
      error: null,
      clientConfig: CONFIG,
    });
  });

  it('without a device description: the default user agent and no empty headers', async () => {
    const { a, seen } = await withSubscription(A, CONFIG, {
      errors: { get_device_meta: 'no meta' },
    });
    a.device.setState({ deviceId: null });
    await a.servers.getState().loadFromSubscription();
    expect(seen[0].headers).toEqual({
      Accept: 'text/plain, */*',
      'User-Agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36',
    });
    expect(a.servers.getState().list).toHaveLength(1);
  });

  it.each([
    [
      { status: 403, body: 'blocked' },
      'Лимит устройств исчерпан или устройство заблокировано. Удалите неиспользуемое устройство в Telegram-боте.',
    ],
    [{ status: 500, body: 'x'.repeat(300) }, 'x'.repeat(200)],
    [{ status: 502, body: '' }, 'HTTP 502'],
    ['transport:host not in the allow-list', 'host not in the allow-list'],
  ])('a failed download (%j) keeps the list and the cache and reports %j', async (answer, text) => {
    const { a } = await withSubscription(answer as any);
    const kept = (await import('../lib/servers')).parseServerLink(A)!;
    a.servers.setState({ list: [kept] });
    await a.servers.getState().loadFromSubscription();
    expect(a.servers.getState()).toMatchObject({ list: [kept], loading: false, error: text });
    expect(a.d.saved['settings.json']).toBeUndefined();
  });

  it('no address, and a document without usable links, empty the list', async () => {
    const { a } = await withSubscription('ss://nothing-usable\n');
    const kept = (await import('../lib/servers')).parseServerLink(A)!;
    a.servers.setState({ list: [kept] });
    await a.servers.getState().loadFromSubscription();
    expect(a.servers.getState()).toMatchObject({
      list: [],
      error: 'Подписка пуста. Проверьте лимит устройств в Telegram-боте.',
    });

    a.servers.setState({ list: [kept] });
    a.subscription.useSubscriptionStore.setState({ subscriptionUrl: null });
    await a.servers.getState().loadFromSubscription();
    expect(a.servers.getState()).toMatchObject({ list: [], error: 'Нет ссылки подписки' });
  });

  it.each([
    [{ status: 404, body: CONFIG }],
    ['{"outbounds": []}'],
    ['outbounds route'],
    ['transport:timed out'],
  ])('an unusable configuration (%j) keeps the previous one', async (config) => {
    const { a } = await withSubscription(A, config as any);
    a.servers.setState({ clientConfig: 'previous' });
    await a.servers.getState().loadFromSubscription();
    expect(a.servers.getState().clientConfig).toBe('previous');
    expect(a.servers.getState().list).toHaveLength(1);
  });
});

describe('latency, favourites and recents', () => {
  it('matches the reply by host: shared hosts share a ping, null and missing keep the old value, the later duplicate wins', async () => {
    const a = await freshApp();
    const { parseServerLink } = await import('../lib/servers');
    const list = [
      'vless://u@one.example:1#x',
      'vless://u@one.example:2#y',
      'vless://u@two.example#z',
      'vless://u@three.example#w',
    ].map((l) => parseServerLink(l)!);
    list[2].pingMs = 50;
    list[3].pingMs = 60;
    a.servers.setState({ list });
    a.d.handle('ping_servers', () => [
      { host: 'one.example', ms: 10 },
      { host: 'two.example', ms: null },
      { host: 'one.example', ms: 12 },
    ]);
    await a.servers.getState().pingAll();
    expect(a.servers.getState().list.map((e) => e.pingMs)).toEqual([12, 12, 50, 60]);
    expect(a.d.callsOf('ping_servers')[0].args.targets).toHaveLength(4);

    a.d.handle('ping_servers', () => {
      throw 'probe failed';
    });
    await a.servers.getState().pingAll();
    expect(a.servers.getState()).toMatchObject({ pinging: false });
    expect(a.servers.getState().list.map((e) => e.pingMs)).toEqual([12, 12, 50, 60]);
  });

  it('one measurement at a time, none for an empty list', async () => {
    const a = await freshApp({ holds: ['ping_servers'], replies: { ping_servers: [] } });
    await a.servers.getState().pingAll();
    expect(a.d.callsOf('ping_servers')).toHaveLength(0);
    a.servers.setState({
      list: [(await import('../lib/servers')).parseServerLink('vless://u@h.example')!],
    });
    const first = a.servers.getState().pingAll();
    await a.servers.getState().pingAll();
    expect(a.d.callsOf('ping_servers')).toHaveLength(1);
    a.d.release('ping_servers');
    await first;
    expect(a.servers.getState().pinging).toBe(false);
  });

  it('favourites toggle in marking order; recents move to the front and keep ten', async () => {
    const a = await freshApp();
    const s = () => a.servers.getState();
    await s().toggleFavorite('a');
    await s().toggleFavorite('b');
    await s().toggleFavorite('a');
    await s().toggleFavorite('c');
    expect(s().favorites).toEqual(['b', 'c']);
    for (const id of ['1', '2', '3']) await s().pushRecent(id);
    await s().pushRecent('1');
    expect(s().recents).toEqual(['1', '3', '2']);
    for (const id of ['4', '5', '6', '7', '8', '9', '10', '11']) await s().pushRecent(id);
    expect(s().recents).toEqual(['11', '10', '9', '8', '7', '6', '5', '4', '1', '3']);
    expect(a.d.saved['settings.json']).toMatchObject({
      favoriteServers: ['b', 'c'],
      recentServers: s().recents,
    });
  });

  it('hydrate reads the cache and the id lists; missing keys give empty values', async () => {
    const a = await freshApp({
      stores: {
        'settings.json': {
          favoriteServers: ['f'],
          cachedServers: { list: [{ id: 'x', host: 'x' }], ts: 1, clientConfig: 'cfg' },
        },
      },
    });
    await a.servers.getState().hydrate();
    expect(a.servers.getState()).toMatchObject({
      favorites: ['f'],
      recents: [],
      list: [{ id: 'x' }],
      clientConfig: 'cfg',
    });
    const b = await freshApp();
    await b.servers.getState().hydrate();
    expect(b.servers.getState()).toMatchObject({
      favorites: [],
      recents: [],
      list: [],
      clientConfig: null,
    });
  });
});
