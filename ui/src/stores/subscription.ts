import { create } from 'zustand';
import {
  serviceApi,
  type ApiSubscriptionEntry,
  type ApiUser,
  type DeviceStatusAnswer,
  type InitAnswer,
} from '../lib/api';
import { errorText } from '../lib/errors';
import { daysUntil, formatDays, isFutureDate } from '../lib/format';
import { settingsStore } from '../lib/persist';
import { requestLine } from '../lib/latest';
import { readDeviceStatus } from '../lib/status';
import {
  buildPlanList,
  chooseSubscription,
  trialSummary,
  type PricePlan,
  type SubscriptionSummary,
} from '../lib/plans';
import { loadNotifications } from '../shell';
import { NO_SESSION, useDeviceStore, withLauncherSession } from './device';
import { usePlatformStore } from './platform';

export interface SubscriptionFields {
  user: ApiUser | undefined;
  email: string | null;
  prices: PricePlan[];
  subscription: SubscriptionSummary | null;
  subscriptionUrl: string | null;
  subscriptions: ApiSubscriptionEntry[];
  trialDaysLeft: number | null;
  linkedTelegramId: number;
}

export interface SubscriptionStore extends SubscriptionFields {
  payments: ApiSubscriptionEntry[];
  paymentsLoading: boolean;
  // Status and session refreshes under way (the shop's placeholders pulse only meanwhile).
  refreshing: number;
  // null: a refresh is due at the next chance.
  lastRefresh: number | null;
  // Why the last status or session refresh got no account from the service (no connection, an
  // error status, an unreadable answer); null once one has.
  serviceError: string | null;
  hydrateCache(): Promise<void>;
  refresh(): Promise<DeviceStatusAnswer | null>;
  maybeRefresh(maxAgeMs?: number): Promise<DeviceStatusAnswer | null>;
  refreshFromSession(): Promise<boolean>;
  refreshStatus(): Promise<void>;
  loadPayments(): Promise<void>;
}

export interface SubscriptionCache extends SubscriptionFields {
  ts: number;
}

// The status and session refreshes overlap (the hourly one, a purchase's polls, a login): the one
// asked for last decides, and an older answer arriving after it changes nothing.
const refreshes = requestLine();
// The history screen loads the payments each time it is shown; the latest load decides.
const paymentLoads = requestLine();

const HOUR_MS = 3_600_000;
const REPOLL_DELAY_MS = 1200;
const REPOLL_TIMES = 4;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

// The device's status, or a failure: a 200 whose body is no JSON object (a proxy's HTML page, an
// empty body), holds fields of the wrong types or says `ok: false` is no status, and taking it for
// one would wipe the account.
async function deviceStatus(deviceId: string): Promise<DeviceStatusAnswer> {
  return readDeviceStatus(await serviceApi.deviceStatus(deviceId));
}

function hasAddress(status: DeviceStatusAnswer): boolean {
  if (nonEmpty(status.sub_url)) return true;
  return (status.subscriptions ?? []).some(
    (e) => nonEmpty(e.sub_url) || nonEmpty(e.subscription_url) || nonEmpty(e.config_url),
  );
}

// Summary and address of a device status answer, with the trial when nothing else counts.
function statusSubscription(status: DeviceStatusAnswer) {
  let { summary, address } = chooseSubscription(status.subscriptions);
  if (!address && nonEmpty(status.sub_url)) address = status.sub_url;
  if (!summary && status.trial_active === true) summary = trialSummary(status.trial_end);
  return { summary, address };
}

export async function saveSubscriptionCache(state: SubscriptionFields): Promise<void> {
  const record: SubscriptionCache = {
    user: state.user,
    email: state.email,
    prices: state.prices,
    subscription: state.subscription,
    subscriptionUrl: state.subscriptionUrl,
    subscriptions: state.subscriptions,
    trialDaysLeft: state.trialDaysLeft,
    linkedTelegramId: state.linkedTelegramId,
    // 0 makes the next start refresh at once: an active subscription without an address.
    ts: state.subscription?.active && !state.subscriptionUrl ? 0 : Date.now(),
  };
  try {
    await settingsStore.set('cachedSubscription', record);
    await settingsStore.save();
  } catch {
    // the cache is only a head start for the next run
  }
}

export const EXPIRY_TITLE = 'Velmorian';

export function expiryText(days: number): string {
  return days === 0
    ? 'Подписка истекает сегодня. Продлите доступ, чтобы не остаться без VPN.'
    : `Подписка закончится через ${formatDays(days)}. Продлите доступ заранее.`;
}

// At most one notice per expiry date and remaining day count (3, 2, 1, 0).
export async function notifyExpiry(summary: SubscriptionSummary | null): Promise<void> {
  try {
    if (!summary?.active || !summary.expire_at) return;
    const d = daysUntil(summary.expire_at);
    if (d === null || d > 3) return;
    const key = `${summary.expire_at}:${d}`;
    if ((await settingsStore.get<unknown>('expiryNotified')) === key) return;
    const notes = await loadNotifications();
    let granted = await notes.isPermissionGranted();
    if (!granted) granted = (await notes.requestPermission()) === 'granted';
    if (!granted) return;
    await notes.sendNotification(EXPIRY_TITLE, expiryText(d));
    await settingsStore.set('expiryNotified', key);
    await settingsStore.save();
  } catch {
    // a notice that cannot be shown is tried again at the next refresh
  }
}

const fieldsOf = (s: SubscriptionStore): SubscriptionFields => ({
  user: s.user,
  email: s.email,
  prices: s.prices,
  subscription: s.subscription,
  subscriptionUrl: s.subscriptionUrl,
  subscriptions: s.subscriptions,
  trialDaysLeft: s.trialDaysLeft,
  linkedTelegramId: s.linkedTelegramId,
});

export const useSubscriptionStore = create<SubscriptionStore>()((set, get) => ({
  user: undefined,
  email: null,
  prices: [],
  subscription: null,
  subscriptionUrl: null,
  subscriptions: [],
  payments: [],
  paymentsLoading: false,
  trialDaysLeft: null,
  linkedTelegramId: 0,
  refreshing: 0,
  lastRefresh: null,
  serviceError: null,

  async hydrateCache() {
    let cache: Partial<SubscriptionCache> | undefined;
    try {
      cache = await settingsStore.get<Partial<SubscriptionCache>>('cachedSubscription');
    } catch {
      return;
    }
    if (!cache || typeof cache !== 'object') return;
    let subscription = cache.subscription ?? null;
    if (subscription) {
      const stillActive =
        subscription.active && (!subscription.expire_at || isFutureDate(subscription.expire_at));
      subscription = { ...subscription, active: !!stillActive };
    }
    set({
      user: cache.user,
      email: cache.email ?? null,
      prices: Array.isArray(cache.prices) ? cache.prices : [],
      subscription,
      subscriptionUrl: cache.subscriptionUrl ?? null,
      subscriptions: Array.isArray(cache.subscriptions) ? cache.subscriptions : [],
      trialDaysLeft: cache.trialDaysLeft ?? null,
      linkedTelegramId: cache.linkedTelegramId ?? 0,
      lastRefresh: num(cache.ts) ?? null,
    });
  },

  async refresh() {
    set((s) => ({ refreshing: s.refreshing + 1 }));
    try {
      const deviceId = useDeviceStore.getState().deviceId;
      if (!deviceId) return null;
      const ticket = refreshes.begin();
      const registration = await serviceApi
        .deviceRegister(deviceId, await usePlatformStore.getState().ask())
        .catch(() => null);
      let status: DeviceStatusAnswer;
      try {
        status = await deviceStatus(deviceId);
      } catch (e) {
        if (ticket.current) set({ serviceError: errorText(e) });
        return null;
      }
      // A new device or a new trial gets a few seconds for its subscription to appear.
      if (registration?.is_new === true || (status.trial_active === true && !hasAddress(status))) {
        for (let i = 0; i < REPOLL_TIMES && !hasAddress(status) && ticket.current; i++) {
          await sleep(REPOLL_DELAY_MS);
          try {
            status = await deviceStatus(deviceId);
          } catch {
            // keep the previous status
          }
        }
      }
      if (!ticket.current) return null;
      const prices = buildPlanList(status.products?.vpn, status.discount);
      const { summary, address } = statusSubscription(status);
      set({
        user: status.user,
        email: status.user?.email ?? null,
        prices,
        subscription: summary,
        subscriptionUrl: address,
        subscriptions: status.subscriptions ?? [],
        trialDaysLeft: num(status.trial_days_left) ?? num(registration?.trial_days_left) ?? null,
        linkedTelegramId: num(status.linked_telegram_id) ?? 0,
        lastRefresh: summary?.active && !address ? null : Date.now(),
        serviceError: null,
      });
      await saveSubscriptionCache(fieldsOf(get()));
      void notifyExpiry(summary);
      return status;
    } finally {
      set((s) => ({ refreshing: s.refreshing - 1 }));
    }
  },

  async maybeRefresh(maxAgeMs = HOUR_MS) {
    const last = get().lastRefresh;
    if (last !== null && Date.now() - last < maxAgeMs) return null;
    return get().refresh();
  },

  async refreshFromSession() {
    set((s) => ({ refreshing: s.refreshing + 1 }));
    try {
      const ticket = refreshes.begin();
      let answer: Awaited<ReturnType<typeof serviceApi.init>> | typeof NO_SESSION;
      try {
        answer = await withLauncherSession((token, deviceId) => serviceApi.init(token, deviceId));
      } catch (e) {
        if (ticket.current) set({ serviceError: errorText(e) });
        throw e;
      }
      // A newer refresh decides; for the caller this one is done.
      if (!ticket.current) return true;
      if (answer === NO_SESSION || answer?.ok !== true) return false;
      const a: InitAnswer = answer;
      let plans: PricePlan[] = [];
      if (a.products?.vpn) plans = buildPlanList(a.products.vpn, a.discount);
      else if (Array.isArray(a.prices)) plans = a.prices as PricePlan[];
      let { summary, address } = chooseSubscription(a.subscriptions);
      if (!address && nonEmpty(a.subscription_url)) address = a.subscription_url;
      if (!summary && a.subscription) {
        summary = {
          active: a.subscription.active === true,
          plan: a.subscription.plan ?? null,
          expire_at: a.subscription.expire_at ?? null,
          source: a.subscription.source ?? 'subscription',
        };
      }
      const userId = num(a.user?.id);
      const prev = get();
      set({
        user: a.user ?? prev.user,
        email: a.email ?? a.user?.email ?? prev.email,
        prices: plans.length > 0 ? plans : prev.prices,
        subscription: summary,
        subscriptionUrl: address,
        subscriptions: a.subscriptions ?? [],
        linkedTelegramId: userId !== undefined && userId > 0 ? userId : 0,
        lastRefresh: Date.now(),
        serviceError: null,
      });
      await saveSubscriptionCache(fieldsOf(get()));
      return true;
    } finally {
      set((s) => ({ refreshing: s.refreshing - 1 }));
    }
  },

  async refreshStatus() {
    const deviceId = useDeviceStore.getState().deviceId;
    if (!deviceId) return;
    const ticket = refreshes.begin();
    let status: DeviceStatusAnswer;
    try {
      status = await deviceStatus(deviceId);
    } catch {
      return;
    }
    if (!ticket.current) return;
    const { summary, address } = statusSubscription(status);
    const prev = get();
    set({
      subscription: summary ?? prev.subscription,
      subscriptionUrl: address ?? prev.subscriptionUrl,
      subscriptions:
        status.subscriptions && status.subscriptions.length > 0
          ? status.subscriptions
          : prev.subscriptions,
      trialDaysLeft: num(status.trial_days_left) ?? prev.trialDaysLeft,
      linkedTelegramId: num(status.linked_telegram_id) ?? prev.linkedTelegramId,
      lastRefresh: Date.now(),
    });
    await saveSubscriptionCache(fieldsOf(get()));
    void notifyExpiry(get().subscription);
  },

  async loadPayments() {
    const deviceId = useDeviceStore.getState().deviceId;
    if (!deviceId) return;
    const ticket = paymentLoads.begin();
    // Only the load asked for last shows its history and ends the busy state.
    const show = (payments: ApiSubscriptionEntry[]) => {
      if (ticket.current) set({ payments });
    };
    set({ paymentsLoading: true });
    try {
      try {
        const answer = await withLauncherSession((token, id) => serviceApi.init(token, id));
        if (answer !== NO_SESSION && answer?.ok === true) {
          show(
            answer.subscriptions && answer.subscriptions.length > 0
              ? answer.subscriptions
              : get().subscriptions,
          );
          return;
        }
      } catch {
        // fall back to the device's status
      }
      try {
        const status = await deviceStatus(deviceId);
        show(status.subscriptions ?? get().subscriptions);
      } catch {
        show(get().subscriptions);
      }
    } finally {
      if (ticket.current) set({ paymentsLoading: false });
    }
  },
}));
