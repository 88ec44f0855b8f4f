import { describe, expect, it } from 'vitest';
import type { PricePlan } from '../lib/plans';
import {
  accountName,
  accountSubline,
  deviceDetailsLine,
  deviceLimit,
  devicesCardTitle,
  historyEntries,
  historyRow,
  premiumChip,
  subscriptionRow,
} from './account-texts';

const NOW = Date.UTC(2026, 5, 1, 12);
const DAY = 86_400_000;
// The Russian currency format puts a no-break space before the sign.
const rub = (n: string) => `${n}\u00a0₽`;

describe('payment history rows', () => {
  it.each([
    [
      'roubles, category and days left',
      {
        name: 'Pro',
        plan: 'p',
        category: 'VPN',
        payment_rub: 290,
        stars_paid: 150,
        expire_at: '2026-07-01T12:00:00Z',
        days_left: 30,
      },
      {
        title: 'Pro',
        category: 'VPN',
        amount: rub('290'),
        validUntil: '01.07.2026',
        chip: { text: 'Осталось 30 дней', success: true },
      },
    ],
    [
      'stars only, no rouble amount',
      { plan: 'Basic', payment_rub: 0, stars_paid: 150, days_left: 0 },
      {
        title: 'Basic',
        category: null,
        amount: '150 ⭐',
        chip: { text: 'Истекла', success: false },
      },
    ],
    [
      'nothing but an expiry date',
      { expire_at: '2027-01-31T10:00:00Z' },
      { title: 'Подписка', amount: null, validUntil: '31.01.2027', chip: null },
    ],
    ['no date and no days left', {}, { validUntil: '—', chip: null }],
    [
      'days left without a date count from now',
      { days_left: 1 },
      { validUntil: '02.06.2026', chip: { text: 'Осталось 1 день', success: true } },
    ],
    [
      'a large rouble amount has no fraction digits',
      { payment_rub: 2990.4 },
      { amount: rub('2\u00a0990') },
    ],
  ])('%s', (_name, entry, want) => {
    const row = historyRow(entry, NOW);
    expect(row).toMatchObject(want);
  });

  it('shows the payments when there are any, else the subscriptions', () => {
    const pay = [{ name: 'paid' }];
    const subs = [{ name: 'sub' }];
    expect(historyEntries(pay, subs)).toBe(pay);
    expect(historyEntries([], subs)).toBe(subs);
  });
});

describe('account identity texts', () => {
  it.each([
    ['linked, full name', { full_name: 'Ann Lee', username: 'ann' }, 'a@x', 7, 'Ann Lee', 'a@x'],
    ['linked, user name only', { username: 'neo' }, null, 7, '@neo', 'TG ID 7'],
    ['linked, nothing known', {}, null, 7, 'Velmorian User', 'TG ID 7'],
    ['e-mail login', { full_name: 'Ann' }, 'a@x', 0, 'a@x', 'Вход по почте'],
    ['anonymous device', undefined, null, 0, 'Анонимный пользователь', 'Привязка по HWID'],
  ])('%s', (_name, user, email, tg, name, subline) => {
    expect(accountName(user, email, tg)).toBe(name);
    expect(accountSubline(email, tg)).toBe(subline);
  });

  it('names the plan and its date only while the subscription is active', () => {
    const active = {
      active: true,
      plan: null,
      expire_at: '2026-07-01T12:00:00Z',
      source: 'subscription',
    };
    expect(premiumChip(active)).toEqual({ premium: true, text: ' Премиум до 01.07.2026' });
    expect(subscriptionRow(active)).toEqual({ title: 'Премиум', line: 'Активна · до 01.07.2026' });
    expect(subscriptionRow({ ...active, plan: 'Pro', expire_at: null })).toEqual({
      title: 'Pro',
      line: 'Активна',
    });
    const lapsed = { ...active, active: false };
    expect(premiumChip(lapsed)).toEqual({ premium: false, text: 'Без подписки' });
    expect(subscriptionRow(null)).toEqual({
      title: 'Оформить подписку',
      line: 'Доступ ко всем серверам',
    });
    // No subscription known because the service could not be reached: that is what it says; a
    // known subscription stays as it was.
    expect(subscriptionRow(null, 'HTTP 502')).toEqual({
      title: 'Нет связи с сервисом',
      line: 'HTTP 502 · Повторить',
      retry: true,
    });
    expect(subscriptionRow(lapsed, 'HTTP 502').title).toBe('Оформить подписку');
  });

  it('titles the devices card with the largest plan limit', () => {
    const plans = [{ connections: 3 }, { connections: 5 }, {}] as PricePlan[];
    expect(devicesCardTitle(5, deviceLimit(plans))).toBe('Устройства · 5 из 5');
    expect(devicesCardTitle(2, deviceLimit([]))).toBe('Устройства');
  });

  it('joins the known device details', () => {
    const at = new Date(NOW - DAY).toISOString();
    expect(
      deviceDetailsLine({
        hwid: 'h',
        device_name: 'n',
        platform: 'android',
        os_version: '15',
        created_at: at,
      }),
    ).toBe('android · 15 · 31.05.2026');
    expect(deviceDetailsLine({ hwid: 'h', device_name: 'n', platform: 'unknown' })).toBe('unknown');
  });
});
