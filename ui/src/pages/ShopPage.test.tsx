import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { mount as mountRoot } from '../../test/support/mount';
import type { PricePlan } from '../lib/plans';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const plan = (id: number, days: number, popular = false): PricePlan => ({
  id,
  name: `P${id}`,
  price_rub: 100 * id,
  stars: 50 * id,
  discount_pct: 0,
  original_price_rub: null,
  original_stars: null,
  popular,
  months: 1,
  days,
  connections: undefined,
});

async function mount(buy: unknown = { body: { payment_url: 'https://pay.example/1' } }) {
  const a = await freshApp({ replies: { open_external: null } });
  const seen = serveApi(a.d, {
    'POST /device/buy': buy,
    'GET /device/status': { body: {} },
  });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  a.device.setState({ deviceId: 'dev-1' });
  const store = a.subscription.useSubscriptionStore;
  const { ShopPage } = await import('./ShopPage');
  const view = mountRoot();
  const { host, unmount } = view;
  await view.renderSettled(<ShopPage />);
  const chosen = () =>
    [...host.querySelectorAll('[data-testid="plan-card"][aria-pressed="true"]')].map((e) =>
      e.getAttribute('data-plan'),
    );
  const card = (id: string) =>
    host.querySelector<HTMLButtonElement>(`[data-testid="plan-card"][data-plan="${id}"]`)!;
  const button = () =>
    [...host.querySelectorAll('button')].find((b) =>
      ['Продолжить', 'Открываем оплату…'].includes(b.textContent ?? ''),
    )!;
  // The shop shown again in a new visit, as the router does when the user comes back.
  const visitAgain = async () => {
    const again = mountRoot();
    await again.renderSettled(<ShopPage />);
    return again;
  };
  return { a, seen, store, host, chosen, card, button, visitAgain, unmount };
}

describe('shop screen selection', () => {
  it('preselects when the plans arrive and keeps the user’s choice when they refresh', async () => {
    const s = await mount();
    expect(s.chosen()).toEqual([]);
    await act(async () => s.store.setState({ prices: [plan(2, 90), plan(1, 30)] }));
    // No popular plan: the shortest one.
    expect(s.chosen()).toEqual(['1']);
    await act(async () => s.card('2').click());
    expect(s.chosen()).toEqual(['2']);
    // A refresh marking another plan popular does not move the user's choice.
    await act(async () =>
      s.store.setState({ prices: [plan(1, 30, true), plan(2, 90), plan(3, 365)] }),
    );
    expect(s.chosen()).toEqual(['2']);
    // The chosen plan leaves the list: the popular one is chosen again, else the first.
    await act(async () => s.store.setState({ prices: [plan(1, 30), plan(3, 365, true)] }));
    expect(s.chosen()).toEqual(['3']);
    await act(async () => s.store.setState({ prices: [plan(4, 90), plan(1, 30)] }));
    expect(s.chosen()).toEqual(['1']);
    s.unmount();
  });

  it('leaving the screen during the polling stops it', async () => {
    const s = await mount();
    await act(async () => s.store.setState({ prices: [plan(1, 30)] }));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const button = [...s.host.querySelectorAll('button')].find(
      (b) => b.textContent === 'Продолжить',
    )!;
    await act(async () => button.click());
    // Bridge replies set from inside a timer land 1 ms later on the fake clock.
    for (let i = 0; i < 20; i++) await act(() => vi.advanceTimersByTimeAsync(1));
    expect(s.a.d.callsOf('open_external')).toHaveLength(1);
    expect(button.textContent).toBe('Открываем оплату…');
    for (let i = 0; i < 20; i++) await act(() => vi.advanceTimersByTimeAsync(300));
    const polls = () => s.seen.filter((r) => r.path === '/device/status').length;
    expect(polls()).toBe(1);
    s.unmount();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls()).toBe(1);
  });

  it('coming back while a purchase is open keeps it busy: no second invoice', async () => {
    let answer: (v: unknown) => void = () => {};
    const s = await mount(() => new Promise((r) => (answer = r)));
    await act(async () => s.store.setState({ prices: [plan(1, 30)] }));
    await act(async () => s.button().click());
    expect(s.button().textContent).toBe('Открываем оплату…');
    s.unmount();
    const back = await s.visitAgain();
    const again = [...back.host.querySelectorAll('button')].find((b) =>
      ['Продолжить', 'Открываем оплату…'].includes(b.textContent ?? ''),
    )!;
    expect(again.textContent).toBe('Открываем оплату…');
    expect(again.disabled).toBe(true);
    await act(async () => again.click());
    await act(async () => answer({ body: { error: 'later' } }));
    expect(s.seen.filter((r) => r.path === '/device/buy')).toHaveLength(1);
    // Once the purchase is over the new visit may buy again.
    await vi.waitFor(() => expect(again.textContent).toBe('Продолжить'));
    back.unmount();
  });
});

describe('shop screen prices', () => {
  it('a plan whose price is not a number is not offered, and nothing reads 0 ₽', async () => {
    const s = await mount();
    const broken = { ...plan(9, 3650, true), price_rub: '0' as unknown as number };
    const missing = { ...plan(8, 7), price_rub: null as unknown as number };
    await act(async () => s.store.setState({ prices: [broken, missing, plan(1, 30)] }));
    expect(
      [...s.host.querySelectorAll('[data-testid="plan-card"]')].map((e) =>
        e.getAttribute('data-plan'),
      ),
    ).toEqual(['1']);
    expect(s.chosen()).toEqual(['1']);
    expect(s.host.textContent).not.toMatch(/(^|\D)0\s?₽/);
    s.unmount();
  });

  it('with Telegram Stars a plan that has no stars price cannot be bought', async () => {
    const s = await mount();
    await act(async () => s.store.setState({ prices: [{ ...plan(1, 30), stars: 0 }] }));
    await act(async () =>
      s.host.querySelector<HTMLButtonElement>('[data-testid="method-telegram_stars"]')!.click(),
    );
    expect(s.host.querySelector('[data-testid="price"]')!.textContent).toBe('—');
    expect(s.button().disabled).toBe(true);
    await act(async () => s.button().click());
    expect(s.seen.filter((r) => r.path === '/device/buy')).toHaveLength(0);
    s.unmount();
  });
});
