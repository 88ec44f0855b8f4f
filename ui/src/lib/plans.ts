// Tariff plans and the choice of the subscription that counts.
import type { ApiProduct, ApiSubscriptionEntry } from './api';
import { formatPeriod, isFutureDate } from './format';

export interface PricePlan {
  id: number | string | undefined;
  name: string;
  description?: string;
  price_rub: number;
  stars: number;
  discount_pct: number;
  original_price_rub: number | null;
  original_stars: number | null;
  popular: boolean;
  months: number;
  days: number | undefined;
  connections: number | undefined;
}

export interface SubscriptionSummary {
  active: boolean;
  plan: string | null;
  expire_at: string | null;
  source: string;
}

const DAY_MS = 86_400_000;
const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

export function buildPlan(product: ApiProduct, discount: number): PricePlan {
  const applies = discount > 0 && discount < 100;
  const factor = applies ? (100 - discount) / 100 : 1;
  const price = num(product.price_rub) ?? 0;
  const stars = num(product.stars) ?? 0;
  const days = num(product.days);
  return {
    id: product.id,
    name: days !== undefined && days % 30 === 0 ? formatPeriod(days / 30) : (product.name ?? ''),
    description: product.description,
    price_rub: Math.round(price * factor),
    stars: Math.round(stars * factor),
    discount_pct: applies ? discount : 0,
    original_price_rub: applies ? price : null,
    original_stars: applies ? stars : null,
    popular: false,
    months: Math.max(1, Math.round((days ?? 0) / 30)),
    days,
    connections: product.connections,
  };
}

// A price the shop can ask for: a whole positive amount. The service may send a text, null or
// nothing in its place; a plan must never be offered at 0.
export const usablePrice = (v: unknown): v is number =>
  typeof v === 'number' && Number.isFinite(v) && v > 0;

export function markPopular(plans: PricePlan[]): PricePlan[] {
  if (plans.length === 0) return plans;
  let best = 0;
  const rate = (p: PricePlan) => p.price_rub / (p.days || 1);
  plans.forEach((p, i) => {
    if (rate(p) < rate(plans[best])) best = i;
  });
  return plans.map((p, i) => ({ ...p, popular: i === best }));
}

// Active products in sale order, discounted, with the popular one marked.
export function buildPlanList(
  products: ApiProduct[] | undefined,
  discount: number | undefined,
): PricePlan[] {
  const list = (products ?? []).filter((p) => p.is_active !== 0);
  // Array.prototype.sort is stable: equal sort_order values keep the service's order.
  list.sort((a, b) => (num(a.sort_order) ?? 0) - (num(b.sort_order) ?? 0));
  const plans = list.map((p) => buildPlan(p, num(discount) ?? 0));
  return markPopular(plans.filter((p) => usablePrice(p.price_rub)));
}

export function isSubscriptionActive(
  entry: ApiSubscriptionEntry,
  now: number = Date.now(),
): boolean {
  if (entry.active === true) return true;
  if (entry.active === false) return false;
  const days = num(entry.days_left);
  if (days !== undefined && days > 0) return true;
  return isFutureDate(entry.expire_at, now);
}

export function subscriptionExpiry(
  entry: ApiSubscriptionEntry,
  now: number = Date.now(),
): string | null {
  if (entry.expire_at) return entry.expire_at;
  const days = num(entry.days_left);
  return days !== undefined ? new Date(now + days * DAY_MS).toISOString() : null;
}

const firstText = (...vals: unknown[]): string | null => {
  for (const v of vals) if (typeof v === 'string' && v !== '') return v;
  return null;
};

export function chooseSubscription(
  entries: ApiSubscriptionEntry[] | undefined,
  now: number = Date.now(),
): { summary: SubscriptionSummary | null; address: string | null } {
  if (!entries || entries.length === 0) return { summary: null, address: null };
  const chosen = entries.find((e) => isSubscriptionActive(e, now)) ?? entries[0];
  return {
    summary: {
      active: isSubscriptionActive(chosen, now),
      plan: firstText(chosen.name, chosen.plan),
      expire_at: subscriptionExpiry(chosen, now),
      source: firstText(chosen.source) ?? 'subscription',
    },
    address: firstText(chosen.sub_url, chosen.subscription_url, chosen.config_url),
  };
}

export function trialSummary(trialEnd: string | undefined): SubscriptionSummary {
  return { active: true, plan: 'Триал', expire_at: trialEnd ?? null, source: 'trial' };
}
