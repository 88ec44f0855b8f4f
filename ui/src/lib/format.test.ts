import { describe, expect, it } from 'vitest';
import { daysUntil, formatDate, formatDays, formatDevices, formatPeriod, pluralRu } from './format';
import type { ApiProduct } from './api';
import {
  buildPlan,
  buildPlanList,
  chooseSubscription,
  isSubscriptionActive,
  markPopular,
  subscriptionExpiry,
} from './plans';

const DAY = 86_400_000;

describe('formatters', () => {
  it.each([
    [1, '1 день'],
    [2, '2 дня'],
    [5, '5 дней'],
    [11, '11 дней'],
    [14, '14 дней'],
    [21, '21 день'],
    [22, '22 дня'],
    [111, '111 дней'],
    [0, '0 дней'],
    [-21, '-21 день'],
  ])('formatDays(%i) = %s', (n, text) => expect(formatDays(n)).toBe(text));

  it('device and period forms', () => {
    expect([1, 3, 5, 12].map(formatDevices)).toEqual([
      '1 устройство',
      '3 устройства',
      '5 устройств',
      '12 устройств',
    ]);
    expect([1, 3, 5, 12, 24, 60, 18].map(formatPeriod)).toEqual([
      '1 месяц',
      '3 месяца',
      '5 месяцев',
      '1 год',
      '2 года',
      '5 лет',
      '18 месяцев',
    ]);
    expect(pluralRu(112, 'a', 'b', 'c')).toBe('c');
  });

  it('formatDate and daysUntil', () => {
    expect(formatDate('')).toBe('—');
    expect(formatDate(undefined)).toBe('—');
    expect(formatDate('not a date')).toBe('not a date');
    expect(formatDate(new Date(2026, 2, 5, 12).toISOString())).toBe('05.03.2026');
    const now = Date.UTC(2026, 0, 1);
    expect(daysUntil(null, now)).toBeNull();
    expect(daysUntil('garbage', now)).toBeNull();
    expect(daysUntil(new Date(now - 1000).toISOString(), now)).toBe(0);
    expect(daysUntil(new Date(now).toISOString(), now)).toBe(0);
    expect(daysUntil(new Date(now + 2.5 * DAY).toISOString(), now)).toBe(3);
    expect(daysUntil(new Date(now + 2 * DAY).toISOString(), now)).toBe(2);
  });
});

describe('plans', () => {
  it.each([
    [30, '1 месяц', 1],
    [90, '3 месяца', 3],
    [150, '5 месяцев', 5],
    [360, '1 год', 12],
    [720, '2 года', 24],
    [1800, '5 лет', 60],
    [365, 'Годовой', 12],
    [10, 'Годовой', 1],
  ])('days %i → name %s, months %i', (days, name, months) => {
    const p = buildPlan({ id: 1, name: 'Годовой', days, price_rub: 100, stars: 50 }, 0);
    expect(p.name).toBe(name);
    expect(p.months).toBe(months);
  });

  it('applies a discount only strictly between 0 and 100', () => {
    const product = {
      id: 7,
      days: 30,
      price_rub: 299,
      stars: 150,
      connections: 3,
      description: 'd',
    };
    expect(buildPlan(product, 20)).toMatchObject({
      price_rub: 239,
      stars: 120,
      discount_pct: 20,
      original_price_rub: 299,
      original_stars: 150,
      id: 7,
      connections: 3,
      description: 'd',
    });
    for (const d of [0, 100, -5]) {
      expect(buildPlan(product, d)).toMatchObject({
        price_rub: 299,
        stars: 150,
        discount_pct: 0,
        original_price_rub: null,
        original_stars: null,
      });
    }
    // Halves round upwards.
    expect(buildPlan({ price_rub: 5, stars: 3, days: 30 }, 50)).toMatchObject({
      price_rub: 3,
      stars: 2,
    });
  });

  it('list: inactive dropped, sort_order ascending and stable, cheapest per day popular, earliest on a tie', () => {
    const list = buildPlanList(
      [
        { id: 'b', sort_order: 2, days: 30, price_rub: 300 },
        { id: 'off', sort_order: 0, days: 30, price_rub: 1, is_active: 0 },
        { id: 'a', sort_order: 1, days: 60, price_rub: 600 },
        { id: 'c', sort_order: 2, days: 90, price_rub: 900 },
      ],
      undefined,
    );
    expect(list.map((p) => p.id)).toEqual(['a', 'b', 'c']);
    expect(list.map((p) => p.popular)).toEqual([true, false, false]);
    expect(markPopular([])).toEqual([]);
    expect(
      markPopular(
        buildPlanList(
          [
            { id: 'x', price_rub: 10 },
            { id: 'y', price_rub: 5 },
          ],
          0,
        ),
      ).map((p) => p.popular),
    ).toEqual([false, true]);
  });

  it('a product without a usable rouble price is left out and never marked popular', () => {
    const hostile: unknown[] = ['1', null, undefined, Number.NaN, Infinity, -5, 0, '0 ₽', {}];
    const list = buildPlanList(
      [
        ...hostile.map((price_rub, i) => ({ id: `bad-${i}`, days: 3650, price_rub, stars: 1 })),
        // Priced, but rounded to nothing by the discount.
        { id: 'tiny', days: 30, price_rub: 1, stars: 1 },
        { id: 'good', days: 30, price_rub: 299, stars: 150 },
        { id: 'no-stars', days: 90, price_rub: 799, stars: 'x' },
      ] as ApiProduct[],
      60,
    );
    expect(list.map((p) => p.id)).toEqual(['good', 'no-stars']);
    expect(list.map((p) => p.popular)).toEqual([false, true]);
    expect(list.every((p) => Number.isFinite(p.price_rub) && p.price_rub > 0)).toBe(true);
  });
});

describe('subscription choice', () => {
  const now = Date.UTC(2026, 5, 1);
  it('active rules in order', () => {
    expect(isSubscriptionActive({ active: true, days_left: 0 }, now)).toBe(true);
    expect(isSubscriptionActive({ active: false, days_left: 10 }, now)).toBe(false);
    expect(isSubscriptionActive({ days_left: 1 }, now)).toBe(true);
    expect(isSubscriptionActive({ expire_at: new Date(now + 1000).toISOString() }, now)).toBe(true);
    expect(isSubscriptionActive({ expire_at: 'never' }, now)).toBe(false);
    expect(isSubscriptionActive({}, now)).toBe(false);
  });

  it('picks the first active entry and its address', () => {
    const future = new Date(now + 5 * DAY).toISOString();
    const r = chooseSubscription(
      [
        { active: false, days_left: 10, name: 'old', sub_url: 'https://s/1' },
        {
          expire_at: future,
          plan: 'Pro',
          sub_url: null,
          subscription_url: 'https://s/2',
          config_url: 'https://s/3',
        },
      ],
      now,
    );
    expect(r).toEqual({
      summary: { active: true, plan: 'Pro', expire_at: future, source: 'subscription' },
      address: 'https://s/2',
    });
    expect(chooseSubscription([], now)).toEqual({ summary: null, address: null });
    expect(chooseSubscription([{ active: false, source: 'gift' }], now)).toEqual({
      summary: { active: false, plan: null, expire_at: null, source: 'gift' },
      address: null,
    });
    expect(subscriptionExpiry({ days_left: 2 }, now)).toBe(new Date(now + 2 * DAY).toISOString());
  });
});
