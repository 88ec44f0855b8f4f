import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import type { PricePlan } from './plans';
import type { PurchaseRequest } from './shop';
import {
  canBuy,
  cardPrices,
  defaultSelection,
  deviceLimit,
  formatPrice,
  methodLine,
  paymentAddress,
  sellablePlans,
  sortPlans,
} from './shop';

const plan = (over: Partial<PricePlan>): PricePlan => ({
  id: 1,
  name: 'P',
  price_rub: 0,
  stars: 0,
  discount_pct: 0,
  original_price_rub: null,
  original_stars: null,
  popular: false,
  months: 1,
  days: 30,
  connections: undefined,
  ...over,
});

// Intl puts no-break spaces between the digit groups and before the sign.
const rub = (text: string) => text.replace(/(\d) (?=[\d₽])/g, '$1\u00a0');

describe('plan order and the default choice', () => {
  const d90 = plan({ id: 'q', days: 90 });
  const d30 = plan({ id: 'm', days: 30 });
  const d365 = plan({ id: 'y', days: 365 });
  const none = plan({ id: 'n', days: undefined });
  const twin = plan({ id: 'm2', days: 30 });

  it('sorts by length, a missing length first, equal lengths in their own order', () => {
    expect(sortPlans([d90, d30, d365]).map((p) => p.id)).toEqual(['m', 'q', 'y']);
    expect(sortPlans([d90, twin, none, d30]).map((p) => p.id)).toEqual(['n', 'm2', 'm', 'q']);
  });

  it.each([
    ['popular plan wins over the first', '', [d30, { ...d90, popular: true }], 'q'],
    ['no popular: the first sorted', '', sortPlans([d365, d90, d30]), 'm'],
    ['a choice already made stays', 'y', [d30, { ...d90, popular: true }, d365], 'y'],
    [
      'a choice that left the list: the popular plan again',
      'gone',
      [d30, { ...d90, popular: true }],
      'q',
    ],
    ['a choice that left the list, no popular: the first', 'gone', [d30, d90], 'm'],
    ['a choice that left an empty list: nothing', 'gone', [], ''],
    ['no plans: nothing', '', [], ''],
    ['numeric ids become text', '', [plan({ id: 7 })], '7'],
  ])('%s', (_name, current, plans, want) => {
    expect(defaultSelection(current, plans)).toBe(want);
  });

  it('device limit is the largest connections, or 1', () => {
    expect(deviceLimit([plan({ connections: 3 }), plan({ connections: 5 }), plan({})])).toBe(5);
    expect(deviceLimit([plan({}), plan({ connections: 0 })])).toBe(1);
    expect(deviceLimit([])).toBe(1);
  });
});

describe('price texts', () => {
  it('roubles in the Russian currency form without kopecks, stars with the star', () => {
    expect(formatPrice(1500, false)).toBe(rub('1 500 ₽'));
    expect(formatPrice(299.6, false)).toBe(rub('300 ₽'));
    expect(formatPrice(250, true)).toBe('250 ⭐');
  });

  it.each([
    [
      '7 days: per day',
      plan({ days: 7, price_rub: 100 }),
      false,
      { price: '100 ₽', before: null, perUnit: '14/день' },
    ],
    [
      '30 days: per month',
      plan({ days: 30, price_rub: 299 }),
      false,
      { price: '299 ₽', before: null, perUnit: '299/мес' },
    ],
    [
      '90 days for 1500: 500 a month',
      plan({ days: 90, price_rub: 1500 }),
      false,
      { price: '1 500 ₽', before: null, perUnit: '500/мес' },
    ],
    [
      'discounted, roubles',
      plan({
        days: 90,
        price_rub: 1200,
        original_price_rub: 1500,
        stars: 600,
        original_stars: 750,
        discount_pct: 20,
      }),
      false,
      { price: '1 200 ₽', before: '1 500 ₽', perUnit: '400/мес · −20%' },
    ],
    [
      'discounted, stars: every figure in stars',
      plan({
        days: 90,
        price_rub: 1200,
        original_price_rub: 1500,
        stars: 600,
        original_stars: 750,
        discount_pct: 20,
      }),
      true,
      { price: '600 ⭐', before: '750 ⭐', perUnit: '200/мес · −20%' },
    ],
    [
      'discount 0: an old price given is not struck through',
      plan({ days: 30, price_rub: 300, original_price_rub: 500 }),
      false,
      { price: '300 ₽', before: null, perUnit: '300/мес' },
    ],
    [
      'discount but the old price is not higher',
      plan({ days: 30, price_rub: 300, original_price_rub: 300, discount_pct: 10 }),
      false,
      { price: '300 ₽', before: null, perUnit: '300/мес · −10%' },
    ],
    [
      'no days: months × 30',
      plan({ days: undefined, months: 12, price_rub: 3600 }),
      false,
      { price: '3 600 ₽', before: null, perUnit: '300/мес' },
    ],
    [
      'no length at all: 30 days',
      plan({ days: undefined, months: 0, price_rub: 250 }),
      false,
      { price: '250 ₽', before: null, perUnit: '250/мес' },
    ],
    [
      'one day',
      plan({ days: 1, price_rub: 20 }),
      false,
      { price: '20 ₽', before: null, perUnit: '20/день' },
    ],
    [
      'a large monthly figure: digits only',
      plan({ days: 30, price_rub: 12500 }),
      false,
      { price: '12 500 ₽', before: null, perUnit: '12500/мес' },
    ],
    [
      'stars per day',
      plan({ days: 7, stars: 90 }),
      true,
      { price: '90 ⭐', before: null, perUnit: '13/день' },
    ],
  ])('%s', (_name, p, stars, want) => {
    const got = cardPrices(p, stars);
    expect(got).toEqual({
      price: rub(want.price),
      before: want.before && rub(want.before),
      perUnit: want.perUnit,
    });
  });

  it('method lines with and without a selected plan', () => {
    const p = plan({ price_rub: 299, stars: 150 });
    expect([methodLine('yookassa', p), methodLine('telegram_stars', p)]).toEqual([
      rub('299 ₽'),
      '150 ⭐',
    ]);
    expect([methodLine('yookassa', undefined), methodLine('telegram_stars', undefined)]).toEqual([
      'Карта · СБП',
      'Универсально',
    ]);
  });

  it('a plan without a usable price is not offered, and a method it has no price for shows none', () => {
    // Ready plans come from the account answer and the cache as well, unchecked by the builder.
    const offered = sellablePlans([
      plan({ id: 'str', price_rub: '299' as unknown as number, popular: true }),
      plan({ id: 'null', price_rub: null as unknown as number }),
      plan({ id: 'zero', price_rub: 0 }),
      plan({ id: 'nan', price_rub: Number.NaN }),
      plan({ id: 'ok', price_rub: 299, stars: 150 }),
      plan({ id: 'rub-only', price_rub: 799, stars: null as unknown as number }),
    ]);
    expect(offered.map((p) => p.id)).toEqual(['ok', 'rub-only']);
    const rubOnly = offered[1];
    expect(cardPrices(rubOnly, true)).toEqual({ price: '—', before: null, perUnit: '' });
    expect(methodLine('telegram_stars', rubOnly)).toBe('—');
    expect([canBuy(rubOnly, 'telegram_stars'), canBuy(rubOnly, 'yookassa')]).toEqual([false, true]);
  });

  it('payment address: the card page first, else the invoice, empty texts count as none', () => {
    expect(paymentAddress({ payment_url: 'https://pay/1', invoice_link: 'https://t.me/i' })).toBe(
      'https://pay/1',
    );
    expect(paymentAddress({ payment_url: '', invoice_link: 'https://t.me/i' })).toBe(
      'https://t.me/i',
    );
    expect(paymentAddress({ error: 'x' })).toBeNull();
    expect(paymentAddress(null)).toBeNull();
    expect(paymentAddress('https://pay/1')).toBeNull();
  });
});

describe('purchase', () => {
  beforeEach(() => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // Every bridge reply comes on a zero-delay timer, which the fake clock defers by 1 ms when
  // it is set from inside another timer: step a few milliseconds so the replies chain through.
  const settle = async () => {
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(1);
  };
  const advance = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  };

  const MONTH = plan({ id: 11, days: 30, price_rub: 299, stars: 150 });

  async function shop(buy: unknown, config: Parameters<typeof freshApp>[0] = {}) {
    const a = await freshApp({ replies: { open_external: null }, ...config });
    const seen = serveApi(a.d, { 'POST /device/buy': buy, 'GET /device/status': { body: {} } });
    a.device.setState({ deviceId: 'dev-1' });
    const shopMod = await import('./shop');
    const ui = (await import('../stores/ui')).useUiStore;
    // The shop screen's road: its toasts and the subscription store's status refresh.
    const mod = {
      ...shopMod,
      purchase: (r: Omit<PurchaseRequest, 'toast' | 'refreshStatus'>) =>
        shopMod.purchase({
          ...r,
          toast: ui.getState().pushToast,
          refreshStatus: () => a.subscription.useSubscriptionStore.getState().refreshStatus(),
        }),
    };
    const toasts = () => ui.getState().toasts.map((t) => [t.kind, t.message]);
    const opened = () => a.d.callsOf('open_external').map((c) => c.args.url);
    const polls = () => seen.filter((s) => s.path === '/device/status').length;
    // After the imports: module loading itself waits on timers.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    return { ...a, seen, mod, toasts, opened, polls };
  }

  it('opens the card page, says so, then refreshes the status six times five seconds apart', async () => {
    const s = await shop({ body: { ok: true, payment_url: 'https://pay.example/p/11' } });
    let done = false;
    void s.mod
      .purchase({ deviceId: 'dev-1', plan: MONTH, method: 'yookassa', stillShown: () => true })
      .then(() => (done = true));
    await settle();
    expect(s.seen[0]).toMatchObject({
      method: 'POST',
      path: '/device/buy',
      headers: { 'X-Device-Id': 'dev-1' },
      body: { price_id: 11, method: 'yookassa' },
    });
    expect(s.opened()).toEqual(['https://pay.example/p/11']);
    expect(s.toasts()).toEqual([
      ['info', 'Откройте оплату в браузере, статус обновим автоматически'],
    ]);
    expect(s.polls()).toBe(0);
    await advance(4900);
    expect(s.polls()).toBe(0);
    await advance(200);
    expect(s.polls()).toBe(1);
    await advance(25_500);
    expect([s.polls(), done]).toEqual([6, true]);
    await advance(20_000);
    expect(s.polls()).toBe(6);
  });

  it.each([
    'https://t.me/bot?start=invoice-11',
    // The invoice as an address of the Telegram application itself.
    'tg://resolve?domain=bot&start=invoice-11',
  ])(
    'an answer with only the Telegram invoice %s opens it and tells to finish in Telegram',
    async (invoice) => {
      const s = await shop({ body: { ok: true, invoice_link: invoice } });
      void s.mod.purchase({
        deviceId: 'dev-1',
        plan: MONTH,
        method: 'telegram_stars',
        stillShown: () => true,
      });
      await settle();
      expect(s.seen[0].body).toEqual({ price_id: 11, method: 'telegram_stars' });
      expect(s.opened()).toEqual([invoice]);
      expect(s.toasts()).toEqual([
        ['info', 'Завершите оплату в Telegram, статус обновим автоматически'],
      ]);
    },
  );

  it('leaving the screen ends the polling at its next step', async () => {
    const s = await shop({ body: { payment_url: 'https://pay.example/p/11' } });
    let shown = true;
    const road = s.mod.purchase({
      deviceId: 'dev-1',
      plan: MONTH,
      method: 'yookassa',
      stillShown: () => shown,
    });
    await advance(10_000);
    expect(s.polls()).toBe(2);
    shown = false;
    await advance(5_000);
    await road;
    await advance(30_000);
    expect(s.polls()).toBe(2);
  });

  it('a failing status refresh does not stop the polling', async () => {
    const s = await shop({ body: { payment_url: 'https://pay.example/p/11' } });
    const refresh = vi.fn().mockRejectedValue(new Error('offline'));
    s.subscription.useSubscriptionStore.setState({ refreshStatus: refresh });
    let done = false;
    void s.mod
      .purchase({ deviceId: 'dev-1', plan: MONTH, method: 'yookassa', stillShown: () => true })
      .then(() => (done = true));
    await advance(30_000);
    expect([refresh.mock.calls.length, done]).toEqual([6, true]);
  });

  it.each([
    [
      'no address, the answer’s error',
      { body: { ok: false, error: 'unknown price' } },
      {},
      'unknown price',
    ],
    ['no address and no error', { body: { ok: true } }, {}, 'Не удалось создать платёж'],
    [
      'a refused request: its error text',
      { status: 402, body: { error: 'Оплата временно недоступна' } },
      {},
      'Оплата временно недоступна',
    ],
    ['a transport failure: its plain text', 'transport:Сеть недоступна', {}, 'Сеть недоступна'],
    [
      'a payment address that is not https',
      { body: { payment_url: 'http://pay.example/p/11' } },
      {},
      'Не удалось открыть ссылку',
    ],
    [
      'a card payment given as a Telegram address',
      { body: { payment_url: 'tg://resolve?domain=bot' } },
      {},
      'Не удалось открыть ссылку',
    ],
    [
      'an invoice that is a script',
      { body: { invoice_link: 'javascript:alert(1)' } },
      {},
      'Не удалось открыть ссылку',
    ],
    [
      'opening the address fails',
      { body: { payment_url: 'https://pay.example/p/11' } },
      { errors: { open_external: 'no browser' } },
      'no browser',
    ],
  ])('%s: one error toast, no polling', async (_name, buy, config, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = await shop(buy, config);
    const road = s.mod.purchase({
      deviceId: 'dev-1',
      plan: MONTH,
      method: 'yookassa',
      stillShown: () => true,
    });
    await settle();
    await road;
    expect(s.toasts()).toEqual([['error', text]]);
    if (!('errors' in config)) expect(s.opened()).toEqual([]);
    await advance(60_000);
    expect(s.polls()).toBe(0);
  });

  it('without a device id or a plan nothing is asked', async () => {
    const s = await shop({ body: { payment_url: 'https://pay.example/p/11' } });
    await s.mod.purchase({
      deviceId: null,
      plan: MONTH,
      method: 'yookassa',
      stillShown: () => true,
    });
    await s.mod.purchase({
      deviceId: 'dev-1',
      plan: undefined,
      method: 'yookassa',
      stillShown: () => true,
    });
    expect([s.seen.length, s.opened().length, s.toasts().length]).toEqual([0, 0, 0]);
  });

  it('a plan without a price in the chosen currency is never bought', async () => {
    const s = await shop({ body: { payment_url: 'https://pay.example/p/11' } });
    for (const [p, method] of [
      [{ ...MONTH, stars: 0 }, 'telegram_stars'],
      [{ ...MONTH, price_rub: '299' as unknown as number }, 'yookassa'],
    ] as const)
      await s.mod.purchase({ deviceId: 'dev-1', plan: p, method, stillShown: () => true });
    expect([s.seen.length, s.opened().length]).toEqual([0, 0]);
  });
});
