import { act } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const SUB = 'https://sub.example/s/abc';
const OTHER = 'https://sub.example/s/other';
const DEVICE_LIMIT =
  'Лимит устройств исчерпан или устройство заблокировано. Удалите неиспользуемое устройство в Telegram-боте.';
const EMPTY = 'Подписка пуста. Проверьте лимит устройств в Telegram-боте.';

// The servers screen on an empty list, with a subscription address whose list download fails
// as `answer` says; counts the list downloads per address.
async function failingScreen(answer: { status: number; body: string } | { transport: string }) {
  const a = await freshApp();
  const downloads: string[] = [];
  a.d.handle('plugin:http|fetch', (r) => {
    downloads.push(r.url);
    if ('transport' in answer) throw answer.transport;
    return { status: answer.status, statusText: '', headers: [], body: answer.body };
  });
  a.subscription.useSubscriptionStore.setState({ subscriptionUrl: SUB });
  a.device.setState({ deviceId: 'dev-1', sessionToken: 'tok-1' });
  const { ServersPage } = await import('./ServersPage');
  vi.useFakeTimers();
  const view = mount();
  await view.renderSettled(
    <MemoryRouter>
      <ServersPage />
    </MemoryRouter>,
  );
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  await wait(10);
  const retry = () =>
    [...view.host.querySelectorAll('button')].find((b) => b.textContent === 'Повторить') ?? null;
  return {
    a,
    view,
    downloads,
    wait,
    retry,
    count: (url = SUB) => downloads.filter((u) => u === url).length,
  };
}

// The first case imports the whole screen and its stores afresh: slow on a busy machine.
describe('servers screen on a failing download', { timeout: 60_000 }, () => {
  it.each([
    ['403 device limit', { status: 403, body: 'blocked' }, DEVICE_LIMIT],
    ['an empty document', { status: 200, body: '' }, EMPTY],
    ['a transport error', { transport: 'connection reset' }, 'connection reset'],
  ])(
    '%s: three tries with growing pauses, then the failure and a retry',
    async (_name, answer, text) => {
      const t = await failingScreen(answer);
      expect(t.count()).toBe(1);
      // A pause before the next try, not a loop.
      await t.wait(900);
      expect(t.count()).toBe(1);
      await t.wait(60_000);
      expect(t.count()).toBe(3);
      expect(t.view.host.querySelector('[data-testid="list-failure"]')?.textContent).toContain(
        text,
      );
      expect(t.view.host.querySelector('[data-testid="list-spinner"]')).toBeNull();

      // The retry asks once more; failing again, it stays stopped.
      await act(async () => t.retry()!.click());
      await t.wait(10);
      expect(t.count()).toBe(4);
      await t.wait(60_000);
      expect(t.count()).toBe(4);
      expect(t.retry()).not.toBeNull();
      t.view.unmount();
    },
  );

  it('a new session or a new address starts the tries again', async () => {
    const t = await failingScreen({ status: 403, body: '' });
    await t.wait(60_000);
    expect(t.count()).toBe(3);
    await act(async () => t.a.device.setState({ sessionToken: 'tok-2' }));
    await t.wait(60_000);
    expect(t.count()).toBe(6);
    await act(async () =>
      t.a.subscription.useSubscriptionStore.setState({ subscriptionUrl: OTHER }),
    );
    await t.wait(60_000);
    expect(t.count(OTHER)).toBe(3);
    expect(t.count()).toBe(6);
    t.view.unmount();
  });
});
