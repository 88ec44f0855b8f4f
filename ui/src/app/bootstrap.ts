// Start-up of the interface: stores in a fixed order, the back end's events, then the refresh.
import { errorText } from '../lib/errors';
import { secureStore, settingsStore } from '../lib/persist';
import { readDeviceAhead, useDeviceStore } from '../stores/device';
import { useLangStore } from '../stores/lang';
import { useLogStore } from '../stores/log';
import { useOnboardingStore } from '../stores/onboarding';
import { useProfilesStore } from '../stores/profiles';
import { useServersStore } from '../stores/servers';
import { useSplitStore } from '../stores/split';
import { useSubscriptionStore } from '../stores/subscription';
import { useThemeStore } from '../stores/theme';
import { useUpdateStore } from '../stores/update';
import { isActive, userActionCount, useVpnStore } from '../stores/vpn';
import { followSubscriptionAddress, reloadServers } from './server-reload';
import './vpn-sources';

export const SUBSCRIPTION_REFRESH_MS = 3_600_000;
export const UPDATE_CHECK_MS = 21_600_000;

let started = false;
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

// With an e-mail session the subscription is renewed through it: the refresh (true when it
// succeeded), or null without such a session. Not async: without a session the caller goes on in
// the same turn, so its device-session request still leaves before the update check's.
function refreshThroughSession(): Promise<boolean> | null {
  const d = useDeviceStore.getState();
  if (d.sessionKind !== 'email' || !d.sessionToken) return null;
  return useSubscriptionStore.getState().refreshFromSession();
}

const hasAddress = () => !!useSubscriptionStore.getState().subscriptionUrl;

// Autoconnect never overrides the user: not once they connected, disconnected or chose a
// server since start-up began, and not over a tunnel that already runs.
async function autoconnectIfWanted(since: number) {
  const vpn = useVpnStore.getState();
  if (!vpn.autoconnect || !useSubscriptionStore.getState().subscription?.active) return;
  if (userActionCount() !== since || isActive(vpn.phase)) return;
  await vpn.connect();
}

export async function bootstrap(): Promise<void> {
  if (started) return;
  started = true;

  // The stages read some thirty keys of the two files, most of them one after another while the
  // first render keeps the page busy; each file comes over whole in one call instead.
  // The cached server list, the one large value (a megabyte and more with thousands of
  // servers), comes on its own beside them: the first screen's reads do not wait for it.
  const files = [settingsStore, secureStore];
  settingsStore.readAhead(['cachedServers']);
  secureStore.readAhead();
  readDeviceAhead();
  background(useThemeStore.getState().hydrate());
  await stage(() => useLangStore.getState().hydrate());
  background(useSplitStore.getState().hydrate());
  background(useProfilesStore.getState().hydrate());
  background(useLogStore.getState().attach());
  await stage(() => useOnboardingStore.getState().hydrate());
  // Two stages: a value that could not be read (the name, the token) must not keep the device
  // from its id. ensureDevice itself never mints one when secure.json could not be read.
  await stage(() => useDeviceStore.getState().hydrate());
  await stage(() => useDeviceStore.getState().ensureDevice());
  await stage(() => useServersStore.getState().hydrate());
  await stage(() => useSubscriptionStore.getState().hydrateCache());
  followSubscriptionAddress();
  // From here the tray's toggle and, once the screens show, the user can act.
  const since = userActionCount();
  // The page never detaches: its detach function is not kept.
  await stage(() => useVpnStore.getState().attach());
  await stage(() => useVpnStore.getState().hydrate(since));
  for (const file of files) file.endReadAhead();

  useDeviceStore.setState({ hydrated: true });
  void postBootRefresh(since);

  subscriptionTimer ??= setInterval(() => void refreshSubscription(), SUBSCRIPTION_REFRESH_MS);
  const checkUpdate = () => useUpdateStore.getState().check();
  void checkUpdate().catch((e) => log('[bootstrap] failed', e));
  updateTimer ??= setInterval(() => void checkUpdate().catch(() => {}), UPDATE_CHECK_MS);
}

// The list downloaded again, or only measured again while the one held is fresh; then the current
// server chosen from it.
async function settleServers(download: boolean, since: number) {
  if (download) await reloadServers();
  else
    void useServersStore
      .getState()
      .pingAll()
      .catch(() => {});
  await useVpnStore.getState().hydrate(since);
}

export async function postBootRefresh(since = userActionCount()): Promise<void> {
  try {
    const subs = useSubscriptionStore.getState();
    // A session refresh that reports no success goes on as for a device session. One that got
    // no answer (no connection, an error status) leaves the cached account standing: the device's
    // own status is not the account's, and the user who needs the tunnel most gets it from there.
    const throughSession = refreshThroughSession();
    if (throughSession) {
      const renewed = await throughSession.catch((e: unknown) => {
        log('[bootstrap] refresh failed', e);
        return 'unreached' as const;
      });
      if (renewed !== false) {
        const listEmpty = useServersStore.getState().list.length === 0;
        await settleServers(renewed === true || (hasAddress() && listEmpty), since);
        await autoconnectIfWanted(since);
        return;
      }
    }
    void useDeviceStore.getState().ensureLauncherSession();
    const answer = await subs.maybeRefresh();
    const hasSubscription =
      !!answer?.sub_url || (answer?.subscriptions?.length ?? 0) > 0 || hasAddress();
    if (hasSubscription)
      await settleServers(!!answer || useServersStore.getState().list.length === 0, since);
    await autoconnectIfWanted(since);
  } catch (e) {
    log('[bootstrap] refresh failed', e);
  }
}

export async function refreshSubscription(): Promise<void> {
  try {
    const throughSession = refreshThroughSession();
    if (throughSession) {
      if ((await throughSession) && hasAddress()) await reloadServers();
      return;
    }
    const before = hasAddress();
    void useDeviceStore.getState().ensureLauncherSession();
    await useSubscriptionStore.getState().refresh();
    if (hasAddress() || before) await reloadServers();
  } catch (e) {
    log('[bootstrap] subscription refresh failed', e);
  }
}
