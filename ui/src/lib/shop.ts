// The shop's rules: plan order and default choice, price texts, and the purchase road.
import { serviceApi, type BuyMethod } from './api';
import { errorText } from './errors';
import { openOutside } from './outside';
import { usablePrice, type PricePlan } from './plans';

export const PAYMENT_METHODS: readonly BuyMethod[] = ['yookassa', 'telegram_stars'];

export const POLL_TIMES = 6;
export const POLL_DELAY_MS = 5000;

export const NO_PAYMENT = 'Не удалось создать платёж';
export const STARS_OPENED = 'Завершите оплату в Telegram, статус обновим автоматически';
export const BROWSER_OPENED = 'Откройте оплату в браузере, статус обновим автоматически';

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The plans the shop offers: those with a rouble price. Ready plans from the account answer
// and the cache are not built here, so they are checked as well.
export function sellablePlans(plans: readonly PricePlan[]): PricePlan[] {
  return plans.filter((p) => usablePrice(p.price_rub));
}

// The plan's price in the method's currency, or null when it has none to sell at.
export function priceIn(plan: PricePlan, stars: boolean): number | null {
  const price = stars ? plan.stars : plan.price_rub;
  return usablePrice(price) ? price : null;
}

export const canBuy = (plan: PricePlan, method: BuyMethod): boolean =>
  priceIn(plan, method === 'telegram_stars') !== null;

// Shortest first; Array.prototype.sort is stable, so equal lengths keep the service's order.
export function sortPlans(plans: readonly PricePlan[]): PricePlan[] {
  return [...plans].sort((a, b) => count(a.days) - count(b.days));
}

// The selection is held as text; a plan without an id cannot be chosen.
export const planKey = (plan: PricePlan): string =>
  plan.id === undefined || plan.id === null ? '' : String(plan.id);

// A choice still in the list stays; otherwise (none made, or its plan left the list) the popular
// plan, else the first one.
export function defaultSelection(current: string, sorted: readonly PricePlan[]): string {
  if (current !== '' && sorted.some((p) => planKey(p) === current)) return current;
  const pick = sorted.find((p) => p.popular) ?? sorted[0];
  return pick ? planKey(pick) : '';
}

export function deviceLimit(plans: readonly PricePlan[]): number {
  const most = plans.reduce((m, p) => Math.max(m, count(p.connections)), 0);
  return most > 0 ? most : 1;
}

const rubles = new Intl.NumberFormat('ru-RU', {
  style: 'currency',
  currency: 'RUB',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

export function formatPrice(amount: number, stars: boolean): string {
  return stars ? `${amount} ⭐` : rubles.format(amount);
}

export function planLength(plan: PricePlan): number {
  if (count(plan.days) > 0) return count(plan.days);
  if (count(plan.months) > 0) return count(plan.months) * 30;
  return 30;
}

export interface CardPrices {
  price: string;
  // The price before the discount, only when it is worth striking through.
  before: string | null;
  perUnit: string;
}

const NO_PRICE = '—';

export function cardPrices(plan: PricePlan, stars: boolean): CardPrices {
  const price = priceIn(plan, stars);
  if (price === null) return { price: NO_PRICE, before: null, perUnit: '' };
  const original = stars ? plan.original_stars : plan.original_price_rub;
  const discounted = count(plan.discount_pct) > 0;
  const len = planLength(plan);
  // The bare figure: the price line above already names the currency.
  const unit =
    len < 28
      ? `${Math.round(price / Math.max(1, len))}/день`
      : `${Math.round(price / (len / 30))}/мес`;
  return {
    price: formatPrice(price, stars),
    before:
      discounted && typeof original === 'number' && original > price
        ? formatPrice(original, stars)
        : null,
    perUnit: discounted ? `${unit} · −${plan.discount_pct}%` : unit,
  };
}

// Second line of a payment method's card.
export function methodLine(method: BuyMethod, plan: PricePlan | undefined): string {
  const stars = method === 'telegram_stars';
  if (!plan) return stars ? 'Универсально' : 'Карта · СБП';
  const price = priceIn(plan, stars);
  return price === null ? NO_PRICE : formatPrice(price, stars);
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The address to pay at: the card payment page, else the Telegram invoice.
export function paymentAddress(answer: unknown): string | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as Record<string, unknown>;
  return text(a.payment_url) ?? text(a.invoice_link);
}

const answerError = (answer: unknown): string | null =>
  typeof answer === 'object' && answer !== null
    ? text((answer as Record<string, unknown>).error)
    : null;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface PurchaseRequest {
  deviceId: string | null;
  plan: PricePlan | undefined;
  method: BuyMethod;
  // False once the shop is no longer on screen: the status polling stops at its next step.
  stillShown: () => boolean;
  // Where the road's messages go, and the subscription status refresh the polling runs.
  toast: (kind: 'info' | 'error', message: string) => void;
  refreshStatus: () => Promise<void>;
}

// Asks for a payment address, opens it, then refreshes the status a few times so that a
// finished payment shows up on its own. Every failure ends as a toast; nothing is thrown.
// Resolves when the whole road, polling included, is over.
export async function purchase({
  deviceId,
  plan,
  method,
  stillShown,
  toast,
  refreshStatus,
}: PurchaseRequest): Promise<void> {
  if (!deviceId || !plan || !canBuy(plan, method)) return;
  let address: string | null;
  try {
    const answer: unknown = await serviceApi.deviceBuy(deviceId, plan.id ?? '', method);
    address = paymentAddress(answer);
    if (!address) {
      toast('error', answerError(answer) ?? NO_PAYMENT);
      return;
    }
  } catch (e) {
    toast('error', errorText(e));
    return;
  }
  // A Stars invoice may be an address of the Telegram application (tg:); a card payment page is
  // always a web page.
  const kind = method === 'telegram_stars' ? 'telegram' : 'web';
  if (!(await openOutside(address, (m) => toast('error', m), kind))) return;
  toast('info', method === 'telegram_stars' ? STARS_OPENED : BROWSER_OPENED);
  for (let i = 0; i < POLL_TIMES; i++) {
    await sleep(POLL_DELAY_MS);
    if (!stillShown()) return;
    try {
      await refreshStatus();
    } catch {
      // the store keeps its own failures; the next round tries again
    }
  }
}
