import { act } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { pageVisibilityInAct } from '../../test/support/visibility';
import { mount as mountRoot } from '../../test/support/mount';
import { hiddenMessagesText } from '../stores/support';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const at = (h: number, m: number) => new Date(2026, 11, 10, h, m).toISOString();
const TICKETS = [
  {
    status: 'closed',
    created_at: '2026-12-01T10:00:00Z',
    messages: [{ sender: 'user', message: 'старый вопрос' }],
  },
  {
    status: 'open',
    created_at: '2026-12-10T08:00:00Z',
    messages: [
      { sender: 'user', message: 'Как добавить устройство?', created_at: at(8, 0) },
      {
        sender: 'admin',
        message: 'Вот инструкция',
        attachment_url: 'https://files.example/a.pdf',
        attachment_name: '',
        created_at: at(8, 3),
      },
      { sender: '', message: 'Спасибо', created_at: 'вчера' },
    ],
  },
  { status: 'open', messages: [{ sender: 'user', message: 'второй открытый' }] },
];

async function mount(
  token: string | null,
  history: unknown = { body: { ok: true, tickets: TICKETS } },
  routes: Record<string, unknown> = {},
) {
  const a = await freshApp();
  const seen = serveApi(a.d, {
    'GET /launcher/support/history': history,
    'GET /device/session_token': { body: { ok: false } },
    ...routes,
  });
  a.device.setState({ deviceId: 'dev-1', sessionToken: token });
  const { SupportPage } = await import('./SupportPage');
  const support = (await import('../stores/support')).useSupportStore;
  vi.useFakeTimers();
  const view = mountRoot();
  const { host, unmount } = view;
  await view.renderSettled(
    <MemoryRouter>
      <SupportPage />
    </MemoryRouter>,
  );
  await act(() => vi.advanceTimersByTimeAsync(20));
  const histories = () => seen.filter((r) => r.path === '/launcher/support/history').length;
  return { a, seen, host, support, histories, unmount };
}

const field = (host: HTMLElement) => host.querySelector('textarea');
const sendButton = (host: HTMLElement) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('Отправить'))!;
function type(host: HTMLElement, text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(field(host), text);
    field(host)!.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const pressEnter = (host: HTMLElement) =>
  act(async () => {
    field(host)!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
    );
  });

describe('support screen', () => {
  it('draws the open ticket: sides, support label, nameless attachment, times and the ticket date', async () => {
    const t = await mount('tok');
    const bubbles = [...t.host.querySelectorAll('[data-testid="bubble"]')];
    expect(bubbles.map((b) => b.getAttribute('data-from'))).toEqual(['user', 'support', 'user']);
    expect(
      bubbles.map((b) => b.querySelector('[data-testid="support-label"]')?.textContent ?? null),
    ).toEqual([null, 'Velmorian Support', null]);
    expect(bubbles[0].textContent).toContain('Как добавить устройство?');
    const link = bubbles[1].querySelector('a')!;
    expect(link.textContent).toBe('📎 вложение');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(
      bubbles.map((b) => b.querySelector('[data-testid="bubble-time"]')?.textContent ?? null),
    ).toEqual(['08:00', '08:03', null]);
    expect(t.host.querySelector('[data-testid="ticket-date"]')?.textContent).toBe(
      'Обращение от 10.12.2026',
    );
    expect(t.host.textContent).not.toContain('второй открытый');
    // The attachment goes out through the system's browser, not a window of the page.
    await act(async () => link.click());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(t.a.d.callsOf('open_external').map((c) => c.args)).toEqual([
      { url: 'https://files.example/a.pdf' },
    ]);
    t.unmount();
  });

  it.each([
    ['an address that is not https opens nothing', 'javascript:alert(1)', null],
    ['a failure of the host', 'https://files.example/a.pdf', 'no browser'],
  ])('an attachment: %s and shows the failure', async (_name, url, hostError) => {
    const history = {
      body: {
        ok: true,
        tickets: [
          {
            status: 'open',
            messages: [{ sender: 'admin', message: 'файл', attachment_url: url }],
          },
        ],
      },
    };
    const t = await mount('tok', history);
    t.a.d.handle('open_external', () => {
      if (hostError) throw hostError;
      return null;
    });
    await act(async () => t.host.querySelector<HTMLElement>('[data-testid="attachment"]')!.click());
    await act(() => vi.advanceTimersByTimeAsync(10));
    const ui = (await import('../stores/ui')).useUiStore;
    expect(t.a.d.callsOf('open_external').length).toBe(hostError ? 1 : 0);
    expect(ui.getState().toasts.map((x) => [x.kind, x.message])).toEqual([
      ['error', hostError ?? 'Не удалось открыть ссылку'],
    ]);
    t.unmount();
  });

  it('with a session it reloads every 10 s without the spinner, and stops when left', async () => {
    const t = await mount('tok', { body: { ok: true, tickets: [] } });
    expect(t.histories()).toBe(1);
    expect(t.host.textContent).toContain('Опишите вопрос — начнём диалог.');
    const loadingSeen: boolean[] = [];
    const stop = t.support.subscribe((s) => loadingSeen.push(s.loading));
    await act(() => vi.advanceTimersByTimeAsync(9_900));
    expect(t.histories()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(t.histories()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(t.histories()).toBe(3);
    expect(loadingSeen.includes(true)).toBe(false);
    stop();
    t.unmount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(t.histories()).toBe(3);
  });

  it('asks nothing while the page is hidden and reloads at once when it is back', async () => {
    const setVisibility = pageVisibilityInAct();
    const t = await mount('tok', { body: { ok: true, tickets: TICKETS } });
    expect(t.histories()).toBe(1);
    setVisibility('hidden');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(t.histories()).toBe(1);
    setVisibility('visible');
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(t.histories()).toBe(2);
    // The conversation stays on screen through the reload, and the 10 s rhythm starts again.
    expect(t.host.textContent).toContain('Вот инструкция');
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(t.histories()).toBe(3);
    t.unmount();
  });

  it('without a session: one attempt, the Telegram prompt; a session appearing loads again and starts polling', async () => {
    const t = await mount(null);
    expect(t.seen.map((r) => r.path)).toEqual(['/device/session_token']);
    expect(t.host.querySelector('[data-testid="support-link-prompt"]')?.textContent).toContain(
      'Чтобы писать в поддержку прямо в приложении, привяжите Telegram — ответы будут приходить сюда и в бот.',
    );
    expect(t.host.querySelector('textarea')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(t.seen).toHaveLength(1);
    await act(async () => t.a.device.setState({ sessionToken: 'tok' }));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(t.histories()).toBe(1);
    expect(t.host.querySelectorAll('[data-testid="bubble"]')).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(t.histories()).toBe(2);
    t.unmount();
  });

  it('a spinner only while loading with nothing to show; a failed reload keeps the conversation', async () => {
    let fail = false;
    const t = await mount('tok', () =>
      fail ? { status: 500, body: {} } : { body: { ok: true, tickets: TICKETS } },
    );
    expect(t.host.querySelectorAll('[data-testid="bubble"]')).toHaveLength(3);
    fail = true;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(t.histories()).toBe(2);
    expect(t.host.querySelectorAll('[data-testid="bubble"]')).toHaveLength(3);
    await act(async () => t.support.setState({ tickets: [], loading: true }));
    expect(t.host.querySelector('[role="progressbar"]')).not.toBeNull();
    await act(async () => t.support.setState({ loading: false }));
    expect(t.host.querySelector('[role="progressbar"]')).toBeNull();
    t.unmount();
  });

  it('the field empties as soon as the message is accepted: more presses during the reload send nothing', async () => {
    let answerReload: (() => void) | null = null;
    const posted: string[] = [];
    const t = await mount(
      'tok',
      (_req: unknown, n: number) =>
        n === 1
          ? { body: { ok: true, tickets: [] } }
          : new Promise(
              (r) =>
                (answerReload = () =>
                  r({
                    body: {
                      ok: true,
                      tickets: [
                        { status: 'open', messages: [{ sender: 'user', message: 'Вопрос' }] },
                      ],
                    },
                  })),
            ),
      {
        'POST /launcher/support': (req: { body: { message: string } }) => {
          posted.push(req.body.message);
          return { body: { ok: true } };
        },
      },
    );
    type(t.host, 'Вопрос');
    await act(async () => sendButton(t.host).click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(answerReload).not.toBeNull();
    expect(field(t.host)!.value).toBe('');
    expect(sendButton(t.host).disabled).toBe(true);
    await pressEnter(t.host);
    await act(async () => sendButton(t.host).click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(posted).toEqual(['Вопрос']);
    await act(async () => answerReload!());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(t.host.querySelectorAll('[data-testid="bubble"]')).toHaveLength(1);
    t.unmount();
  });

  it('while a message is sending the field takes no typing, so nothing of it is sent twice', async () => {
    let accept: (() => void) | null = null;
    const posted: string[] = [];
    const t = await mount(
      'tok',
      { body: { ok: true, tickets: [] } },
      {
        'POST /launcher/support': (req: { body: { message: string } }) => {
          posted.push(req.body.message);
          return new Promise((r) => (accept = () => r({ body: { ok: true } })));
        },
      },
    );
    type(t.host, 'Первая часть');
    await act(async () => sendButton(t.host).click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(accept).not.toBeNull();
    expect(field(t.host)!.readOnly).toBe(true);
    type(t.host, 'Первая часть и вторая');
    await act(async () => accept!());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(field(t.host)!.readOnly).toBe(false);
    expect(field(t.host)!.value).toBe('');
    type(t.host, 'Вторая');
    await act(async () => sendButton(t.host).click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(posted).toEqual(['Первая часть', 'Вторая']);
    t.unmount();
  });

  it('a history of 110,000 messages shows the latest ones, says so, and draws only what is in view', async () => {
    const messages = Array.from({ length: 110_000 }, (_, i) => ({
      sender: i % 2 ? 'admin' : 'user',
      message: `m${i}`,
    }));
    const t = await mount('tok', { body: { ok: true, tickets: [{ status: 'open', messages }] } });
    const { MAX_CHAT_MESSAGES } = await import('../stores/support');
    expect(t.host.textContent).toContain(hiddenMessagesText(110_000 - MAX_CHAT_MESSAGES));
    const drawn = t.host.querySelectorAll('[data-testid="bubble"]').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    // The input bar still works.
    type(t.host, 'Привет');
    expect(sendButton(t.host).disabled).toBe(false);
    t.unmount();
  });

  it('a send that finds no session keeps the typed text through the Telegram prompt', async () => {
    let session: unknown = { body: { ok: false } };
    const t = await mount(
      'tok',
      { body: { ok: true, tickets: [] } },
      { 'GET /device/session_token': () => session },
    );
    type(t.host, 'Не подключается');
    // The session is gone and cannot be renewed when the user presses "Отправить".
    await act(async () => {
      t.a.device.setState({ sessionToken: null });
      sendButton(t.host).click();
    });
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(t.host.querySelector('[data-testid="support-link-prompt"]')).not.toBeNull();
    expect(t.seen.some((r) => r.method === 'POST')).toBe(false);

    // Linked again: the conversation comes back with the text as it was typed.
    session = { body: { ok: true, session_token: 'tok-2' } };
    await act(async () => t.a.device.setState({ sessionToken: 'tok-2' }));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(field(t.host)?.value).toBe('Не подключается');
    t.unmount();
  });
});
