import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { parseServerLink } from '../lib/servers';

afterEach(() => vi.restoreAllMocks());

type App = Awaited<ReturnType<typeof freshApp>>;

const CACHED = parseServerLink('vless://u9@cached.example:443#NL%20-%20Amsterdam')!;

// Wraps store actions so the test sees the order in which start-up runs them; the actions of
// the features start-up only starts (split, profiles, logs, updates, the server list) are
// replaced by recorders.
function record(a: App) {
  const order: string[] = [];
  const wrap = (
    name: string,
    store: { getState(): any; setState(p: any): void },
    action: string,
  ) => {
    const original = store.getState()[action];
    store.setState({
      [action]: async (...args: unknown[]) => {
        order.push(name);
        return original(...args);
      },
    });
  };
  wrap('theme.hydrate', a.theme, 'hydrate');
  wrap('lang.hydrate', a.lang, 'hydrate');
  wrap('onboarding.hydrate', a.onboarding, 'hydrate');
  wrap('device.hydrate', a.device, 'hydrate');
  wrap('device.ensureDevice', a.device, 'ensureDevice');
  wrap('device.ensureLauncherSession', a.device, 'ensureLauncherSession');
  wrap('subscription.hydrateCache', a.subscription.useSubscriptionStore, 'hydrateCache');
  wrap('subscription.maybeRefresh', a.subscription.useSubscriptionStore, 'maybeRefresh');
  wrap(
    'subscription.refreshFromSession',
    a.subscription.useSubscriptionStore,
    'refreshFromSession',
  );
  wrap('vpn.attach', a.vpn, 'attach');
  wrap('vpn.hydrate', a.vpn, 'hydrate');
  const part = (name: string) =>
    vi.fn(async () => {
      order.push(name);
    });
  a.split.setState({ hydrate: part('split.hydrate') });
  a.profiles.setState({ hydrate: part('profiles.hydrate') });
  a.log.setState({ attach: part('log.attach') });
  a.update.setState({ check: part('update.check') });
  a.servers.setState({
    hydrate: part('servers.hydrate'),
    loadFromSubscription: vi.fn(async () => {
      order.push('servers.loadFromSubscription');
      if (a.servers.getState().list.length === 0) a.servers.setState({ list: [CACHED] });
    }),
    pingAll: part('servers.pingAll'),
  });
  return { order, setEmpty: (v: boolean) => a.servers.setState({ list: v ? [] : [CACHED] }) };
}

const settle = () => new Promise((r) => setTimeout(r, 30));
const quiet = () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  return vi.spyOn(console, 'error').mockImplementation(() => {});
};

describe('bootstrap', () => {
  it('runs the stages in order and releases the screens after the VPN state is read', async () => {
    const a = await freshApp();
    quiet();
    serveApi(a.d, {
      'POST /device/register': { body: {} },
      'GET /device/status': { body: {} },
      'GET /device/session_token': { body: {} },
    });
    const { order } = record(a);
    let hydratedWhenStatusAsked: boolean | null = null;
    a.d.handle('vpn_status', () => {
      hydratedWhenStatusAsked = a.device.getState().hydrated;
      return { phase: 'connected', server_label: 'x', started_at_ms: 5, error: null };
    });
    await a.boot.bootstrap();
    expect(order.slice(0, 12)).toEqual([
      'theme.hydrate',
      'lang.hydrate',
      'split.hydrate',
      'profiles.hydrate',
      'log.attach',
      'onboarding.hydrate',
      'device.hydrate',
      'device.ensureDevice',
      'servers.hydrate',
      'subscription.hydrateCache',
      'vpn.attach',
      'vpn.hydrate',
    ]);
    expect(hydratedWhenStatusAsked).toBe(false);
    expect(a.device.getState().hydrated).toBe(true);
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', startedAt: 5 });
    await settle();
    // The refresh asks for the device session in the same turn it starts in: before the update
    // check, which start-up starts right after it.
    expect(order.slice(12, 15)).toEqual([
      'device.ensureLauncherSession',
      'subscription.maybeRefresh',
      'update.check',
    ]);
    expect(order.indexOf('subscription.maybeRefresh')).toBeGreaterThan(
      order.indexOf('device.ensureLauncherSession'),
    );
    // A second call does nothing.
    const before = order.length;
    await a.boot.bootstrap();
    expect(order.length).toBe(before);
  });

  it('reads each key-value file whole, once, before it releases the screens', async () => {
    const a = await freshApp({
      stores: {
        'settings.json': { onboardingSeen: true, lang: 'en', killswitch: true },
        'secure.json': { device_id: 'd1', session_kind: 'device' },
      },
    });
    quiet();
    let keysAsked: unknown[] | null = null;
    a.device.subscribe((s) => {
      if (s.hydrated && keysAsked === null)
        keysAsked = a.d.callsOf('plugin:store|get').map((c) => c.args.key);
    });
    await a.boot.bootstrap();
    // The cached server list alone is read on its own.
    expect(keysAsked).toEqual(['cachedServers']);
    // Each file comes whole with its open: one call per file.
    expect(
      a.d
        .callsOf('plugin:store|load')
        .filter((c) => c.args.entries)
        .map((c) => c.args.path),
    ).toEqual(expect.arrayContaining(['settings.json', 'secure.json']));
    expect(a.d.callsOf('plugin:store|load').filter((c) => c.args.entries)).toHaveLength(2);
    expect(a.d.callsOf('plugin:store|entries')).toHaveLength(0);
    expect(a.lang.getState().lang).toBe('en');
    expect(a.onboarding.getState()).toMatchObject({ seen: true, hydrated: true });
    expect(a.device.getState().deviceId).toBe('d1');
    expect(a.vpn.getState().killswitch).toBe(true);
  });

  it('decides the first screen while the cached server list is still on its way', async () => {
    const list = [{ id: 'de-1', name: 'Germany 1', country: 'DE' }];
    const a = await freshApp({
      stores: {
        'settings.json': {
          onboardingSeen: true,
          lang: 'en',
          cachedServers: { list, ts: 1, clientConfig: null },
        },
        'secure.json': { device_id: 'd1', session_kind: 'device' },
      },
      holds: ['plugin:store|get'],
    });
    quiet();
    const done = a.boot.bootstrap();
    await vi.waitFor(() => expect(a.onboarding.getState().hydrated).toBe(true));
    expect(a.lang.getState().lang).toBe('en');
    expect(a.device.getState().hydrated).toBe(false);
    a.d.release('plugin:store|get');
    await done;
    expect(a.servers.getState().list).toEqual(list);
    expect(a.device.getState().hydrated).toBe(true);
  });

  it('asks for the session token and the device name while the files are still loading', async () => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1' } },
      secrets: { session_token: 't1' },
      holds: ['plugin:store|load'],
    });
    quiet();
    const done = a.boot.bootstrap();
    expect(a.d.callsOf('plugin:secret|get')).toHaveLength(1);
    expect(a.d.callsOf('get_device_name')).toHaveLength(1);
    a.d.release('plugin:store|load');
    await done;
    expect(a.device.getState()).toMatchObject({
      deviceId: 'd1',
      sessionToken: 't1',
      deviceName: 'Linux test-host',
    });
    // The early answers are the ones start-up used: nothing was asked twice.
    expect(a.d.callsOf('plugin:secret|get')).toHaveLength(1);
    expect(a.d.callsOf('get_device_name')).toHaveLength(1);
  });

  it('an early failure is logged and later stages still run: status events and the tray stay attached', async () => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1' } },
      errors: { vpn_status: 'no state' },
    });
    const error = quiet();
    const { order } = record(a);
    a.d.handle('plugin:store|get', (args) => {
      if (args.key === 'device_id') throw 'secure.json unreadable';
      return [null, false];
    });
    await a.boot.bootstrap();
    expect(error.mock.calls.filter((c) => c[0] === '[bootstrap] failed')).toEqual([
      ['[bootstrap] failed', 'secure.json unreadable'],
      ['[bootstrap] failed', 'no state'],
    ]);
    // No id is minted when the stored one could not be read.
    expect(order).toContain('device.ensureDevice');
    expect(a.d.callsOf('generate_device_id')).toEqual([]);
    expect(a.device.getState().hydrated).toBe(true);
    expect(a.d.listenerCount('vpn://status')).toBe(1);
    expect(a.d.listenerCount('tray://toggle-connect')).toBe(1);
    a.d.emit('vpn://status', {
      phase: 'connecting',
      server_label: null,
      started_at_ms: null,
      error: null,
    });
    expect(a.vpn.getState().phase).toBe('connecting');
    const toggle = vi.fn(async () => {});
    a.vpn.setState({ toggle });
    a.d.emit('tray://toggle-connect');
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'without a keyring service',
      {
        'plugin:secret|get': 'org.freedesktop.secrets not provided',
        'plugin:secret|set': 'org.freedesktop.secrets not provided',
      },
    ],
    ['without a device name', { get_device_name: 'bridge down' }],
  ])('a first start %s still registers the device with a new id', async (_name, errors) => {
    const a = await freshApp({ errors });
    quiet();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen = serveApi(a.d, {
      'POST /device/register': { body: { is_new: false } },
      'GET /device/status': { body: { sub_url: '' } },
      'GET /device/session_token': { body: { ok: true, session_token: 'tok' } },
    });
    await a.boot.bootstrap();
    await vi.waitFor(() => expect(seen.map((r) => r.path)).toContain('/device/status'));
    const id = '00000000-0000-4000-8000-000000000001';
    expect(seen.find((r) => r.path === '/device/register')).toMatchObject({
      body: { device_id: id },
    });
    expect(a.d.saved['secure.json']).toMatchObject({ device_id: id });
  });
});

describe('postBootRefresh', () => {
  it('an e-mail session whose refresh fails goes on as a device session', async () => {
    const a = await freshApp();
    quiet();
    serveApi(a.d, {
      'GET /launcher/init': { body: { ok: false } },
      'POST /device/register': { body: {} },
      'GET /device/status': { body: { sub_url: 'https://s' } },
      'GET /device/session_token': { body: {} },
    });
    const { order } = record(a);
    a.device.setState({ deviceId: 'd', sessionKind: 'email', sessionToken: 't' });
    await a.boot.postBootRefresh();
    expect(order).toEqual([
      'subscription.refreshFromSession',
      'device.ensureLauncherSession',
      'device.ensureLauncherSession',
      'subscription.maybeRefresh',
      'servers.loadFromSubscription',
      'vpn.hydrate',
    ]);
  });

  it('a recent refresh with a cached list re-measures instead of downloading', async () => {
    const a = await freshApp();
    quiet();
    const { order, setEmpty } = record(a);
    setEmpty(false);
    a.device.setState({ deviceId: 'd', sessionToken: 'held' });
    a.subscription.useSubscriptionStore.setState({
      lastRefresh: Date.now(),
      subscriptionUrl: 'https://s',
    });
    await a.boot.postBootRefresh();
    expect(order).toEqual([
      'device.ensureLauncherSession',
      'subscription.maybeRefresh',
      'servers.pingAll',
      'vpn.hydrate',
    ]);
  });

  it.each([
    [false, 0],
    [true, 1],
  ])('autoconnect with an active subscription %s connects %i times', async (active, times) => {
    const a = await freshApp();
    quiet();
    record(a);
    const connect = vi.fn(async () => {});
    a.vpn.setState({ autoconnect: true, connect });
    a.device.setState({ deviceId: 'd', sessionToken: 'held' });
    a.subscription.useSubscriptionStore.setState({
      lastRefresh: Date.now(),
      subscription: { active, plan: null, expire_at: null, source: 'subscription' },
    });
    await a.boot.postBootRefresh();
    expect(connect).toHaveBeenCalledTimes(times);
  });

  it('a failure is logged as a refresh failure', async () => {
    const a = await freshApp();
    const error = quiet();
    record(a);
    a.servers.setState({
      loadFromSubscription: async () => {
        throw new Error('list broken');
      },
    });
    a.device.setState({ deviceId: 'd', sessionToken: 'held' });
    a.subscription.useSubscriptionStore.setState({
      lastRefresh: Date.now(),
      subscriptionUrl: 'https://s',
    });
    await a.boot.postBootRefresh();
    expect(error).toHaveBeenCalledWith('[bootstrap] refresh failed', 'list broken');
  });
});

describe('start-up autoconnect and the user', () => {
  const DE = parseServerLink('vless://u1@de.example:443#DE%20-%20Frankfurt')!;
  const NL = parseServerLink('vless://u3@nl.example:443#NL%20-%20Amsterdam')!;
  const running = { phase: 'connected', server_label: 'Frankfurt', started_at_ms: 5, error: null };
  const idle = { phase: 'disconnected', server_label: null, started_at_ms: null, error: null };

  it.each([
    ['did nothing', idle, null, ['Frankfurt'], 'de.example'],
    [
      'connected to another server',
      idle,
      (a: App) => a.vpn.getState().connect(NL),
      ['Amsterdam'],
      'nl.example',
    ],
    ['disconnected', idle, (a: App) => a.vpn.getState().disconnect(), [], 'de.example'],
    [
      'chose another server',
      idle,
      (a: App) => a.vpn.setState({ currentServer: NL }),
      [],
      'nl.example',
    ],
    ['did nothing, the tunnel already running', running, null, [], 'de.example'],
  ])('while the refresh ran the user %s', async (_name, tunnel, act, connects, current) => {
    // The service's answers wait until the user has acted.
    const a = await freshApp({
      stores: { 'settings.json': { autoconnect: true, lastServerHost: 'de.example' } },
      replies: { vpn_disconnect: null, vpn_status: tunnel },
      holds: ['plugin:http|fetch'],
    });
    quiet();
    record(a);
    serveApi(a.d, {
      'POST /device/register': { body: {} },
      'GET /device/status': {
        body: { subscriptions: [{ active: true, sub_url: 'https://sub/x' }] },
      },
      'GET /device/session_token': { body: { ok: true, session_token: 't' } },
    });
    a.d.handle('vpn_connect', (args) => ({
      phase: 'connected',
      server_label: args.payload.server_label,
      started_at_ms: 1,
      error: null,
    }));
    a.device.setState({ deviceId: 'd' });
    a.servers.setState({ list: [DE, NL] });
    await a.vpn.getState().hydrate();
    expect(a.vpn.getState().currentServer?.host).toBe('de.example');

    const refreshed = a.boot.postBootRefresh();
    await settle();
    await act?.(a);
    a.d.release('plugin:http|fetch');
    await refreshed;
    expect(a.subscription.useSubscriptionStore.getState().subscription?.active).toBe(true);
    expect(a.d.callsOf('vpn_connect').map((c) => c.args.payload.server_label)).toEqual(connects);
    expect(a.vpn.getState().currentServer?.host).toBe(current);
  });
});

describe('start-up with an e-mail session and no service', () => {
  it.each([
    ['unreachable', 'transport:Could not connect to server'],
    ['failing', { status: 503, body: {} }],
    ['limiting the rate', { status: 429, body: { error: 'rate_limited' } }],
  ])('the service %s: the cached account stands and autoconnect runs', async (_name, init) => {
    const a = await freshApp({ stores: { 'settings.json': { autoconnect: true } } });
    quiet();
    const seen = serveApi(a.d, { 'GET /launcher/init': init });
    a.d.handle('vpn_connect', (args) => ({
      phase: 'connected',
      server_label: args.payload.server_label,
      started_at_ms: 1,
      error: null,
    }));
    a.device.setState({ deviceId: 'd', sessionKind: 'email', sessionToken: 'mail-tok' });
    a.subscription.useSubscriptionStore.setState({
      subscription: { active: true, plan: 'Год', expire_at: null, source: 'subscription' },
      subscriptionUrl: 'https://sub/e',
      lastRefresh: Date.now(),
    });
    a.servers.setState({ list: [CACHED] });
    await a.vpn.getState().hydrate();
    await a.boot.postBootRefresh();
    expect(a.d.callsOf('vpn_connect').map((c) => c.args.payload.server_label)).toEqual([
      CACHED.label,
    ]);
    // The device's own status would stand in for the account: it is not asked.
    expect(seen.map((r) => r.path)).not.toContain('/device/status');
    expect(a.subscription.useSubscriptionStore.getState().subscription?.active).toBe(true);
    expect(a.device.getState()).toMatchObject({ sessionKind: 'email', sessionToken: 'mail-tok' });
  });
});

describe('refreshSubscription', () => {
  it('forces the device refresh and reloads the list when an address exists', async () => {
    const a = await freshApp();
    const error = quiet();
    serveApi(a.d, {
      'POST /device/register': { body: {} },
      'GET /device/status': { status: 500, body: {} },
      'GET /device/session_token': { body: {} },
    });
    const { order } = record(a);
    a.device.setState({ deviceId: 'd' });
    a.subscription.useSubscriptionStore.setState({
      lastRefresh: Date.now(),
      subscriptionUrl: 'https://held',
    });
    await a.boot.refreshSubscription();
    expect(a.d.callsOf('plugin:http|fetch').map((c) => c.args.url)).toContain(
      'https://127.0.0.1:8443/device/status',
    );
    expect(order).toContain('servers.loadFromSubscription');
    expect(error).not.toHaveBeenCalled();
  });
});

describe('refreshSubscription with an e-mail session', () => {
  it.each([
    ['renewed with an address', { ok: true, subscription_url: 'https://sub/e' }, true],
    ['renewed without an address', { ok: true }, false],
    ['not renewed', { ok: false }, false],
  ])('%s: the session alone, the list reloaded only with an address', async (_n, init, loads) => {
    const a = await freshApp();
    quiet();
    const seen = serveApi(a.d, { 'GET /launcher/init': { body: init } });
    const { order } = record(a);
    a.device.setState({ deviceId: 'd', sessionKind: 'email', sessionToken: 't' });
    await a.boot.refreshSubscription();
    expect(seen.map((r) => r.path)).toEqual(['/launcher/init']);
    // The session's own call holds the token (withLauncherSession); no device refresh follows.
    expect(order).toEqual([
      'subscription.refreshFromSession',
      'device.ensureLauncherSession',
      ...(loads ? ['servers.loadFromSubscription'] : []),
    ]);
  });
});

describe('onboarding store', () => {
  it('missing flag means not seen; unreadable means seen; complete saves', async () => {
    const a = await freshApp();
    await a.onboarding.getState().hydrate();
    expect(a.onboarding.getState()).toMatchObject({ seen: false, hydrated: true });
    await a.onboarding.getState().complete();
    expect(a.d.saved['settings.json']).toEqual({ onboardingSeen: true });
    const b = await freshApp({ errors: { 'plugin:store|get': 'broken' } });
    await b.onboarding.getState().hydrate();
    expect(b.onboarding.getState()).toMatchObject({ seen: true, hydrated: true });
  });
});
