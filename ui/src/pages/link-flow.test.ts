import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API, freshApp, serveApi } from '../../test/support/fresh';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 15, 12));
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const CODE = {
  body: {
    ok: true,
    already_linked: false,
    code: '482913',
    link_url: 'https://t.me/bot?start=482913',
  },
};
const NOT_YET = { body: { ok: true, linked: false } };
const LINKED = { body: { ok: true, linked: true } };
const STATUS = { body: { user: { id: 9 }, linked_telegram_id: 555, subscriptions: [] } };

// The double answers on a timer: step the fake clock until the promise settles.
async function settle<T>(p: Promise<T>): Promise<T> {
  let done = false;
  p.then(
    () => (done = true),
    () => (done = true),
  );
  while (!done) await vi.advanceTimersByTimeAsync(1);
  return p;
}

// The service answering by path at once, except `gated`, whose answer waits for open().
function gatedService(
  d: { handle(cmd: string, fn: (a: Record<string, any>) => unknown): void },
  gated: string,
  answers: Record<string, unknown>,
) {
  let open = () => {};
  const gate = new Promise<void>((r) => (open = r));
  const reply = (body: unknown) => ({
    status: 200,
    statusText: '',
    headers: [],
    body: JSON.stringify(body),
  });
  const paths: string[] = [];
  d.handle('plugin:http|fetch', async (r) => {
    const path = String(r.url).slice(API.length);
    paths.push(path);
    if (path === gated) await gate;
    return reply(answers[path] ?? {});
  });
  return { paths, open };
}

// The service's side of a link: the routes, and every screen effect the flow asked for.
async function flow(routes: Record<string, unknown>, config: Parameters<typeof freshApp>[0] = {}) {
  const a = await freshApp(config);
  const seen = serveApi(a.d, {
    'GET /device/session_token': { body: { ok: true, session_token: 'device-tok' } },
    'POST /device/register': { body: { is_new: false } },
    'GET /device/status': STATUS,
    ...routes,
  });
  a.device.setState({ deviceId: 'dev-1', sessionToken: null });
  // As in the running program: a new subscription address reloads the server list.
  (await import('../app/server-reload')).followSubscriptionAddress();
  const lf = await import('./link-flow');
  const ui = (await import('../stores/ui')).useUiStore;
  const shown: { code: string | null; url: string | null }[] = [];
  const errors: (string | null)[] = [];
  const went: string[] = [];
  const busy: boolean[] = [];
  const view = {
    showCode: (code: string | null, url: string | null) => shown.push({ code, url }),
    showError: (t: string | null) => errors.push(t),
    navigate: (p: string) => went.push(p),
    setBusy: (b: boolean) => busy.push(b),
  };
  const visit = lf.newVisit();
  const loop = { cancelled: false };
  const count = (path: string) => seen.filter((r) => r.path === path).length;
  const toasts = () => ui.getState().toasts.map((t) => [t.kind, t.message]);
  const run = () => lf.runLinkLoop('dev-1', loop, visit, view);
  return { a, seen, lf, shown, errors, went, busy, view, visit, loop, count, toasts, run };
}

describe('linking loop', () => {
  it('shows the code, polls every 3 s until linked, then renews the session, refreshes and opens the account', async () => {
    const f = await flow({
      'POST /device/link_tg/request': CODE,
      'GET /device/link_tg/poll': (_r: unknown, n: number) => (n >= 3 ? LINKED : NOT_YET),
    });
    const done = f.run();
    await vi.advanceTimersByTimeAsync(10);
    expect(f.shown).toEqual([{ code: '482913', url: 'https://t.me/bot?start=482913' }]);
    expect(f.count('/device/link_tg/poll')).toBe(0);
    await vi.advanceTimersByTimeAsync(2900);
    expect(f.count('/device/link_tg/poll')).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(f.count('/device/link_tg/poll')).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.count('/device/link_tg/poll')).toBe(2);
    expect(f.went).toEqual([]);
    await vi.advanceTimersByTimeAsync(3000);
    await settle(done);
    expect(f.count('/device/link_tg/poll')).toBe(3);
    expect(f.a.device.getState()).toMatchObject({
      sessionToken: 'device-tok',
      sessionKind: 'device',
    });
    expect(f.count('/device/status')).toBe(1);
    expect(f.toasts()).toEqual([['success', 'Telegram привязан']]);
    expect(f.went).toEqual(['/profile']);
    // Every request of the link carries the device id.
    expect(
      f.seen
        .filter((r) => r.path.startsWith('/device/link_tg'))
        .every((r) => r.headers['X-Device-Id'] === 'dev-1'),
    ).toBe(true);
    expect(f.seen.find((r) => r.path === '/device/link_tg/request')).toMatchObject({
      method: 'POST',
      body: {},
    });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(f.count('/device/link_tg/poll')).toBe(3);
  });

  it('already linked on the first request: renewal, refresh, the info toast, the account, no polling', async () => {
    const f = await flow({
      'POST /device/link_tg/request': { body: { ok: true, already_linked: true } },
    });
    await settle(f.run());
    expect(f.toasts()).toEqual([['info', 'Telegram уже привязан']]);
    expect(f.went).toEqual(['/profile']);
    expect(f.shown).toEqual([]);
    expect(f.count('/device/session_token')).toBe(1);
    expect(f.count('/device/status')).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.count('/device/link_tg/poll')).toBe(0);
  });

  it('an answer without a code is "unavailable" but keeps its address and the polling', async () => {
    const f = await flow({
      'POST /device/link_tg/request': {
        body: { ok: true, auth_url: 'https://t.me/bot?start=web' },
      },
      'GET /device/link_tg/poll': NOT_YET,
    });
    void f.run();
    await vi.advanceTimersByTimeAsync(6010);
    expect(f.shown).toEqual([{ code: null, url: 'https://t.me/bot?start=web' }]);
    expect(f.count('/device/link_tg/poll')).toBe(2);
    f.loop.cancelled = true;
  });

  it.each([
    [{ link_url: 'L', deep_link: 'D', auth_url: 'A' }, 'L'],
    [{ link_url: '', deep_link: 'D', auth_url: 'A' }, 'D'],
    [{ deep_link: null, auth_url: 'A' }, 'A'],
    [{ link_url: 7 }, null],
    [{}, null],
  ])('the Telegram address of %j is %s', async (answer, want) => {
    const { linkAddress } = await import('./link-flow');
    expect(linkAddress(answer)).toBe(want);
  });

  it('leaving stops the polling at its next step', async () => {
    const f = await flow({
      'POST /device/link_tg/request': CODE,
      'GET /device/link_tg/poll': NOT_YET,
    });
    const done = f.run();
    await vi.advanceTimersByTimeAsync(3010);
    expect(f.count('/device/link_tg/poll')).toBe(1);
    f.loop.cancelled = true;
    await vi.advanceTimersByTimeAsync(30_000);
    await done;
    expect(f.count('/device/link_tg/poll')).toBe(1);
    expect(f.went).toEqual([]);
  });

  it('failed polls are ignored; a code older than 240 s is replaced before the next poll', async () => {
    let codes = 0;
    const f = await flow({
      'POST /device/link_tg/request': () => ({
        body: { ok: true, code: String(++codes), link_url: 'u' },
      }),
      'GET /device/link_tg/poll': (_r: unknown, n: number) => (n % 2 ? 'transport:reset' : NOT_YET),
    });
    void f.run();
    await vi.advanceTimersByTimeAsync(239_000);
    // Every other poll failed, and polling went on: one every 3 s plus the answers' own time.
    expect(f.count('/device/link_tg/poll')).toBeGreaterThan(70);
    expect(f.shown.map((s) => s.code)).toEqual(['1']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.shown.map((s) => s.code)).toEqual(['1', '2']);
    // The new code lives another 240 s from its own arrival.
    await vi.advanceTimersByTimeAsync(234_000);
    expect(f.shown.map((s) => s.code)).toEqual(['1', '2']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.shown.map((s) => s.code)).toEqual(['1', '2', '3']);
    expect(f.errors).toEqual([]);
    f.loop.cancelled = true;
  });

  it.each([
    [
      'the service text of a refusal',
      { status: 429, body: { ok: false, error: 'Слишком часто' } },
      'Слишком часто',
    ],
    ['the status without one', { status: 503, body: '' }, 'HTTP 503'],
    ['the host text of a transport failure', 'transport:host not allowed', 'host not allowed'],
  ])('a failed code request shows %s and ends the loop', async (_name, answer, text) => {
    const f = await flow({
      'POST /device/link_tg/request': answer,
      'GET /device/link_tg/poll': LINKED,
    });
    await settle(f.run());
    expect(f.errors).toEqual([text]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.count('/device/link_tg/poll')).toBe(0);
    expect(f.went).toEqual([]);
  });

  it('a renewal that fails shows its text and stops polling', async () => {
    let n = 0;
    const f = await flow({
      'POST /device/link_tg/request': () =>
        ++n === 1 ? CODE : { status: 500, body: { error: 'код недоступен' } },
      'GET /device/link_tg/poll': NOT_YET,
    });
    const done = f.run();
    await vi.advanceTimersByTimeAsync(243_010);
    await done;
    expect(f.errors).toEqual(['код недоступен']);
    const polls = f.count('/device/link_tg/poll');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.count('/device/link_tg/poll')).toBe(polls);
  });

  it('left while the code request is under way: a failure shows nothing, a code is not shown', async () => {
    for (const answer of [{ status: 500, body: { error: 'late' } }, CODE]) {
      const f = await flow(
        { 'POST /device/link_tg/request': answer, 'GET /device/link_tg/poll': NOT_YET },
        { holds: ['plugin:http|fetch'] },
      );
      const done = f.run();
      await vi.advanceTimersByTimeAsync(10);
      f.loop.cancelled = true;
      f.a.d.release('plugin:http|fetch');
      await vi.advanceTimersByTimeAsync(10_000);
      await done;
      expect({ errors: f.errors, shown: f.shown, polls: f.count('/device/link_tg/poll') }).toEqual({
        errors: [],
        shown: [],
        polls: 0,
      });
    }
  });

  it('left while a poll is under way: a linked answer still renews, announces and opens the account', async () => {
    const f = await flow({ 'POST /device/link_tg/request': CODE });
    const done = f.run();
    await vi.advanceTimersByTimeAsync(10);
    // From here the poll waits for the gate; the rest answers at once.
    const { paths, open: openGate } = gatedService(f.a.d, '/device/link_tg/poll', {
      '/device/link_tg/poll': { ok: true, linked: true },
      '/device/session_token': { ok: true, session_token: 'device-tok' },
      '/device/status': STATUS.body,
    });
    await vi.advanceTimersByTimeAsync(3000);
    expect(paths).toEqual(['/device/link_tg/poll']);
    f.loop.cancelled = true;
    openGate();
    await vi.advanceTimersByTimeAsync(10);
    await done;
    expect(paths).toEqual([
      '/device/link_tg/poll',
      '/device/session_token',
      '/device/register',
      '/device/status',
    ]);
    expect(f.toasts()).toEqual([['success', 'Telegram привязан']]);
    expect(f.went).toEqual(['/profile']);
  });

  it('one announcement per visit: the linked-id watch after the loop announced does nothing', async () => {
    const f = await flow({ 'POST /device/link_tg/request': { body: { already_linked: true } } });
    await settle(f.run());
    f.lf.noticeLinkedId(f.visit, f.view);
    expect(f.toasts()).toEqual([['info', 'Telegram уже привязан']]);
    expect(f.went).toEqual(['/profile']);
  });

  it('the linked-id watch alone: a forced renewal without waiting, the success toast, the account', async () => {
    const f = await flow({}, { holds: ['plugin:http|fetch'] });
    f.lf.noticeLinkedId(f.visit, f.view);
    expect(f.toasts()).toEqual([['success', 'Telegram уже привязан']]);
    expect(f.went).toEqual(['/profile']);
    f.a.d.release('plugin:http|fetch');
    await vi.advanceTimersByTimeAsync(10);
    expect(f.count('/device/session_token')).toBe(1);
  });
});

describe('the screen opened with an e-mail session', () => {
  // The account behind an e-mail session carries a user id, which reads as linked: the screen
  // must keep that session rather than trade it for one of the device.
  const emailSession = async (routes: Record<string, unknown>) => {
    const f = await flow({
      'GET /launcher/init': { body: { ok: true, user: { id: 42 } } },
      ...routes,
    });
    f.a.device.setState({ sessionToken: 'mail-tok', sessionKind: 'email' });
    return f;
  };

  it.each([
    [
      'the linked-id watch',
      (f: Awaited<ReturnType<typeof emailSession>>) => {
        f.lf.noticeLinkedId(f.visit, f.view);
        return vi.advanceTimersByTimeAsync(10);
      },
    ],
    ['an already-linked answer', (f: Awaited<ReturnType<typeof emailSession>>) => settle(f.run())],
  ])('%s keeps the e-mail session and opens the account', async (_name, act) => {
    const f = await emailSession({
      'POST /device/link_tg/request': { body: { ok: true, already_linked: true } },
    });
    await act(f);
    expect(f.went).toEqual(['/profile']);
    expect(f.count('/device/session_token')).toBe(0);
    expect(f.count('/device/status')).toBe(0);
    expect(f.a.device.getState()).toMatchObject({ sessionToken: 'mail-tok', sessionKind: 'email' });
  });
});

describe('e-mail login', () => {
  const SUB = `${API}/sub/x`;
  const LINK = 'vless://u@fra.example:443?security=reality#DE%20-%20Frankfurt';
  const loginRoutes = (answer: unknown) => ({
    'POST /auth/email/login': answer,
    'GET /launcher/init': {
      body: {
        ok: true,
        user: { id: 42, email: 'a@b.c' },
        subscription_url: SUB,
        subscription: { active: true, plan: 'Месяц' },
      },
    },
    'GET /sub/x': { raw: `${LINK}\n` },
  });

  it('signs in, reloads the account and the servers, announces and opens the account; the busy flag ends', async () => {
    const f = await flow(loginRoutes({ body: { ok: true, session_token: 'mail-tok' } }));
    expect(await settle(f.lf.loginWithEmail('  A@B.C ', ' pw ', f.visit, f.view))).toBe(true);
    expect(f.seen[0]).toMatchObject({
      path: '/auth/email/login',
      body: { email: 'a@b.c', password: ' pw ' },
    });
    expect(f.seen.map((r) => r.path)).toEqual([
      '/auth/email/login',
      '/launcher/init',
      '/sub/x',
      '/sub/x',
    ]);
    expect(f.a.device.getState()).toMatchObject({ sessionToken: 'mail-tok', sessionKind: 'email' });
    await vi.waitFor(() =>
      expect(f.a.servers.getState().list.map((e) => e.host)).toEqual(['fra.example']),
    );
    expect(f.toasts()).toEqual([['success', 'Вход выполнен']]);
    expect(f.went).toEqual(['/profile']);
    expect(f.errors).toEqual([null]);
    expect(f.busy).toEqual([true, false]);
    // The account now carries a user id; that must not pass for a Telegram link and swap the
    // e-mail session for a device session.
    f.lf.noticeLinkedId(f.visit, f.view);
    expect(f.count('/device/session_token')).toBe(0);
    expect(f.went).toEqual(['/profile']);
  });

  it.each([
    ['the account reload fails', { 'GET /launcher/init': { status: 500, body: {} } }, 'HTTP 500'],
    [
      'the account reload finds no network',
      { 'GET /launcher/init': 'transport:offline' },
      'offline',
    ],
  ])(
    'signed in but %s: success, the account screen, and the failure as its own toast',
    async (_name, routes, text) => {
      const f = await flow({
        ...loginRoutes({ body: { ok: true, session_token: 'mail-tok' } }),
        ...routes,
      });
      expect(await settle(f.lf.loginWithEmail('a@b.c', 'pw', f.visit, f.view))).toBe(true);
      expect(f.a.device.getState()).toMatchObject({
        sessionToken: 'mail-tok',
        sessionKind: 'email',
      });
      expect(f.toasts()).toEqual([
        ['success', 'Вход выполнен'],
        ['error', `Не удалось обновить подписку: ${text}`],
      ]);
      expect(f.errors).toEqual([null]);
      expect(f.went).toEqual(['/profile']);
      expect(f.busy).toEqual([true, false]);
    },
  );

  it.each([
    [
      'succeeds',
      { ok: true, session_token: 'mail-tok' },
      { sessionToken: 'mail-tok', sessionKind: 'email' },
      [['success', 'Вход выполнен']],
    ],
    [
      'fails',
      { ok: false, error: 'Неверный пароль' },
      { sessionToken: 'device-tok', sessionKind: 'device' },
      [
        ['error', 'Неверный пароль'],
        ['success', 'Telegram привязан'],
      ],
    ],
  ])(
    'a "linked" poll while an e-mail login runs waits for it; the login %s',
    async (_name, loginAnswer, session, toasts) => {
      const f = await flow({ 'POST /device/link_tg/request': CODE });
      const done = f.run();
      await vi.advanceTimersByTimeAsync(10);
      // The login's answer waits for the gate; the poll meanwhile reports the account linked.
      const { paths, open: openGate } = gatedService(f.a.d, '/auth/email/login', {
        '/auth/email/login': loginAnswer,
        '/launcher/init': { ok: true, user: { id: 42 } },
        '/device/link_tg/poll': { ok: true, linked: true },
        '/device/session_token': { ok: true, session_token: 'device-tok' },
        '/device/status': STATUS.body,
      });
      const login = f.lf.loginWithEmail('a@b.c', 'pw', f.visit, f.view);
      await vi.advanceTimersByTimeAsync(6100);
      expect(paths.filter((p) => p === '/device/link_tg/poll')).toHaveLength(2);
      expect(paths).not.toContain('/device/session_token');
      openGate();
      await settle(login);
      // Signed in, the screen is left; otherwise the next poll finishes the link.
      if (f.went.length > 0) f.loop.cancelled = true;
      await settle(done);
      expect(f.a.device.getState()).toMatchObject(session);
      expect(f.toasts()).toEqual(toasts);
      expect(f.went).toEqual(['/profile']);
    },
  );

  it.each([
    [
      'the service text',
      { body: { ok: false, error: 'Аккаунт заблокирован' } },
      'Аккаунт заблокирован',
    ],
    ['the fixed text without one', { body: { ok: false } }, 'Неверный email или пароль'],
    ['a failed request', { status: 500, body: {} }, 'HTTP 500'],
  ])(
    'a failure shows %s in the box and as a toast; nothing is reloaded',
    async (_name, answer, text) => {
      const f = await flow(loginRoutes(answer));
      expect(await settle(f.lf.loginWithEmail('a@b.c', 'pw', f.visit, f.view))).toBe(false);
      expect(f.errors).toEqual([null, text]);
      expect(f.toasts()).toEqual([['error', text]]);
      expect(f.busy).toEqual([true, false]);
      expect(f.went).toEqual([]);
      expect(f.seen.map((r) => r.path)).toEqual(['/auth/email/login']);
      expect(f.a.device.getState().sessionToken).toBeNull();
      // After a failed attempt the watch works again.
      f.lf.noticeLinkedId(f.visit, f.view);
      expect(f.went).toEqual(['/profile']);
    },
  );

  it.each([
    ['a blank e-mail', '   ', 'pw'],
    ['an empty password', 'a@b.c', ''],
  ])('%s does nothing', async (_name, email, password) => {
    const f = await flow({});
    expect(await settle(f.lf.loginWithEmail(email, password, f.visit, f.view))).toBe(false);
    expect({ seen: f.seen, busy: f.busy, errors: f.errors }).toEqual({
      seen: [],
      busy: [],
      errors: [],
    });
  });
});
