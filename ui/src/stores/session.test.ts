// The session's one writer under every order of answers: device-token requests (the start-up's,
// a screen's, a forced renewal) and e-mail logins, their answers and the keyring's writes, in
// orders chosen by fast-check's scheduler, against a small reference model.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { inEveryOrder } from '../../test/support/orders';

type Step = { do: 'ask' } | { do: 'renew' } | { do: 'login'; ok: boolean };
const step: fc.Arbitrary<Step> = fc.oneof(
  fc.constant({ do: 'ask' as const }),
  fc.constant({ do: 'renew' as const }),
  fc.record({ do: fc.constant('login' as const), ok: fc.boolean() }),
);

// What the store saw, in order: a request sent, its answer arriving.
type Event =
  | { at: 'sent'; kind: 'device' | 'email'; token: string | null }
  | { at: 'answered'; kind: 'device' | 'email'; token: string | null };

// The reference: a device token applies unless a newer device request was sent, or a login
// succeeded, after it was asked for; a login that succeeds applies unless a newer login was sent.
function expected(events: Event[]) {
  let session: { token: string; kind: 'device' | 'email' } | null = null;
  let lastDeviceSent: string | null = null;
  let lastLoginSent: string | null = null;
  const staleDevices = new Set<string>();
  for (const e of events) {
    if (e.at === 'sent') {
      if (e.kind === 'device') {
        if (lastDeviceSent) staleDevices.add(lastDeviceSent);
        lastDeviceSent = e.token;
      } else lastLoginSent = e.token;
      continue;
    }
    if (e.token === null) continue; // a refused login
    if (e.kind === 'device' && !staleDevices.has(e.token))
      session = { token: e.token, kind: 'device' };
    if (e.kind === 'email' && e.token === lastLoginSent) {
      session = { token: e.token, kind: 'email' };
      if (lastDeviceSent) staleDevices.add(lastDeviceSent);
    }
  }
  return session;
}

describe('one writer of the session', () => {
  it('the session stored last is the latest request, and a login beats every token asked before it', async () => {
    const a = await freshApp({ stores: { 'secure.json': {} } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const device = a.device;
    const api = a.api.serviceApi;
    let sched: fc.Scheduler | null = null;
    let events: Event[] = [];
    let n = 0;
    vi.spyOn(api, 'deviceSessionToken').mockImplementation(() => {
      const token = `dev-${++n}`;
      events.push({ at: 'sent', kind: 'device', token });
      return sched!.schedule(Promise.resolve(), `answer ${token}`).then(() => {
        events.push({ at: 'answered', kind: 'device', token });
        return { ok: true, session_token: token };
      });
    });
    vi.spyOn(api, 'emailLogin').mockImplementation((_e, password) => {
      const token = `mail-${++n}`;
      const ok = password === 'right';
      events.push({ at: 'sent', kind: 'email', token });
      return sched!.schedule(Promise.resolve(), `answer ${token}`).then(() => {
        events.push({ at: 'answered', kind: 'email', token: ok ? token : null });
        return ok ? { ok: true, session_token: token } : { ok: false };
      });
    });
    // The keyring answers in the scheduler's order too.
    a.d.handle('plugin:secret|set', (args) =>
      sched!.schedule(Promise.resolve(), `keyring ${args.value}`).then(() => {
        a.d.secrets[args.key] = args.value;
        return null;
      }),
    );

    const run = (s: Step): Promise<unknown> => {
      const d = device.getState();
      if (s.do === 'ask') return d.ensureLauncherSession();
      if (s.do === 'renew') return d.ensureLauncherSession(true);
      return d.loginEmail('a@b.c', s.ok ? 'right' : 'wrong');
    };

    await inEveryOrder(fc.array(step, { minLength: 1, maxLength: 6 }), async (s, steps) => {
      sched = s;
      events = [];
      device.setState({ deviceId: 'd1', sessionToken: null, sessionKind: null });
      for (const key of Object.keys(a.d.secrets)) delete a.d.secrets[key];
      for (const key of Object.keys(a.d.stores['secure.json']))
        delete a.d.stores['secure.json'][key];
      // Each step starts at a moment the scheduler picks among the answers.
      const done = steps.map((st, i) =>
        s
          .schedule(Promise.resolve(), `step ${i} ${st.do}`)
          .then(() => run(st))
          .catch(() => {}),
      );
      await s.waitFor(Promise.all(done));
      const want = expected(events);
      const { sessionToken, sessionKind } = device.getState();
      expect({ token: sessionToken, kind: sessionKind }).toEqual({
        token: want?.token ?? null,
        kind: want?.kind ?? null,
      });
      // What protected storage and secure.json hold last is that same session.
      expect(a.d.secrets.session_token ?? null).toBe(want?.token ?? null);
      expect(a.d.stores['secure.json'].session_kind ?? null).toBe(want?.kind ?? null);
    });
  });

  it('a device token asked for before an e-mail login and answered after it leaves the e-mail session', async () => {
    const a = await freshApp({ stores: { 'secure.json': { device_id: 'd1' } } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    let answerDevice: (() => void) | null = null;
    serveApi(a.d, {
      'GET /device/session_token': () =>
        new Promise((r) => (answerDevice = () => r({ body: { ok: true, session_token: 'dev' } }))),
      'POST /auth/email/login': { body: { ok: true, session_token: 'mail' } },
    });
    await a.device.getState().hydrate();
    // The start-up asks for a device session; the user signs in before it is answered.
    const startUp = a.device.getState().ensureLauncherSession();
    await vi.waitFor(() => expect(answerDevice).not.toBeNull());
    await a.device.getState().loginEmail('a@b.c', 'pw');
    answerDevice!();
    expect(await startUp).toBe('mail');
    expect(a.device.getState()).toMatchObject({ sessionToken: 'mail', sessionKind: 'email' });
    expect(a.d.secrets.session_token).toBe('mail');
    expect(a.d.saved['secure.json'].session_kind).toBe('email');
  });

  it('a call turned down for a session the user has since replaced by a login retries with the login, not a renewal', async () => {
    const a = await freshApp({ stores: { 'secure.json': { device_id: 'd1' } } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    serveApi(a.d, {
      'GET /device/session_token': { body: { ok: true, session_token: 'renewed' } },
      'POST /auth/email/login': { body: { ok: true, session_token: 'mail' } },
    });
    await a.device.getState().hydrate();
    a.device.setState({ sessionToken: 'old', sessionKind: 'device' });
    const { ApiError } = a.api;
    const used: string[] = [];
    let refuse: (() => void) | null = null;
    const answer = a.session.withLauncherSession((token) => {
      used.push(token);
      if (token !== 'old') return Promise.resolve('the account');
      return new Promise<string>(
        (_, reject) => (refuse = () => reject(new ApiError(401, 'HTTP 401', null))),
      );
    });
    await vi.waitFor(() => expect(refuse).not.toBeNull());
    await a.device.getState().loginEmail('a@b.c', 'pw');
    refuse!();
    expect(await answer).toBe('the account');
    expect(used).toEqual(['old', 'mail']);
    expect(a.d.callsOf('plugin:http|fetch').map((c) => c.args.url)).not.toContain(
      'https://127.0.0.1:8443/device/session_token',
    );
    expect(a.device.getState()).toMatchObject({ sessionToken: 'mail', sessionKind: 'email' });
  });
});
