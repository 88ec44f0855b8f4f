import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const msg = (sender: string, message: string, extra: Record<string, unknown> = {}) => ({
  sender,
  message,
  created_at: '2026-12-10T08:00:00Z',
  ...extra,
});
const CLOSED = { status: 'closed', created_at: '2026-12-01', messages: [msg('user', 'old')] };
const OPEN_A = {
  status: 'open',
  created_at: '2026-12-10',
  messages: [msg('user', 'first'), msg('admin', 'second')],
};
const OPEN_B = { status: 'pending', messages: [msg('user', 'other')] };

async function app(
  routes: Record<string, unknown>,
  session: { token?: string | null; deviceId?: string | null } = {},
) {
  const a = await freshApp();
  const seen = serveApi(a.d, routes);
  a.device.setState({
    deviceId: session.deviceId === undefined ? 'dev-1' : session.deviceId,
    sessionToken: session.token === undefined ? 'tok-1' : session.token,
  });
  const support = await import('./support');
  return { ...a, seen, support, store: support.useSupportStore };
}

describe('open ticket', () => {
  it.each([
    ['the first not closed', [CLOSED, OPEN_A, OPEN_B], OPEN_A],
    ['a ticket without a status counts as open', [CLOSED, { messages: [] }], { messages: [] }],
    ['every ticket closed', [CLOSED, CLOSED], null],
    ['no tickets', [], null],
  ])('%s', async (_name, tickets, want) => {
    const { openTicket } = await import('./support');
    expect(openTicket(tickets)).toEqual(want);
  });
});

describe('message time', () => {
  it('hours and minutes, two digits each, of the local time; nothing for a missing or unreadable date', async () => {
    const { messageTime } = await import('./support');
    const d = new Date(2026, 11, 10, 8, 3);
    expect(messageTime(d.toISOString())).toBe('08:03');
    expect(messageTime(new Date(2026, 11, 10, 17, 45).toISOString())).toBe('17:45');
    expect([
      messageTime('not a date'),
      messageTime(''),
      messageTime(null),
      messageTime(undefined),
    ]).toEqual(['', '', '', '']);
  });
});

describe('load', () => {
  it('a huge history keeps only the latest messages a chat shows, and counts the rest', async () => {
    const messages = Array.from({ length: 110_000 }, (_, i) => msg('user', `m${i}`));
    const a = await app({
      'GET /launcher/support/history': {
        body: { ok: true, tickets: [{ status: 'open', messages }] },
      },
    });
    await a.store.getState().load();
    const { MAX_CHAT_MESSAGES } = a.support;
    const s = a.store.getState();
    const kept = a.support.openTicket(s.tickets)!.messages!;
    expect(kept).toHaveLength(MAX_CHAT_MESSAGES);
    expect(kept.at(-1)!.message).toBe('m109999');
    expect(kept[0].message).toBe(`m${110_000 - MAX_CHAT_MESSAGES}`);
    expect(s.hiddenMessages).toBe(110_000 - MAX_CHAT_MESSAGES);
    // A short history hides nothing.
    a.seen.length = 0;
    const short = await app({
      'GET /launcher/support/history': { body: { ok: true, tickets: [OPEN_A] } },
    });
    await short.store.getState().load();
    expect(short.store.getState().hiddenMessages).toBe(0);
  });

  it('keeps only records of tickets and messages, and only texts in their fields', async () => {
    const a = await app({
      'GET /launcher/support/history': {
        body: {
          ok: true,
          tickets: [
            null,
            'open',
            {
              status: 7,
              messages: [null, 3, msg('user', 'kept'), { sender: 'admin', message: { a: 1 } }],
            },
            { status: 'open', messages: 'none' },
          ],
        },
      },
    });
    await a.store.getState().load();
    const { tickets } = a.store.getState();
    expect(tickets).toHaveLength(2);
    expect(a.support.openTicket(tickets)?.messages).toEqual([
      msg('user', 'kept'),
      { sender: 'admin' },
    ]);
    expect(tickets[1].messages).toEqual([]);
  });

  it('asks with the session and the device id, keeps the tickets in the order received', async () => {
    const a = await app({
      'GET /launcher/support/history': { body: { ok: true, tickets: [CLOSED, OPEN_A, OPEN_B] } },
    });
    const done = a.store.getState().load();
    expect(a.store.getState().loading).toBe(true);
    await done;
    expect(a.seen[0].headers).toMatchObject({
      Authorization: 'Bearer tok-1',
      'X-Device-Id': 'dev-1',
    });
    const s = a.store.getState();
    expect(s.loading).toBe(false);
    expect(a.support.openTicket(s.tickets)?.messages?.map((m) => m.message)).toEqual([
      'first',
      'second',
    ]);
  });

  it('a silent load leaves loading alone; an answer without tickets empties the list', async () => {
    const a = await app({ 'GET /launcher/support/history': { body: { ok: true } } });
    a.store.setState({ tickets: [OPEN_A] });
    const done = a.store.getState().load(true);
    expect(a.store.getState().loading).toBe(false);
    await done;
    expect(a.store.getState().tickets).toEqual([]);
  });

  it.each([
    ['ok false', { body: { ok: false, error: 'boom' } }],
    ['a server error', { status: 500, body: { error: 'down' } }],
    ['a transport failure', 'transport:connection refused'],
  ])('%s keeps the shown conversation and ends loading', async (_name, answer) => {
    const a = await app({ 'GET /launcher/support/history': answer });
    a.store.setState({ tickets: [OPEN_A], requiresSession: false });
    await a.store.getState().load();
    expect(a.store.getState()).toMatchObject({
      tickets: [OPEN_A],
      loading: false,
      requiresSession: false,
    });
  });

  it('without a session it asks for Telegram until a later load succeeds', async () => {
    let tokenAnswer: unknown = { body: { ok: false } };
    const a = await app(
      {
        'GET /device/session_token': () => tokenAnswer,
        'GET /launcher/support/history': { body: { ok: true, tickets: [OPEN_A] } },
      },
      { token: null },
    );
    await a.store.getState().load();
    expect(a.store.getState()).toMatchObject({
      requiresSession: true,
      loading: false,
      tickets: [],
    });
    expect(a.seen.map((r) => r.path)).toEqual(['/device/session_token']);
    tokenAnswer = { body: { ok: true, session_token: 'fresh' } };
    await a.store.getState().load();
    expect(a.store.getState()).toMatchObject({ requiresSession: false, tickets: [OPEN_A] });
  });

  it('without a device id nothing is asked and nothing is sent', async () => {
    const a = await app({}, { deviceId: null });
    await a.store.getState().load();
    expect(await a.store.getState().send('hello')).toBe(false);
    expect(a.seen).toEqual([]);
    expect(a.store.getState()).toMatchObject({ loading: false, sending: false });
  });
});

describe('send', () => {
  it('posts the trimmed text, then reloads silently and answers true', async () => {
    const sent: string[] = [];
    const a = await app({
      'POST /launcher/support': (req: { body: { message: string } }) => {
        sent.push(req.body.message);
        return { body: { ok: true } };
      },
      'GET /launcher/support/history': () => ({
        body: {
          ok: true,
          tickets: [{ status: 'open', messages: sent.map((m) => msg('user', m)) }],
        },
      }),
    });
    const done = a.store.getState().send('  Привет, не работает  \n');
    expect(a.store.getState().sending).toBe(true);
    expect(await done).toBe(true);
    expect(a.seen.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /launcher/support',
      'GET /launcher/support/history',
    ]);
    expect(a.seen[0].body).toEqual({ message: 'Привет, не работает' });
    const s = a.store.getState();
    expect(s).toMatchObject({ sending: false, loading: false });
    expect(s.tickets[0].messages?.[0].message).toBe('Привет, не работает');
  });

  it('a poll that started before the send and answers after it does not hide the sent message', async () => {
    const sent: string[] = [];
    let answerPoll: (() => void) | null = null;
    const history = () => ({
      body: { ok: true, tickets: [{ status: 'open', messages: sent.map((m) => msg('user', m)) }] },
    });
    const a = await app({
      'POST /launcher/support': (req: { body: { message: string } }) => {
        sent.push(req.body.message);
        return { body: { ok: true } };
      },
      // The first history request is the poll: it sees the ticket as it was, and answers late.
      'GET /launcher/support/history': (_req: unknown, n: number) => {
        if (n > 1) return history();
        const before = history();
        return new Promise((resolve) => (answerPoll = () => resolve(before)));
      },
    });
    const poll = a.store.getState().load(true);
    await vi.waitFor(() => expect(answerPoll).not.toBeNull());
    expect(await a.store.getState().send('новое')).toBe(true);
    const shown = () =>
      a.support.openTicket(a.store.getState().tickets)?.messages?.map((m) => m.message);
    expect(shown()).toEqual(['новое']);
    answerPoll!();
    await poll;
    expect(shown()).toEqual(['новое']);
  });

  it('a text of blanks is not sent', async () => {
    const a = await app({});
    expect(await a.store.getState().send(' \n\t ')).toBe(false);
    expect(a.seen).toEqual([]);
    expect(a.store.getState().sending).toBe(false);
  });

  it.each([
    ['ok false', { body: { ok: false, error: 'empty message' } }],
    ['a server error', { status: 502, body: '' }],
  ])('%s answers false without a reload', async (_name, answer) => {
    const a = await app({ 'POST /launcher/support': answer });
    expect(await a.store.getState().send('hi')).toBe(false);
    expect(a.seen.map((r) => r.path)).toEqual(['/launcher/support']);
    expect(a.store.getState()).toMatchObject({ sending: false, requiresSession: false });
  });

  it('without a session answers false and asks for Telegram', async () => {
    const a = await app(
      { 'GET /device/session_token': { status: 500, body: {} } },
      { token: null },
    );
    expect(await a.store.getState().send('hi')).toBe(false);
    expect(a.store.getState()).toMatchObject({ sending: false, requiresSession: true });
    expect(a.seen.some((r) => r.path === '/launcher/support')).toBe(false);
  });
});
