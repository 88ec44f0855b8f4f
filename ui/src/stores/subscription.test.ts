import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 1, 12);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function app(routes: Record<string, unknown>, config: Parameters<typeof freshApp>[0] = {}) {
  const a = await freshApp(config);
  const seen = serveApi(a.d, routes);
  a.device.setState({ deviceId: 'dev-1' });
  return { ...a, seen, store: a.subscription.useSubscriptionStore };
}

const products = {
  vpn: [
    { id: 2, days: 90, price_rub: 700, sort_order: 2 },
    { id: 1, days: 30, price_rub: 299, stars: 150, sort_order: 1 },
  ],
};

describe('refresh (device session)', () => {
  it('registers, reads the status, builds plans, chooses the subscription, caches', async () => {
    const expire = new Date(NOW + 10 * DAY).toISOString();
    const a = await app({
      'POST /device/register': { body: { is_new: false, trial_days_left: 3 } },
      'GET /device/status': {
        body: {
          user: { id: 5, email: 'u@x' },
          discount: 20,
          products,
          subscriptions: [
            { active: true, name: 'Pro', expire_at: expire, sub_url: 'https://sub/1' },
          ],
          linked_telegram_id: 77,
        },
      },
    });
    const answer = await a.store.getState().refresh();
    expect(answer?.user?.id).toBe(5);
    expect(a.seen[0]).toMatchObject({
      method: 'POST',
      path: '/device/register',
      body: { device_id: 'dev-1', platform: 'linux' },
    });
    const s = a.store.getState();
    expect(s.prices.map((p) => [p.id, p.price_rub, p.popular])).toEqual([
      [1, 239, false],
      [2, 560, true],
    ]);
    expect(s).toMatchObject({
      email: 'u@x',
      subscription: { active: true, plan: 'Pro', expire_at: expire, source: 'subscription' },
      subscriptionUrl: 'https://sub/1',
      trialDaysLeft: 3,
      linkedTelegramId: 77,
      lastRefresh: NOW,
    });
    expect(a.d.saved['settings.json'].cachedSubscription).toMatchObject({
      subscriptionUrl: 'https://sub/1',
      ts: NOW,
    });
  });

  it('without a device id nothing is asked', async () => {
    const a = await app({});
    a.device.setState({ deviceId: null });
    expect(await a.store.getState().refresh()).toBeNull();
    expect(a.seen).toEqual([]);
  });

  it('a failed registration is ignored; a failed status keeps the state', async () => {
    const a = await app({
      'POST /device/register': { status: 500, body: {} },
      'GET /device/status': { status: 502, raw: 'x' },
    });
    a.store.setState({ subscriptionUrl: 'https://keep' });
    expect(await a.store.getState().refresh()).toBeNull();
    expect(a.store.getState().subscriptionUrl).toBe('https://keep');
  });

  // A 200 that is no status record is the failure it stands for; it must not wipe what is held.
  const NOT_A_STATUS = [
    ['an HTML page', { raw: '<!doctype html><title>Maintenance</title>' }],
    ['an empty body', { raw: '' }],
    ['a JSON array', { body: [] }],
    ['a refusal with ok false', { body: { ok: false, error: 'device_blocked' } }],
  ] as const;
  const HELD = {
    subscription: { active: true, plan: 'Pro', expire_at: null, source: 'subscription' },
    subscriptionUrl: 'https://keep',
    subscriptions: [{ active: true, sub_url: 'https://keep' }],
    linkedTelegramId: 7,
    lastRefresh: 1,
  };

  it.each(NOT_A_STATUS)(
    'a status answer that is %s ends refresh with null and keeps the state and the cache',
    async (_name, answer) => {
      const a = await app({ 'POST /device/register': { body: {} }, 'GET /device/status': answer });
      a.store.setState(HELD);
      expect(await a.store.getState().refresh()).toBeNull();
      expect(a.store.getState()).toMatchObject(HELD);
      expect(a.d.saved['settings.json']).toBeUndefined();

      await a.store.getState().refreshStatus();
      expect(a.store.getState()).toMatchObject(HELD);
      expect(a.d.saved['settings.json']).toBeUndefined();
    },
  );

  it('a re-poll that answers no status keeps the status it had', async () => {
    vi.useRealTimers();
    const a = await app({
      'POST /device/register': { body: { is_new: true } },
      'GET /device/status': (_r: unknown, n: number) =>
        n === 1 ? { body: { trial_active: true, trial_days_left: 3 } } : { raw: '<html>' },
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const p = a.store.getState().refresh();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await p).toEqual({ trial_active: true, trial_days_left: 3 });
    expect(a.store.getState()).toMatchObject({
      subscription: { source: 'trial' },
      trialDaysLeft: 3,
    });
  });

  it('a trial without an address: trial summary, lastRefresh null, cache ts 0, next maybeRefresh asks again', async () => {
    vi.useRealTimers();
    const a = await app({
      'POST /device/register': { body: { is_new: false } },
      'GET /device/status': {
        body: { trial_active: true, trial_end: '2030-01-01T00:00:00Z', subscriptions: [] },
      },
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const p = a.store.getState().refresh();
    await vi.advanceTimersByTimeAsync(4 * 1200 + 10);
    await p;
    expect(a.seen.filter((r) => r.path === '/device/status')).toHaveLength(5);
    expect(a.store.getState()).toMatchObject({
      subscription: {
        active: true,
        plan: 'Триал',
        expire_at: '2030-01-01T00:00:00Z',
        source: 'trial',
      },
      lastRefresh: null,
    });
    expect(a.d.saved['settings.json'].cachedSubscription).toMatchObject({ ts: 0 });
    const again = a.store.getState().maybeRefresh();
    await vi.advanceTimersByTimeAsync(5000);
    await again;
    expect(a.seen.filter((r) => r.path === '/device/status')).toHaveLength(10);
  });

  it('a new device re-polls until the address appears', async () => {
    vi.useRealTimers();
    const a = await app({
      'POST /device/register': { body: { is_new: true } },
      'GET /device/status': (_r: unknown, n: number) => ({
        body: n < 3 ? {} : { sub_url: 'https://sub/new' },
      }),
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const p = a.store.getState().refresh();
    await vi.advanceTimersByTimeAsync(10_000);
    await p;
    expect(a.seen.filter((r) => r.path === '/device/status')).toHaveLength(3);
    expect(a.store.getState().subscriptionUrl).toBe('https://sub/new');
  });

  it('maybeRefresh skips a refresh younger than the maximum age', async () => {
    const a = await app({
      'POST /device/register': { body: {} },
      'GET /device/status': { body: {} },
    });
    a.store.setState({ lastRefresh: NOW - 3_599_999 });
    expect(await a.store.getState().maybeRefresh()).toBeNull();
    expect(a.seen).toEqual([]);
    a.store.setState({ lastRefresh: NOW - 3_600_000 });
    expect(await a.store.getState().maybeRefresh()).toEqual({});
  });

  it('the refresh asked for last wins, though the first one answers last', async () => {
    vi.useRealTimers();
    const a = await app({
      'POST /device/register': { body: {} },
      'GET /device/status': (_r: unknown, n: number) => ({ body: { sub_url: `https://sub/${n}` } }),
    });
    const slow = a.d.bridge.invoke;
    let n = 0;
    a.d.bridge.invoke = (cmd, args) => {
      const p = slow(cmd, args);
      if (
        cmd === 'plugin:http|fetch' &&
        (args as { url: string }).url.endsWith('/device/status') &&
        ++n === 1
      ) {
        return p.then((v) => new Promise((r) => setTimeout(() => r(v), 60)));
      }
      return p;
    };
    window.__VELMORIAN__ = a.d.bridge;
    await Promise.all([a.store.getState().refresh(), a.store.getState().refresh()]);
    expect(a.store.getState().subscriptionUrl).toBe('https://sub/2');
  });
});

describe('refreshFromSession (e-mail session)', () => {
  it('reads init through the session wrapper', async () => {
    const a = await app({
      'GET /launcher/init': {
        body: {
          ok: true,
          products,
          discount: 0,
          subscriptions: [],
          subscription_url: 'https://sub/e',
          subscription: { active: true, plan: 'Год' },
          user: { id: 12 },
          email: 'e@x',
        },
      },
    });
    a.device.setState({ sessionToken: 'et', sessionKind: 'email' });
    a.store.setState({ trialDaysLeft: 4 });
    expect(await a.store.getState().refreshFromSession()).toBe(true);
    expect(a.seen[0].headers.Authorization).toBe('Bearer et');
    expect(a.store.getState()).toMatchObject({
      email: 'e@x',
      subscriptionUrl: 'https://sub/e',
      subscription: { active: true, plan: 'Год', expire_at: null, source: 'subscription' },
      linkedTelegramId: 12,
      trialDaysLeft: 4,
      lastRefresh: NOW,
    });
    expect(a.store.getState().prices).toHaveLength(2);
  });

  it('ok not true or no session: false, store unchanged; ready prices kept when none come', async () => {
    const a = await app({ 'GET /launcher/init': { body: { ok: false } } });
    a.device.setState({ sessionToken: 'et' });
    expect(await a.store.getState().refreshFromSession()).toBe(false);
    a.device.setState({ deviceId: null });
    expect(await a.store.getState().refreshFromSession()).toBe(false);
    expect(a.store.getState().lastRefresh).toBeNull();

    const b = await app({
      'GET /launcher/init': { body: { ok: true, prices: [{ id: 'ready' }] } },
    });
    b.device.setState({ sessionToken: 'et' });
    await b.store.getState().refreshFromSession();
    expect(b.store.getState().prices).toEqual([{ id: 'ready' }]);
  });
});

describe('a status the service could not give', () => {
  const CACHED = {
    subscription: { active: true, plan: 'Год', expire_at: null, source: 'subscription' },
    subscriptionUrl: 'https://sub/cached',
  };
  it.each([
    ['a server error', { status: 500, body: { error: 'internal' } }, 'internal'],
    ['no connection', 'transport:Could not connect to server', 'Could not connect to server'],
    [
      'an answer that is no JSON',
      { raw: '<html>oops</html>' },
      'Ответ сервиса не удалось прочитать',
    ],
    [
      'subscriptions that are no list',
      { body: { subscriptions: 'none' } },
      'Ответ сервиса не удалось прочитать',
    ],
    [
      'an entry that is no record',
      { body: { subscriptions: [7] } },
      'Ответ сервиса не удалось прочитать',
    ],
    ['an address that is no text', { body: { sub_url: 5 } }, 'Ответ сервиса не удалось прочитать'],
    [
      'a user that is no record',
      { body: { user: 'x', subscriptions: [] } },
      'Ответ сервиса не удалось прочитать',
    ],
    [
      'a trial flag that is no boolean',
      { body: { trial_active: 'yes' } },
      'Ответ сервиса не удалось прочитать',
    ],
  ])('%s: the state stays and the failure is kept to be shown', async (_name, status, text) => {
    const a = await app({ 'POST /device/register': { body: {} }, 'GET /device/status': status });
    a.store.setState(CACHED);
    expect(await a.store.getState().refresh()).toBeNull();
    expect(a.store.getState()).toMatchObject({ ...CACHED, serviceError: text });
    // The next answer that reads clears it.
    serveApi(a.d, { 'POST /device/register': { body: {} }, 'GET /device/status': { body: {} } });
    await a.store.getState().refresh();
    expect(a.store.getState().serviceError).toBeNull();
  });

  it('a session refresh that fails keeps the failure too', async () => {
    const a = await app({ 'GET /launcher/init': { status: 502, body: '' } });
    a.device.setState({ sessionToken: 'mail', sessionKind: 'email' });
    await expect(a.store.getState().refreshFromSession()).rejects.toMatchObject({ status: 502 });
    expect(a.store.getState().serviceError).toBe('HTTP 502');
  });
});

describe('overlapping refreshes', () => {
  it('an older answer arriving last does not undo a newer one', async () => {
    // The hourly refresh asks first and hears last; the purchase poll asks after it, with the
    // bought subscription in its answer.
    let oldAnswer: (() => void) | null = null;
    let statuses = 0;
    const a = await app({
      'POST /device/register': { body: {} },
      'GET /device/status': () =>
        ++statuses === 1
          ? new Promise((r) => (oldAnswer = () => r({ body: { subscriptions: [] } })))
          : { body: { subscriptions: [{ active: true, sub_url: 'https://sub/bought' }] } },
    });
    const hourly = a.store.getState().refresh();
    await vi.waitFor(() => expect(oldAnswer).not.toBeNull());
    await a.store.getState().refreshStatus();
    expect(a.store.getState().subscriptionUrl).toBe('https://sub/bought');
    oldAnswer!();
    await hourly;
    expect(a.store.getState()).toMatchObject({
      subscriptionUrl: 'https://sub/bought',
      subscription: { active: true },
    });
    expect((a.d.saved['settings.json'].cachedSubscription as any).subscriptionUrl).toBe(
      'https://sub/bought',
    );
  });
});

describe('overlapping payment loads', () => {
  it('the history asked for last is the one shown', async () => {
    let oldAnswer: (() => void) | null = null;
    let inits = 0;
    const a = await app({
      'GET /launcher/init': () =>
        ++inits === 1
          ? new Promise(
              (r) => (oldAnswer = () => r({ body: { ok: true, subscriptions: [{ id: 'old' }] } })),
            )
          : { body: { ok: true, subscriptions: [{ id: 'new' }] } },
    });
    a.device.setState({ sessionToken: 't' });
    const first = a.store.getState().loadPayments();
    await vi.waitFor(() => expect(oldAnswer).not.toBeNull());
    await a.store.getState().loadPayments();
    oldAnswer!();
    await first;
    expect(a.store.getState()).toMatchObject({ payments: [{ id: 'new' }], paymentsLoading: false });
  });
});

describe('refreshStatus', () => {
  it('keeps what the answer lacks', async () => {
    const a = await app({
      'GET /device/status': { body: { sub_url: 'https://sub/2', subscriptions: [] } },
    });
    a.store.setState({
      subscriptionUrl: 'https://sub/1',
      subscriptions: [{ id: 1 }],
      trialDaysLeft: 2,
      user: { id: 3 },
    });
    await a.store.getState().refreshStatus();
    expect(a.store.getState()).toMatchObject({
      subscriptionUrl: 'https://sub/2',
      subscriptions: [{ id: 1 }],
      trialDaysLeft: 2,
      user: { id: 3 },
    });
  });
});

describe('loadPayments', () => {
  it('falls back from the session to the status and then to the list held', async () => {
    const a = await app({
      'GET /launcher/init': { status: 500, body: {} },
      'GET /device/status': { body: { subscriptions: [{ id: 's' }] } },
    });
    a.device.setState({ sessionToken: 't' });
    await a.store.getState().loadPayments();
    expect(a.store.getState()).toMatchObject({ payments: [{ id: 's' }], paymentsLoading: false });

    const b = await app({ 'GET /launcher/init': { body: { ok: true, subscriptions: [] } } });
    b.device.setState({ sessionToken: 't' });
    b.store.setState({ subscriptions: [{ id: 'held' }] });
    await b.store.getState().loadPayments();
    expect(b.store.getState().payments).toEqual([{ id: 'held' }]);

    const c = await app({ 'GET /device/status': 'transport:offline' });
    c.store.setState({ subscriptions: [{ id: 'held' }] });
    await c.store.getState().loadPayments();
    expect(c.store.getState()).toMatchObject({
      payments: [{ id: 'held' }],
      paymentsLoading: false,
    });
  });
});

describe('cache', () => {
  it('a cached active summary whose expiry has passed loads as not active', async () => {
    const a = await app(
      {},
      {
        stores: {
          'settings.json': {
            cachedSubscription: {
              subscription: {
                active: true,
                plan: 'P',
                expire_at: new Date(NOW - 1000).toISOString(),
                source: 'subscription',
              },
              ts: 123,
            },
          },
        },
      },
    );
    await a.store.getState().hydrateCache();
    expect(a.store.getState()).toMatchObject({
      subscription: { active: false, plan: 'P' },
      prices: [],
      subscriptions: [],
      email: null,
      subscriptionUrl: null,
      linkedTelegramId: 0,
      lastRefresh: 123,
    });
  });
});

describe('expiry notice', () => {
  const summary = (days: number) => ({
    active: true,
    plan: 'P',
    expire_at: new Date(NOW + days * DAY).toISOString(),
    source: 'subscription',
  });

  it('2.5 days left: once for 3 days, nothing more that day, then 2 days', async () => {
    const a = await app({});
    const s = summary(2.5);
    await a.subscription.notifyExpiry(s);
    await a.subscription.notifyExpiry(s);
    expect(a.d.notifications).toEqual([
      { title: 'Velmorian', body: 'Подписка закончится через 3 дня. Продлите доступ заранее.' },
    ]);
    expect(a.d.saved['settings.json'].expiryNotified).toBe(`${s.expire_at}:3`);
    vi.setSystemTime(NOW + DAY);
    await a.subscription.notifyExpiry(s);
    expect(a.d.notifications.map((n) => n.body)).toEqual([
      'Подписка закончится через 3 дня. Продлите доступ заранее.',
      'Подписка закончится через 2 дня. Продлите доступ заранее.',
    ]);
  });

  it('today, too far, inactive and a refused permission', async () => {
    const a = await app({}, { notificationPermission: 'default' });
    await a.subscription.notifyExpiry(summary(5));
    await a.subscription.notifyExpiry({ ...summary(1), active: false });
    await a.subscription.notifyExpiry(summary(1));
    expect(a.d.callsOf('plugin:notification|request_permission')).toHaveLength(1);
    expect(a.d.notifications).toEqual([]);
    expect(a.d.saved['settings.json']).toBeUndefined();
    a.d.setPermission('granted');
    await a.subscription.notifyExpiry(summary(-0.1));
    expect(a.d.notifications.map((n) => n.body)).toEqual([
      'Подписка истекает сегодня. Продлите доступ, чтобы не остаться без VPN.',
    ]);
  });
});
