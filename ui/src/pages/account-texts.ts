// Texts of the account, devices and payment history screens, as pure functions of the stores' values.
import type { ApiSubscriptionEntry, ApiUser } from '../lib/api';
import type { DeviceEntry } from '../lib/device-list';
import { formatDate, formatDays } from '../lib/format';
import { subscriptionExpiry, type PricePlan, type SubscriptionSummary } from '../lib/plans';
import { unreachedCard } from '../lib/screen-texts';

const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';
const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

export const isLinked = (linkedTelegramId: number) => linkedTelegramId > 0;

export function accountName(
  user: ApiUser | undefined,
  email: string | null,
  linkedTelegramId: number,
): string {
  if (isLinked(linkedTelegramId)) {
    if (filled(user?.full_name)) return user.full_name;
    if (filled(user?.username)) return `@${user.username}`;
    return 'Velmorian User';
  }
  return filled(email) ? email : 'Анонимный пользователь';
}

export function accountSubline(email: string | null, linkedTelegramId: number): string {
  if (isLinked(linkedTelegramId)) return filled(email) ? email : `TG ID ${linkedTelegramId}`;
  return filled(email) ? 'Вход по почте' : 'Привязка по HWID';
}

// The chip's text after its crown, or the plain "no subscription" text.
export function premiumChip(summary: SubscriptionSummary | null): {
  premium: boolean;
  text: string;
} {
  if (summary?.active)
    return { premium: true, text: ` Премиум до ${formatDate(summary.expire_at)}` };
  return { premium: false, text: 'Без подписки' };
}

// `serviceError`: why the last refresh got no account; with no subscription known the row says
// so and tries again when chosen (`retry`).
export function subscriptionRow(
  summary: SubscriptionSummary | null,
  serviceError: string | null = null,
): { title: string; line: string; retry?: true } {
  if (!summary && serviceError) return { ...unreachedCard(serviceError), retry: true };
  if (!summary?.active) return { title: 'Оформить подписку', line: 'Доступ ко всем серверам' };
  return {
    title: summary.plan || 'Премиум',
    line: summary.expire_at ? `Активна · до ${formatDate(summary.expire_at)}` : 'Активна',
  };
}

// The most devices any plan allows; 0 without plans.
export const deviceLimit = (prices: PricePlan[]) =>
  prices.reduce((max, p) => Math.max(max, num(p.connections) ?? 0), 0);

export const devicesCardTitle = (count: number, limit: number) =>
  limit > 0 ? `Устройства · ${count} из ${limit}` : 'Устройства';

export type DeviceIcon = 'smartphone' | 'monitor' | 'laptop';

// Account screen: phones, Macs, and a laptop for everything else.
export function accountDeviceIcon(platform: string): DeviceIcon {
  if (platform === 'android' || platform === 'ios') return 'smartphone';
  return platform === 'macos' ? 'monitor' : 'laptop';
}

export const accountDeviceLine = (e: DeviceEntry) =>
  e.is_current ? 'Текущее устройство' : filled(e.os_version) ? e.os_version : e.platform;

// Devices screen: platform, version and, when known, the date it was added.
export function deviceDetailsLine(e: DeviceEntry): string {
  const parts = [e.platform, e.os_version].filter(filled);
  if (filled(e.created_at)) parts.push(formatDate(e.created_at));
  return parts.join(' · ');
}

export const removeAllLabel = (n: number) => ` Удалить все, кроме текущего (${n})`;

export const historyEntries = (
  payments: ApiSubscriptionEntry[],
  subscriptions: ApiSubscriptionEntry[],
) => (payments.length > 0 ? payments : subscriptions);

const rubles = new Intl.NumberFormat('ru-RU', {
  style: 'currency',
  currency: 'RUB',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

export function paymentAmount(e: ApiSubscriptionEntry): string | null {
  const rub = num(e.payment_rub);
  if (rub !== undefined && rub > 0) return rubles.format(rub);
  const stars = num(e.stars_paid);
  if (stars !== undefined && stars > 0) return `${stars} ⭐`;
  return null;
}

export interface HistoryRow {
  title: string;
  category: string | null;
  amount: string | null;
  validUntil: string;
  chip: { text: string; success: boolean } | null;
}

export function historyRow(e: ApiSubscriptionEntry, now: number = Date.now()): HistoryRow {
  const days = num(e.days_left);
  return {
    title: filled(e.name) ? e.name : filled(e.plan) ? e.plan : 'Подписка',
    category: filled(e.category) ? e.category : null,
    amount: paymentAmount(e),
    validUntil: formatDate(subscriptionExpiry(e, now)),
    chip:
      days === undefined
        ? null
        : days > 0
          ? { text: `Осталось ${formatDays(days)}`, success: true }
          : { text: 'Истекла', success: false },
  };
}
