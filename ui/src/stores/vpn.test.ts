import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { parseServerLink } from '../lib/servers';
import { buildConnectPayload, DEFAULT_PREFS, isActive } from './vpn';

// Every attached store leaves window listeners behind; the next test must not hear them.
const detachers: (() => void)[] = [];
afterEach(() => {
  for (const d of detachers.splice(0)) d();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const DE = parseServerLink('vless://u1@de.example:443?type=ws#DE%20-%20Frankfurt')!;
const RU = parseServerLink('vless://u2@ru.example:443#RU%20-%20Moscow')!;
const NL = parseServerLink('vless://u3@nl.example:443#NL%20-%20Amsterdam')!;

const status = (phase: string, extra: Record<string, unknown> = {}) => ({
  phase,
  server_label: null,
  started_at_ms: null,
  error: null,
  ...extra,
});

describe('connect payload', () => {
  const src = { clientConfig: '{"c":1}', subUrl: 'https://sub.example/x', hwid: 'dev-1' };
  const split = {
    domains: ['a.example'],
    apps: [
      { process: 'game.exe', enabled: true },
      { process: 'off.exe', enabled: false },
    ],
  };

  it('keeps the key order and sends the split lists only when the mode is on', () => {
    const off = buildConnectPayload(DE, DEFAULT_PREFS, {
      ...src,
      split: { mode: 'off', ...split },
    });
    expect(Object.keys(off)).toEqual([
      'vless_url',
      'server_label',
      'routing',
      'client_config',
      'sub_url',
      'hwid',
    ]);
    expect(Object.keys(off.routing)).toEqual([
      'bypass_ru',
      'bittorrent_bypass',
      'kill_switch',
      'dns_mode',
      'dns_custom',
      'split_mode',
      'split_domains',
      'split_apps',
      'app_filter_external',
    ]);
    expect(off).toEqual({
      vless_url: DE.rawUrl,
      server_label: 'Frankfurt',
      routing: {
        bypass_ru: true,
        bittorrent_bypass: true,
        kill_switch: false,
        dns_mode: 'auto',
        dns_custom: '',
        split_mode: 'off',
        split_domains: [],
        split_apps: [],
        app_filter_external: false,
      },
      client_config: '{"c":1}',
      sub_url: 'https://sub.example/x',
      hwid: 'dev-1',
    });
    const prefs = {
      ...DEFAULT_PREFS,
      killswitch: true,
      bypassRu: false,
      dnsMode: 'custom' as const,
      dnsCustom: '9.9.9.9',
    };
    const on = buildConnectPayload(DE, prefs, { ...src, split: { mode: 'exclude', ...split } });
    expect(on.routing).toMatchObject({
      bypass_ru: false,
      kill_switch: true,
      dns_mode: 'custom',
      dns_custom: '9.9.9.9',
      split_mode: 'exclude',
      split_domains: ['a.example'],
      split_apps: ['game.exe'],
    });
  });
});

// The host answers a connect with the status of that request's own session.
const connectedReply = (args: Record<string, any>) =>
  status('connected', { server_label: args.payload.server_label, started_at_ms: 1 });

async function app(config: Parameters<typeof freshApp>[0] = {}) {
  const a = await freshApp({ replies: { vpn_disconnect: null }, ...config });
  if (!config.errors?.vpn_connect) a.d.handle('vpn_connect', connectedReply);
  a.subscription.useSubscriptionStore.setState({
    subscriptionUrl: 'https://sub.example/x',
    subscription: { active: true, plan: 'Pro', expire_at: null, source: 's' },
  });
  a.device.setState({ deviceId: 'dev-1' });
  const attach = a.vpn.getState().attach;
  a.vpn.setState({
    attach: async () => {
      const d = await attach();
      detachers.push(d);
      return d;
    },
  });
  return a;
}

describe('connect, disconnect and toggle', () => {
  it('connect goes to the fastest non-Russian server, sets connecting, and does not apply the reply', async () => {
    const a = await app();
    a.servers.setState({
      list: [RU, { ...NL, pingMs: 80 }, { ...DE, pingMs: 20 }],
      clientConfig: 'cfg',
    });
    await a.vpn.getState().connect();
    const sent = a.d.callsOf('vpn_connect');
    expect(sent).toHaveLength(1);
    expect(sent[0].args.payload).toMatchObject({
      vless_url: DE.rawUrl,
      client_config: 'cfg',
      sub_url: 'https://sub.example/x',
      hwid: 'dev-1',
    });
    expect(a.vpn.getState()).toMatchObject({ phase: 'connecting', error: null });
    expect(a.vpn.getState().currentServer?.host).toBe('de.example');
    expect(a.d.saved['settings.json']).toMatchObject({
      lastServerHost: 'de.example',
      recentServers: [DE.id],
    });

    a.d.emit('vpn://status', status('connected', { started_at_ms: 1000 }));
    expect(a.vpn.getState().phase).toBe('connecting'); // nothing attached yet: only events move it
    await a.vpn.getState().attach();
    a.d.emit('vpn://status', status('connected', { started_at_ms: 1000 }));
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', startedAt: 1000 });
  });

  it.each([
    ['its own session connected', true, (args: Record<string, any>) => connectedReply(args)],
    ['overtaken by a disconnect', false, () => status('disconnected')],
    [
      'overtaken by a later connect',
      false,
      () => status('connected', { server_label: 'Amsterdam' }),
    ],
    ['ending in an error', false, () => status('error', { error: 'TLS handshake timeout' })],
    ['without a status', false, () => null],
  ])(
    'a connect %s: recorded as the last and a recent server %s',
    async (_name, recorded, reply) => {
      const a = await app();
      a.d.handle('vpn_connect', reply);
      await a.vpn.getState().connect(DE);
      const saved = a.d.saved['settings.json'] ?? {};
      expect({ last: saved.lastServerHost, recents: saved.recentServers }).toEqual(
        recorded
          ? { last: 'de.example', recents: [DE.id] }
          : { last: undefined, recents: undefined },
      );
      // The reply is not applied: the phase follows the events.
      expect(a.vpn.getState().phase).toBe('connecting');
    },
  );

  it('no server at all: error without sending; a rejected connect shows its text', async () => {
    const a = await app();
    await a.vpn.getState().connect();
    expect(a.vpn.getState()).toMatchObject({ phase: 'error', error: 'Нет доступных серверов' });
    expect(a.d.callsOf('vpn_connect')).toEqual([]);

    const b = await app({ errors: { vpn_connect: 'Сетевой адаптер занят' } });
    await b.vpn.getState().connect(NL);
    expect(b.vpn.getState()).toMatchObject({
      phase: 'error',
      error: 'Сетевой адаптер занят',
      currentServer: NL,
    });
    expect(b.d.saved['settings.json']).toBeUndefined();
  });

  it('toggle: inactive subscription sends nothing; connecting or connected disconnects', async () => {
    const a = await app();
    a.servers.setState({ list: [DE] });
    a.subscription.useSubscriptionStore.setState({ subscription: null });
    await a.vpn.getState().toggle();
    expect(a.vpn.getState()).toMatchObject({ phase: 'disconnected', error: 'Подписка не активна' });
    expect(a.d.calls.filter((c) => c.cmd === 'vpn_connect' || c.cmd === 'vpn_disconnect')).toEqual(
      [],
    );

    a.subscription.useSubscriptionStore.setState({
      subscription: { active: true, plan: null, expire_at: null, source: 's' },
    });
    await a.vpn.getState().toggle();
    expect(a.d.callsOf('vpn_connect')).toHaveLength(1);
    // A tray toggle while connecting disconnects.
    await a.vpn.getState().attach();
    a.d.emit('tray://toggle-connect');
    await vi.waitFor(() => expect(a.d.callsOf('vpn_disconnect')).toHaveLength(1));
  });

  it('a rejected disconnect keeps the phase and shows the text', async () => {
    const a = await app({ errors: { vpn_disconnect: 'engine busy' } });
    a.vpn.setState({ phase: 'connected' });
    await a.vpn.getState().disconnect();
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', error: 'engine busy' });
  });
});

describe('hydrate', () => {
  it('takes the back end phase and start time, the saved preferences and the last server', async () => {
    const a = await app({
      stores: {
        'settings.json': {
          killswitch: true,
          autoReconnect: false,
          dnsMode: 'quad9',
          lastServerHost: 'nl.example',
        },
      },
      replies: { vpn_status: status('connected', { started_at_ms: 1767225600000 }) },
    });
    const traffic = { start: vi.fn(), stop: vi.fn() };
    (await import('./traffic')).useTrafficStore.setState(traffic);
    a.servers.setState({ list: [DE, NL] });
    await a.vpn.getState().hydrate();
    expect(a.vpn.getState()).toMatchObject({
      phase: 'connected',
      startedAt: 1767225600000,
      killswitch: true,
      autoReconnect: false,
      autoconnect: false,
      bypassRu: true,
      dnsMode: 'quad9',
      dnsCustom: '',
      currentServer: NL,
    });
    expect(traffic.start).toHaveBeenCalledTimes(1);
  });

  it('without a known last server: the fastest, else none; a failed read fails hydrate', async () => {
    const a = await app({ stores: { 'settings.json': { lastServerHost: 'gone.example' } } });
    a.servers.setState({ list: [RU, NL] });
    await a.vpn.getState().hydrate();
    expect(a.vpn.getState().currentServer).toEqual(NL);
    a.servers.setState({ list: [] });
    await a.vpn.getState().hydrate();
    expect(a.vpn.getState().currentServer).toBeNull();

    const b = await app({ errors: { vpn_status: 'no engine' } });
    await expect(b.vpn.getState().hydrate()).rejects.toBe('no engine');
  });
});

// A tunnel up to DE, with fake timers from here on. Event handlers run synchronously; the
// connect's own command replies need the timers advanced.
async function connected(prefs: Record<string, unknown> = {}) {
  const a = await app({ stores: { 'settings.json': prefs } });
  a.servers.setState({ list: [DE] });
  await a.vpn.getState().hydrate();
  await a.vpn.getState().attach();
  vi.useFakeTimers();
  a.vpn.getState().chooseServer(DE);
  a.d.emit('vpn://status', status('connected', { started_at_ms: 5 }));
  return a;
}

// The network stays down: every connect fails the way the host fails it, `ms` after it was
// sent, until `up()`. Times are counted from the start, to the nearest 100 ms (each of the
// double's replies takes a tick).
function networkDown(a: Awaited<ReturnType<typeof app>>, ms = 0) {
  const t0 = Date.now();
  const times: number[] = [];
  let down = true;
  a.d.handle('vpn_connect', (args) => {
    times.push(Math.round((Date.now() - t0) / 100) * 100);
    if (!down) return connectedReply(args);
    return new Promise((_resolve, reject) =>
      setTimeout(() => reject('dial tcp: connect: network is unreachable'), ms),
    );
  });
  return { times, up: () => (down = false) };
}

const online = () => window.dispatchEvent(new Event('online'));

describe('automatic reconnects', () => {
  const connects = (a: Awaited<ReturnType<typeof app>>) => a.d.callsOf('vpn_connect').length;
  // The double answers on a timer: let it run while an action is awaited.
  const settled = async <T>(p: Promise<T>) => {
    await vi.advanceTimersByTimeAsync(1);
    return p;
  };

  it.each([
    [{ autoReconnect: false, killswitch: true }, 'disconnected', 1],
    [{ autoReconnect: true }, 'error', 1],
    [{ autoReconnect: false, killswitch: false }, 'disconnected', 0],
  ])('with %j a drop to %s gives %i reconnect after 1500 ms', async (prefs, to, want) => {
    const a = await connected(prefs);
    a.d.emit('vpn://status', status(to));
    await vi.advanceTimersByTimeAsync(1499);
    expect(connects(a)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(connects(a)).toBe(want);
    // The automatic attempt's own events never start another one.
    a.d.emit('vpn://status', status('connecting'));
    a.d.emit('vpn://status', status('error', { error: 'x' }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(connects(a)).toBe(want);
  });

  const gaps = (times: number[]) => times.map((t, i) => t - (i === 0 ? 0 : times[i - 1]));

  it('keeps trying while the network is down: 1.5 s doubling to 30 s, the attempt shown, none after 10 minutes', async () => {
    const a = await connected();
    const net = networkDown(a);
    a.d.emit('vpn://status', status('error', { error: 'sing-box остановился' }));
    expect(a.vpn.getState().reconnectAttempt).toBe(1);
    await vi.advanceTimersByTimeAsync(1600);
    expect(net.times).toEqual([1500]);
    expect(a.vpn.getState()).toMatchObject({ phase: 'error', reconnectAttempt: 2 });
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    const g = gaps(net.times);
    expect(g.slice(0, 6)).toEqual([1500, 3000, 6000, 12000, 24000, 30000]);
    expect(new Set(g.slice(6))).toEqual(new Set([30000]));
    const last = net.times[net.times.length - 1];
    expect(last).toBeLessThanOrEqual(600_000);
    expect(last + 30000).toBeGreaterThan(600_000);
    expect(a.vpn.getState()).toMatchObject({ phase: 'error', reconnectAttempt: 0 });
  });

  it('an "online" event starts the waiting attempt at once; the back-off then goes on', async () => {
    const a = await connected();
    const net = networkDown(a);
    a.d.emit('vpn://status', status('disconnected'));
    await vi.advanceTimersByTimeAsync(2100);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(1);
    expect(net.times).toEqual([1500, 2100]);
    await vi.advanceTimersByTimeAsync(5900);
    expect(net.times).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(net.times).toEqual([1500, 2100, 8100]);
  });

  it('an attempt that comes up ends the recovery; the user disconnecting ends it too, for good', async () => {
    const a = await connected();
    const net = networkDown(a);
    a.d.emit('vpn://status', status('error'));
    await vi.advanceTimersByTimeAsync(1600);
    net.up();
    await vi.advanceTimersByTimeAsync(3000);
    expect(net.times).toEqual([1500, 4500]);
    expect(a.vpn.getState().reconnectAttempt).toBe(0);
    a.d.emit('vpn://status', status('connected'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(net.times).toHaveLength(2);

    // A new drop starts again at 1.5 s; the user's disconnect stops it, and "online" does nothing.
    a.d.emit('vpn://status', status('error'));
    expect(a.vpn.getState().reconnectAttempt).toBe(1);
    await settled(a.vpn.getState().disconnect());
    expect(a.vpn.getState().reconnectAttempt).toBe(0);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(net.times).toHaveLength(2);
  });

  it('after the user disconnects, the drop and a pending network change do nothing', async () => {
    const a = await connected();
    window.dispatchEvent(new Event('online'));
    await settled(a.vpn.getState().disconnect());
    a.d.emit('vpn://status', status('disconnected'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(connects(a)).toBe(0);
    expect(a.d.callsOf('vpn_disconnect')).toHaveLength(1);
  });

  it('a "connected" event cancels a pending reconnect; turning auto-reconnect off does too', async () => {
    const a = await connected();
    a.d.emit('vpn://status', status('disconnected'));
    await vi.advanceTimersByTimeAsync(1000);
    a.d.emit('vpn://status', status('connected'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(connects(a)).toBe(0);

    a.d.emit('vpn://status', status('disconnected'));
    await settled(a.vpn.getState().setAutoReconnect(false));
    await vi.advanceTimersByTimeAsync(2000);
    expect(connects(a)).toBe(0);
  });

  it('network change: nothing while disconnected; once per burst 2000 ms after the last event while connected', async () => {
    const a = await connected();
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(1500);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(connects(a)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(connects(a)).toBe(1);
    expect(a.d.callsOf('vpn_connect')[0].args.payload.vless_url).toBe(DE.rawUrl);

    a.d.emit('vpn://status', status('disconnected'));
    a.vpn.setState({ phase: 'disconnected' });
    await vi.advanceTimersByTimeAsync(5000);
    const before = connects(a);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(connects(a)).toBe(before);
  });

  it('detach ends the subscriptions, the listeners and a pending network timer', async () => {
    const a = await app();
    a.servers.setState({ list: [DE] });
    const detach = await a.vpn.getState().attach();
    vi.useFakeTimers();
    a.d.emit('vpn://status', status('connected'));
    window.dispatchEvent(new Event('online'));
    detach();
    expect(a.d.listenerCount('vpn://status')).toBe(0);
    expect(a.d.listenerCount('tray://toggle-connect')).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(3000);
    expect(connects(a)).toBe(0);
  });
});

describe('preferences', () => {
  it('setters write their key first; a failed write leaves the state as it was', async () => {
    const a = await app();
    await a.vpn.getState().setKillswitch(true);
    await a.vpn.getState().setDnsCustom('1.1.1.1');
    expect(a.vpn.getState()).toMatchObject({ killswitch: true, dnsCustom: '1.1.1.1' });
    expect(a.d.saved['settings.json']).toMatchObject({ killswitch: true, dnsCustom: '1.1.1.1' });
    a.d.handle('plugin:store|set', () => {
      throw 'disk full';
    });
    await expect(a.vpn.getState().setBypassRu(false)).rejects.toBe('disk full');
    expect(a.vpn.getState().bypassRu).toBe(true);
  });
});

// Races found by trying the program as a user would.
describe('recovery races', () => {
  it('a reconnect after a network change that fails is tried again, and "online" retries it at once', async () => {
    const a = await connected();
    const { times } = networkDown(a);
    online();
    await vi.advanceTimersByTimeAsync(2100);
    expect(times).toEqual([2000]);
    expect(a.vpn.getState()).toMatchObject({ phase: 'error', reconnectAttempt: 2 });
    online();
    await vi.advanceTimersByTimeAsync(1);
    expect(times).toEqual([2000, 2100]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times.length).toBeGreaterThan(2);
  });

  it('"online" and a drop 100 ms later: the attempts go on to the limit and the line then clears', async () => {
    const a = await connected();
    const { times } = networkDown(a, 1000);
    online();
    await vi.advanceTimersByTimeAsync(100);
    a.d.emit('vpn://status', status('disconnected'));
    // Whenever an attempt is shown, one is planned or running: the engine hears from us within
    // the longest back-off plus the connect's own time.
    let quietSince = Date.now();
    for (let t = 0; t < 15 * 60_000; t += 500) {
      const n = times.length;
      await vi.advanceTimersByTimeAsync(500);
      if (times.length !== n) quietSince = Date.now();
      if (a.vpn.getState().reconnectAttempt > 0)
        expect(Date.now() - quietSince).toBeLessThanOrEqual(32_000);
    }
    expect(a.vpn.getState().reconnectAttempt).toBe(0);
    expect(times[times.length - 1]).toBeGreaterThan(9 * 60_000);
    expect(times[times.length - 1]).toBeLessThanOrEqual(600_000);
  });

  it('the start-up read answered after a newer "connected" event leaves the tunnel connected', async () => {
    const a = await app({
      holds: ['vpn_status'],
      replies: { vpn_status: status('connecting'), vpn_disconnect: null },
    });
    const traffic = { start: vi.fn(), stop: vi.fn() };
    (await import('./traffic')).useTrafficStore.setState(traffic);
    await a.vpn.getState().attach();
    const read = a.vpn.getState().hydrate();
    a.d.emit('vpn://status', status('connected', { started_at_ms: 77 }));
    a.d.release('vpn_status');
    await read;
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', startedAt: 77 });
    expect(traffic.start).toHaveBeenCalled();
    expect(traffic.stop).not.toHaveBeenCalled();
  });

  it('an attempt that comes up and drops before its reply: the reply leaves the new recovery alone', async () => {
    const a = await connected();
    const answers: (() => void)[] = [];
    a.d.handle(
      'vpn_connect',
      (args) => new Promise((resolve) => answers.push(() => resolve(connectedReply(args)))),
    );
    a.d.emit('vpn://status', status('error', { error: 'sing-box остановился' }));
    await vi.advanceTimersByTimeAsync(1501);
    expect(answers).toHaveLength(1);
    a.d.emit('vpn://status', status('connected', { started_at_ms: 9 }));
    a.d.emit('vpn://status', status('error', { error: 'sing-box остановился' }));
    expect(a.vpn.getState().reconnectAttempt).toBe(1);
    answers[0]();
    await vi.advanceTimersByTimeAsync(1);
    expect(a.vpn.getState().reconnectAttempt).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(a.d.callsOf('vpn_connect')).toHaveLength(2);
  });

  it.each([
    ['the tray', (a: Awaited<ReturnType<typeof app>>) => a.d.emit('tray://toggle-connect')],
    ['the orb', (a: Awaited<ReturnType<typeof app>>) => void a.vpn.getState().toggle()],
  ])('during the back-off %s stops the attempts instead of connecting', async (_by, toggle) => {
    const a = await connected();
    networkDown(a);
    a.d.emit('vpn://status', status('disconnected'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(a.vpn.getState().reconnectAttempt).toBe(2);
    const sent = a.d.callsOf('vpn_connect').length;
    toggle(a);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.d.callsOf('vpn_disconnect')).toHaveLength(1);
    expect(a.vpn.getState().reconnectAttempt).toBe(0);
    online();
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(a.d.callsOf('vpn_connect')).toHaveLength(sent);
  });

  it('ten minutes of failed attempts show one error, not one per attempt', async () => {
    const a = await connected();
    networkDown(a, 300);
    // The home screen toasts each change to another non-empty text.
    const toasts: string[] = [];
    a.vpn.subscribe((now, before) => {
      if (now.error && now.error !== before.error) toasts.push(now.error);
    });
    a.d.emit('vpn://status', status('error', { error: 'sing-box остановился' }));
    await vi.advanceTimersByTimeAsync(12 * 60_000);
    expect(a.d.callsOf('vpn_connect').length).toBeGreaterThan(20);
    expect(toasts).toEqual(['sing-box остановился']);
  });
});

// The store running the machine, at the bridge: random user actions, engine events, network
// changes, replies in any order and delays. Checked after every step: at most one connect of the
// program's own awaits its reply, a shown attempt always has a timer or a connect behind it, and
// after the user's stop nothing of the program's own is sent until the user connects.
describe('every interleaving through the store', () => {
  type Step =
    | { t: 'connect' | 'disconnect' | 'toggle' | 'online' }
    | { t: 'status'; phase: 'disconnected' | 'connecting' | 'connected' | 'error' }
    | { t: 'wait'; ms: number }
    | { t: 'answer'; pick: number; outcome: 'up' | 'down' | 'fail' };
  const stepArb: fc.Arbitrary<Step> = fc.oneof(
    fc.constantFrom<Step>({ t: 'connect' }, { t: 'disconnect' }, { t: 'toggle' }, { t: 'online' }),
    {
      arbitrary: fc.record({
        t: fc.constant('status' as const),
        phase: fc.constantFrom('disconnected', 'connecting', 'connected', 'error' as const),
      }),
      weight: 2,
    },
    {
      arbitrary: fc.record({
        t: fc.constant('wait' as const),
        ms: fc.oneof(fc.integer({ min: 0, max: 3000 }), fc.integer({ min: 0, max: 40_000 })),
      }),
      weight: 2,
    },
    {
      arbitrary: fc.record({
        t: fc.constant('answer' as const),
        pick: fc.nat(3),
        outcome: fc.constantFrom('up', 'down', 'fail' as const),
      }),
      weight: 2,
    },
  );

  it('keeps its invariants over random sequences', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(stepArb, { maxLength: 25 }), async (steps) => {
        const a = await app();
        (await import('./traffic')).useTrafficStore.setState({ start: () => {}, stop: () => {} });
        a.servers.setState({ list: [DE] });
        await a.vpn.getState().attach();
        vi.useFakeTimers();
        // Connect replies wait for an "answer" step. The double hands the calls to the handler
        // in the order they were made, so the n-th handled is the n-th sent.
        type Waiting = { index: number; answer: (s: Step & { t: 'answer' }) => void };
        const waiting: Waiting[] = [];
        a.d.handle(
          'vpn_connect',
          (args) =>
            new Promise((resolve, reject) =>
              waiting.push({
                index: handled++,
                answer: (s) =>
                  s.outcome === 'fail'
                    ? reject('dial tcp: network is unreachable')
                    : resolve(s.outcome === 'up' ? connectedReply(args) : status('disconnected')),
              }),
            ),
        );
        let handled = 0;
        // Whether each connect sent was the program's own; `stopped` while the user's stop holds.
        const own: boolean[] = [];
        let stopped = false;
        const sent = () => a.d.callsOf('vpn_connect').length;
        const classify = (user: boolean) => {
          while (own.length < sent()) {
            expect(user || !stopped).toBe(true);
            own.push(!user);
          }
        };
        // When the attempts shown began.
        let recoveryStart = 0;
        a.d.emit('vpn://status', status('connected', { started_at_ms: 1 }));
        // A failing run must not leave its listeners to the runs that shrink it.
        try {
          for (const s of steps) {
            const disconnects = a.d.callsOf('vpn_disconnect').length;
            const connects = sent();
            const before = a.vpn.getState();
            let ownFailed = false;
            if (s.t === 'connect' || s.t === 'disconnect' || s.t === 'toggle') {
              // The action's commands leave before its first await.
              void a.vpn.getState()[s.t]();
              classify(true);
              if (a.d.callsOf('vpn_disconnect').length > disconnects) stopped = true;
              if (sent() > connects) stopped = false;
              // While a tunnel runs or is being got back, the toggle is the user's stop.
              if (s.t === 'toggle' && (before.reconnectAttempt > 0 || isActive(before.phase)))
                expect([stopped, sent()]).toEqual([true, connects]);
            } else if (s.t === 'online') online();
            else if (s.t === 'status') a.d.emit('vpn://status', status(s.phase));
            else if (s.t === 'answer' && waiting.length > 0) {
              const [w] = waiting.splice(s.pick % waiting.length, 1);
              ownFailed = own[w.index] && s.outcome !== 'up';
              w.answer(s);
            } else if (s.t === 'wait') await vi.advanceTimersByTimeAsync(s.ms);
            await vi.advanceTimersByTimeAsync(0);
            classify(false);
            const attempt = a.vpn.getState().reconnectAttempt;
            if (before.reconnectAttempt === 0 && attempt > 0) recoveryStart = Date.now();
            // A failed attempt of ours plans the next until the limit.
            if (ownFailed && before.reconnectAttempt > 0 && Date.now() < recoveryStart + 570_000)
              expect(attempt).toBeGreaterThan(0);
            const ownPending = waiting.filter((w) => own[w.index]).length;
            expect(ownPending).toBeLessThanOrEqual(1);
            if (a.vpn.getState().reconnectAttempt > 0)
              expect(vi.getTimerCount() + ownPending).toBeGreaterThan(0);
            if (stopped) expect(a.vpn.getState().reconnectAttempt).toBe(0);
          }
        } finally {
          for (const d of detachers.splice(0)) d();
          vi.useRealTimers();
        }
      }),
      { seed: Number(process.env.VELMORIAN_FC_SEED ?? 2026), numRuns: 200 },
    );
  }, 300_000);
});
