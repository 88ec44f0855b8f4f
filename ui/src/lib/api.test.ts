import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';

afterEach(() => vi.restoreAllMocks());

describe('apiRequest', () => {
  it('headers, body and the console line', async () => {
    const a = await freshApp();
    const seen = serveApi(a.d, {
      'POST /x': { body: { ok: true } },
      'GET /y': { body: { ok: true } },
    });
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    await a.api.apiRequest('/x', { method: 'POST', token: 'tok', deviceId: 'dev', body: {} });
    await a.api.apiRequest('/y', { token: '', deviceId: '' });
    expect(seen[0]).toEqual({
      method: 'POST',
      path: '/x',
      headers: {
        Accept: 'application/json',
        'Content-Type': 'application/json',
        Authorization: 'Bearer tok',
        'X-Device-Id': 'dev',
      },
      body: {},
    });
    expect(a.d.callsOf('plugin:http|fetch')[0].args.body).toBe('{}');
    expect(seen[1]).toEqual({
      method: 'GET',
      path: '/y',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
      body: undefined,
    });
    expect(info.mock.calls).toEqual([['[api] POST /x →200'], ['[api] GET /y →200']]);
  });

  it.each([
    [
      'envelope with ok beside it is unwrapped',
      { raw: '{"response":{"ok":true,"v":1},"ok":true}' },
      { ok: true, v: 1 },
    ],
    [
      'four keys stay',
      { raw: '{"response":1,"a":1,"b":2,"c":3}' },
      { response: 1, a: 1, b: 2, c: 3 },
    ],
    ['arrays are never unwrapped', { raw: '[{"response":1}]' }, [{ response: 1 }]],
    ['plain text stays text', { raw: 'hello' }, 'hello'],
    ['empty answer is null', { raw: '' }, null],
    [
      'ok false is still an answer',
      { raw: '{"ok":false,"error":"nope"}' },
      { ok: false, error: 'nope' },
    ],
  ])('%s', async (_name, route, want) => {
    const a = await freshApp();
    serveApi(a.d, { 'GET /p': route });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(await a.api.apiRequest('/p')).toEqual(want);
  });

  it.each([
    [500, '{"error":"database down"}', 'database down', { error: 'database down' }],
    [502, '<html>Bad gateway</html>', 'HTTP 502', '<html>Bad gateway</html>'],
    [404, '{"error":{"code":7}}', '{"code":7}', { error: { code: 7 } }],
    [401, '{"response":{"error":"expired"}}', 'expired', { error: 'expired' }],
  ])('status %i fails with ApiError', async (status, raw, message, body) => {
    const a = await freshApp();
    serveApi(a.d, { 'GET /p': { status, raw } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const err = await a.api.apiRequest('/p').catch((e) => e);
    expect(err).toBeInstanceOf(a.api.ApiError);
    expect(err).toMatchObject({ status, message, body });
  });

  it('a transport failure passes unchanged and writes no line', async () => {
    const a = await freshApp();
    serveApi(a.d, { 'GET /p': 'transport:connection refused' });
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    await expect(a.api.apiRequest('/p')).rejects.toBe('connection refused');
    expect(info).not.toHaveBeenCalled();
  });

  it('emailLogin and launcherVersion carry neither token nor device id', async () => {
    const a = await freshApp();
    const seen = serveApi(a.d, {
      'POST /auth/email/login': { body: { ok: false } },
      'GET /launcher/version': { body: {} },
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await a.api.serviceApi.emailLogin('a@b', 'pw');
    await a.api.serviceApi.launcherVersion();
    for (const r of seen) {
      expect(r.headers).not.toHaveProperty('Authorization');
      expect(r.headers).not.toHaveProperty('X-Device-Id');
    }
    expect(seen[0].body).toEqual({ email: 'a@b', password: 'pw' });
  });
});

describe('withLauncherSession', () => {
  async function withDevice(routes: Record<string, unknown>, state: Record<string, unknown> = {}) {
    const a = await freshApp();
    const seen = serveApi(a.d, routes);
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.device.setState({ deviceId: 'dev-1', sessionToken: 'old', sessionKind: 'email', ...state });
    return { ...a, seen };
  }
  const init = (a: Awaited<ReturnType<typeof withDevice>>) =>
    a.session.withLauncherSession((token, id) => a.api.serviceApi.init(token, id));

  it('no device id: NO_SESSION and no request', async () => {
    const a = await withDevice({}, { deviceId: null });
    expect(await init(a)).toBe(a.session.NO_SESSION);
    expect(a.seen).toEqual([]);
  });

  it('401 renews once (device session) and repeats with the new token', async () => {
    const a = await withDevice({
      'GET /launcher/init': (req: { headers: Record<string, string> }) =>
        req.headers.Authorization === 'Bearer new'
          ? { body: { ok: true } }
          : { status: 401, body: { error: 'expired' } },
      'GET /device/session_token': { body: { ok: true, session_token: 'new' } },
    });
    expect(await init(a)).toEqual({ ok: true });
    expect(a.seen.map((r) => `${r.path} ${r.headers.Authorization ?? ''}`)).toEqual([
      '/launcher/init Bearer old',
      '/device/session_token ',
      '/launcher/init Bearer new',
    ]);
    expect(a.device.getState()).toMatchObject({ sessionToken: 'new', sessionKind: 'device' });
    expect(a.d.secrets.session_token).toBe('new');
  });

  it('401 without a renewed token passes the first failure on', async () => {
    const a = await withDevice({
      'GET /launcher/init': { status: 401, body: { error: 'expired' } },
      'GET /device/session_token': { body: { ok: false } },
    });
    await expect(init(a)).rejects.toMatchObject({ status: 401, message: 'expired' });
  });

  it('a second failure after the renewal is passed on unchanged', async () => {
    const a = await withDevice({
      'GET /launcher/init': (_r: unknown, n: number) =>
        n === 1 ? { status: 403, body: {} } : { status: 500, body: { error: 'boom' } },
      'GET /device/session_token': { body: { ok: true, session_token: 'new' } },
    });
    await expect(init(a)).rejects.toMatchObject({ status: 500, message: 'boom' });
  });

  it.each([
    ['a 5xx', { status: 503, body: {} }],
    ['a transport failure', 'transport:timed out'],
  ])('%s neither renews nor replaces an e-mail session', async (_n, route) => {
    const a = await withDevice({
      'GET /launcher/init': route,
      'GET /device/session_token': { body: { ok: true, session_token: 'dev' } },
    });
    await expect(init(a)).rejects.toBeDefined();
    expect(a.seen.map((r) => r.path)).toEqual(['/launcher/init']);
    expect(a.device.getState()).toMatchObject({ sessionToken: 'old', sessionKind: 'email' });
  });

  it('ok false is an answer, not a failure', async () => {
    const a = await withDevice({ 'GET /launcher/init': { body: { ok: false } } });
    expect(await init(a)).toEqual({ ok: false });
    expect(a.seen).toHaveLength(1);
  });
});

describe('answer size bounds', () => {
  it("an answer over its endpoint's bound is refused with a clear error before it is parsed", async () => {
    const a = await freshApp();
    const { ANSWER_LIMITS, answerTooLarge } = a.api;
    const huge = JSON.stringify({ ok: true, pad: 'x'.repeat(ANSWER_LIMITS.default) });
    serveApi(a.d, {
      'GET /launcher/version': { raw: huge },
      'GET /device/status': { raw: JSON.stringify({ ok: true }) },
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parse = vi.spyOn(JSON, 'parse');
    await expect(a.api.serviceApi.launcherVersion()).rejects.toThrow(
      answerTooLarge(ANSWER_LIMITS.default),
    );
    expect(parse.mock.calls.some(([text]) => text === huge)).toBe(false);
    // Every bound stays below the HTTP facility's own 32 MB.
    for (const limit of Object.values(ANSWER_LIMITS)) expect(limit).toBeLessThan(32 << 20);
    // The rest keeps working.
    await expect(a.api.serviceApi.deviceStatus('dev-1')).resolves.toEqual({ ok: true });
  });

  it('a subscription document over its bound is refused before it is read', async () => {
    const a = await freshApp();
    const { ANSWER_LIMITS, answerTooLarge } = a.api;
    a.d.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: '',
      headers: [],
      body: 'vless://'.padEnd(ANSWER_LIMITS.subscription + 1, 'x'),
    }));
    await expect(a.api.fetchSubscription('https://sub.example/s')).rejects.toThrow(
      answerTooLarge(ANSWER_LIMITS.subscription),
    );
    await expect(a.api.fetchClientConfig('https://sub.example/s')).resolves.toBeNull();
  });
});
