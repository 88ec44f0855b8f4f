// Start-up of the interface: stores in a fixed order, the back end's events, then the refresh.
import { errorText } from '../lib/errors';
import { useDeviceStore } from '../stores/device';
import { useLangStore } from '../stores/lang';
import { useOnboardingStore } from '../stores/onboarding';
import { useSubscriptionStore } from '../stores/subscription';
import { useThemeStore } from '../stores/theme';
import { useVpnStore } from '../stores/vpn';
import { participants } from './participants';
// Features that take part in start-up register themselves when loaded.
import '../stores/servers';
import '../stores/traffic';
import '../stores/split';
import '../stores/profiles';
import '../stores/log';
import '../stores/update';

export const SUBSCRIPTION_REFRESH_MS = 3_600_000;
export const UPDATE_CHECK_MS = 21_600_000;

let started = false;
// Kept for the life of the page; the page never detaches.
let detachVpn: (() => void) | null = null;
let subscriptionTimer: ReturnType<typeof setInterval> | null = null;
let updateTimer: ReturnType<typeof setInterval> | null = null;

const log = (tag: string, e: unknown) => console.error(tag, errorText(e));
const background = (p: Promise<unknown> | undefined) =>
  void p?.catch((e) => log('[bootstrap] failed', e));

// Each stage logs its own failure and the next stage still runs: a failed read early on must
// not cost the page its status events and the tray's toggle for the whole run.
async function stage(fn: () => Promise<unknown>): Promise<void> {
  try {
    await fn();
  } catch (e) {
    log('[bootstrap] failed', e);
  }
}

const hasEmailSession = () => {
  const d = useDeviceStore.getState();
  return d.sessionKind === 'email' && !!d.sessionToken;
};

const userActions = () => participants.connection?.userActions() ?? 0;

// Autoconnect never overrides the user: not once they connected, disconnected or chose a
// server since start-up began, and not over a tunnel that already runs.
async function autoconnectIfWanted(since: number) {
  const c = participants.connection;
  if (!c?.autoconnect() || !useSubscriptionStore.getState().subscription?.active) return;
  if (c.userActions() !== since || c.tunnelUp()) return;
  await c.connect();
}

export async function bootstrap(): Promise<void> {
  if (started) return;
  started = true;

  background(useThemeStore.getState().hydrate());
  await stage(() => useLangStore.getState().hydrate());
  background(participants.split?.hydrate());
  background(participants.profiles?.hydrate());
  background(participants.log?.attach());
  await stage(() => useOnboardingStore.getState().hydrate());
  // Two stages: a value that could not be read (the name, the token) must not keep the device
  // from its id. ensureDevice itself never mints one when secure.json could not be read.
  await stage(() => useDeviceStore.getState().hydrate());
  await stage(() => useDeviceStore.getState().ensureDevice());
  await stage(async () => participants.servers?.hydrate());
  await stage(() => useSubscriptionStore.getState().hydrateCache());
  // From here the tray's toggle and, once the screens show, the user can act.
  const since = userActions();
  await stage(async () => {
    detachVpn = await useVpnStore.getState().attach();
  });
  await stage(() => useVpnStore.getState().hydrate(since));

  useDeviceStore.setState({ hydrated: true });
  void postBootRefresh(since);

  subscriptionTimer ??= setInterval(() => void refreshSubscription(), SUBSCRIPTION_REFRESH_MS);
  const update = participants.update;
  if (update) {
    void update.check().catch((e) => log('[bootstrap] failed', e));
    updateTimer ??= setInterval(() => void update.check().catch(() => {}), UPDATE_CHECK_MS);
  }
}

export async function postBootRefresh(since = userActions()): Promise<void> {
  try {
    const subs = useSubscriptionStore.getState();
    const servers = participants.servers;
    if (hasEmailSession()) {
      if (await subs.refreshFromSession()) {
        await servers?.loadFromSubscription();
        await useVpnStore.getState().hydrate(since);
        await autoconnectIfWanted(since);
        return;
      }
    }
    void useDeviceStore.getState().ensureLauncherSession();
    const answer = await subs.maybeRefresh();
    const hasSubscription =
      !!answer?.sub_url ||
      (answer?.subscriptions?.length ?? 0) > 0 ||
      !!useSubscriptionStore.getState().subscriptionUrl;
    if (hasSubscription) {
      if (servers) {
        if (answer || servers.isEmpty()) await servers.loadFromSubscription();
        else void servers.pingAll().catch(() => {});
      }
      await useVpnStore.getState().hydrate(since);
    }
    await autoconnectIfWanted(since);
  } catch (e) {
    log('[bootstrap] refresh failed', e);
  }
}

export async function refreshSubscription(): Promise<void> {
  try {
    const subs = useSubscriptionStore.getState();
    const servers = participants.servers;
    if (hasEmailSession()) {
      if (await subs.refreshFromSession()) {
        if (useSubscriptionStore.getState().subscriptionUrl) await servers?.loadFromSubscription();
      }
      return;
    }
    const before = useSubscriptionStore.getState().subscriptionUrl;
    void useDeviceStore.getState().ensureLauncherSession();
    await subs.refresh();
    if (useSubscriptionStore.getState().subscriptionUrl || before)
      await servers?.loadFromSubscription();
  } catch (e) {
    log('[bootstrap] subscription refresh failed', e);
  }
}

export const vpnDetach = () => detachVpn;
