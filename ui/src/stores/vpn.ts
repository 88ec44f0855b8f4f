// The connection: the tunnel's phase as the back end reports it, the server connects go to,
// the routing preferences sent with every connect, and the automatic reconnects.
import { create } from 'zustand';
import {
  backend,
  onTrayToggleConnect,
  onVpnStatus,
  type VpnConnectArg,
  type VpnPhase,
  type VpnRoutingOptions,
  type VpnStatus,
} from '../backend';
import type { DnsMode } from '../lib/dns';
import { errorText } from '../lib/errors';
import { saveSetting, settingsStore } from '../lib/persist';
import type { ServerEntry } from '../lib/servers';
import { useDeviceStore } from './device';
import { useServersStore } from './servers';
import { splitSelection, type SplitSelection } from './split';
import { useSubscriptionStore } from './subscription';
import { useTrafficStore } from './traffic';

export interface VpnPrefs {
  autoconnect: boolean;
  autoReconnect: boolean;
  killswitch: boolean;
  bypassRu: boolean;
  bittorrentBypass: boolean;
  dnsMode: DnsMode;
  dnsCustom: string;
}

export interface VpnStore extends VpnPrefs {
  phase: VpnPhase;
  currentServer: ServerEntry | null;
  startedAt: number | null;
  error: string | null;
  // The automatic attempt under way or next, while recovering from a drop; 0 otherwise.
  reconnectAttempt: number;
  applyStatus(status: VpnStatus): void;
  attach(): Promise<() => void>;
  // `since`: a count of userActions(); the user's own choices made after it are kept.
  hydrate(since?: number): Promise<void>;
  connect(server?: ServerEntry | null): Promise<void>;
  disconnect(): Promise<void>;
  toggle(): Promise<void>;
  setAutoconnect(v: boolean): Promise<void>;
  setAutoReconnect(v: boolean): Promise<void>;
  setKillswitch(v: boolean): Promise<void>;
  setBypassRu(v: boolean): Promise<void>;
  setBittorrentBypass(v: boolean): Promise<void>;
  setDnsMode(v: DnsMode): Promise<void>;
  setDnsCustom(v: string): Promise<void>;
}

export const DEFAULT_PREFS: VpnPrefs = {
  autoconnect: false,
  autoReconnect: true,
  killswitch: false,
  bypassRu: true,
  bittorrentBypass: true,
  dnsMode: 'auto',
  dnsCustom: '',
};

export const NO_SERVERS = 'Нет доступных серверов';
export const SUBSCRIPTION_INACTIVE = 'Подписка не активна';
export const RECONNECT_BASE_MS = 1500;
export const RECONNECT_MAX_MS = 30_000;
// No automatic attempt starts later than this after the drop it recovers from.
export const RECONNECT_GIVE_UP_MS = 600_000;
export const NETWORK_SETTLE_MS = 2000;

const PHASES: readonly VpnPhase[] = ['disconnected', 'connecting', 'connected', 'error'];
const DNS_MODES: readonly DnsMode[] = ['auto', 'cloudflare', 'google', 'quad9', 'custom'];

export interface PayloadSources {
  clientConfig: string | null;
  subUrl: string | null;
  hwid: string | null;
  split: SplitSelection;
}

// The `vpn_connect` payload; the key order is part of the record.
export function buildConnectPayload(
  server: ServerEntry,
  prefs: VpnPrefs,
  src: PayloadSources,
): VpnConnectArg {
  const splitOn = src.split.mode !== 'off';
  const routing: VpnRoutingOptions = {
    bypass_ru: prefs.bypassRu,
    bittorrent_bypass: prefs.bittorrentBypass,
    kill_switch: prefs.killswitch,
    dns_mode: prefs.dnsMode,
    dns_custom: prefs.dnsCustom,
    split_mode: src.split.mode,
    split_domains: splitOn ? [...src.split.domains] : [],
    split_apps: splitOn ? src.split.apps.filter((a) => a.enabled).map((a) => a.process) : [],
    app_filter_external: false,
  };
  return {
    vless_url: server.rawUrl,
    server_label: server.label,
    routing,
    client_config: src.clientConfig,
    sub_url: src.subUrl,
    hwid: src.hwid,
  };
}

// Module-wide control values: not part of the observable state, not persisted.
let userStopped = false;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let networkTimer: ReturnType<typeof setTimeout> | null = null;
let autoAttempts = 0;
// When the drop being recovered from happened; null when not recovering.
let dropAt: number | null = null;
// Counts every connect sent, so an attempt can tell it was overtaken by a later one.
let connectsSent = 0;
// What the user did to the connection this run: every connect and disconnect of theirs and
// every change of the current server from outside this store. Start-up compares the count
// before and after its refresh so that it never overrides the user.
let userActions = 0;
let settingOwnServer = false;
export const userActionCount = () => userActions;

function cancelReconnect() {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}
function cancelNetworkTimer() {
  if (networkTimer !== null) clearTimeout(networkTimer);
  networkTimer = null;
}

// Connected or connecting: a tunnel runs or is being set up.
export const isActive = (p: VpnPhase) => p === 'connected' || p === 'connecting';

function followTraffic(phase: VpnPhase) {
  if (phase === 'connected') useTrafficStore.getState().start();
  else useTrafficStore.getState().stop();
}

function readStatus(status: VpnStatus) {
  return {
    phase: PHASES.includes(status?.phase) ? status.phase : ('disconnected' as VpnPhase),
    startedAt: typeof status?.started_at_ms === 'number' ? status.started_at_ms : null,
    error: typeof status?.error === 'string' ? status.error : null,
  };
}

const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

export const useVpnStore = create<VpnStore>()((set, get) => {
  // The connect behind `connect()`. Only a connect the store starts itself (a reconnect, a
  // network change) keeps the count of automatic attempts.
  // The store's own change of the current server; any other is the user's choice.
  function setOwn(partial: Partial<VpnStore>) {
    settingOwnServer = true;
    try {
      set(partial);
    } finally {
      settingOwnServer = false;
    }
  }

  // Whether this connect's own session came up.
  async function startConnect(
    server: ServerEntry | null | undefined,
    byStore: boolean,
  ): Promise<boolean> {
    cancelReconnect();
    userStopped = false;
    connectsSent++;
    if (!byStore) {
      endRecovery();
      userActions++;
    }
    const servers = useServersStore.getState();
    const chosen = server ?? get().currentServer ?? servers.fastest();
    if (!chosen) {
      set({ phase: 'error', error: NO_SERVERS });
      return false;
    }
    setOwn({ phase: 'connecting', currentServer: chosen, error: null });
    const payload = buildConnectPayload(chosen, get(), {
      clientConfig: servers.clientConfig,
      subUrl: useSubscriptionStore.getState().subscriptionUrl,
      hwid: useDeviceStore.getState().deviceId,
      split: splitSelection(),
    });
    let reply: VpnStatus | null;
    try {
      // The reply is not applied: the phase follows the status events.
      reply = await backend.vpnConnect(payload);
    } catch (e) {
      set({ phase: 'error', error: errorText(e) });
      return false;
    }
    // Only a connect whose own session came up counts as a success worth remembering.
    if (reply?.phase !== 'connected' || reply.server_label !== payload.server_label) return false;
    try {
      await saveSetting('lastServerHost', chosen.host);
      await useServersStore.getState().pushRecent(chosen.id);
    } catch {
      // the tunnel is up; only the next start's preselection and the recents miss it
    }
    return true;
  }

  function endRecovery() {
    cancelReconnect();
    dropAt = null;
    autoAttempts = 0;
    if (get().reconnectAttempt !== 0) set({ reconnectAttempt: 0 });
  }

  // Attempt n waits 1.5 s doubled n − 1 times, at most 30 s; past the limit it gives up.
  function planAttempt() {
    const n = autoAttempts + 1;
    const delay = Math.min(RECONNECT_MAX_MS, RECONNECT_BASE_MS * 2 ** (n - 1));
    if (dropAt === null || Date.now() + delay > dropAt + RECONNECT_GIVE_UP_MS) {
      endRecovery();
      return;
    }
    set({ reconnectAttempt: n });
    reconnectTimer = setTimeout(() => void runAttempt(), delay);
  }

  async function runAttempt() {
    reconnectTimer = null;
    if (userStopped || dropAt === null || get().phase === 'connected') {
      endRecovery();
      return;
    }
    autoAttempts++;
    const attempt = startConnect(null, true);
    const mine = connectsSent;
    if (await attempt) endRecovery();
    // A failed attempt plans the next, unless the user or a later connect took over meanwhile.
    else if (dropAt !== null && !userStopped && connectsSent === mine && reconnectTimer === null)
      planAttempt();
  }

  // A drop from "connected" the user did not ask for: automatic attempts until one comes up.
  function scheduleReconnect(before: VpnPhase, now: VpnPhase) {
    if (now === 'connected') {
      endRecovery();
      return;
    }
    const { autoReconnect, killswitch } = get();
    if (!autoReconnect && !killswitch) return;
    if (userStopped || before !== 'connected' || (now !== 'disconnected' && now !== 'error'))
      return;
    if (dropAt !== null || reconnectTimer !== null) return;
    dropAt = Date.now();
    autoAttempts = 0;
    planAttempt();
  }

  // A new network under a running tunnel: connect again once the change has settled. While
  // recovering from a drop, the waiting attempt starts at once instead.
  function reconnectOnNetworkChange() {
    if (userStopped) return;
    if (dropAt !== null) {
      if (reconnectTimer !== null) {
        cancelReconnect();
        void runAttempt();
      }
      return;
    }
    if (!isActive(get().phase)) return;
    cancelNetworkTimer();
    networkTimer = setTimeout(() => {
      networkTimer = null;
      if (!userStopped && isActive(get().phase)) void startConnect(null, true);
    }, NETWORK_SETTLE_MS);
  }

  async function setPref<K extends keyof VpnPrefs>(key: K, value: VpnPrefs[K]) {
    await saveSetting(key, value);
    set({ [key]: value } as Pick<VpnPrefs, K>);
  }

  return {
    ...DEFAULT_PREFS,
    phase: 'disconnected',
    currentServer: null,
    startedAt: null,
    error: null,
    reconnectAttempt: 0,

    applyStatus(status) {
      const next = readStatus(status);
      set(next);
      followTraffic(next.phase);
    },

    async attach() {
      const offStatus = await onVpnStatus((s) => {
        const before = get().phase;
        get().applyStatus(s);
        scheduleReconnect(before, get().phase);
      });
      const offTray = await onTrayToggleConnect(() => void get().toggle());
      const onChange = () => reconnectOnNetworkChange();
      window.addEventListener('online', onChange);
      const connection = (navigator as Navigator & { connection?: EventTarget }).connection;
      connection?.addEventListener?.('change', onChange);
      return () => {
        offStatus();
        offTray();
        window.removeEventListener('online', onChange);
        connection?.removeEventListener?.('change', onChange);
        cancelNetworkTimer();
      };
    },

    async hydrate(since = userActions) {
      const before = userActions;
      const keys = [
        'autoconnect',
        'autoReconnect',
        'killswitch',
        'bypassRu',
        'bittorrentBypass',
        'dnsMode',
        'dnsCustom',
        'lastServerHost',
      ];
      const [values, status] = await Promise.all([
        Promise.all(keys.map((k) => settingsStore.get<unknown>(k))),
        backend.vpnStatus(),
      ]);
      const v = Object.fromEntries(keys.map((k, i) => [k, values[i]]));
      const servers = useServersStore.getState();
      // A server the user chose (or connected to) stays; a status read while the user acted may
      // be older than that action, and the events that follow it tell the phase.
      const keepServer = userActions !== since;
      const keepPhase = userActions !== before;
      const current = keepServer
        ? get().currentServer
        : (servers.list.find(
            (e) => typeof v.lastServerHost === 'string' && e.host === v.lastServerHost,
          ) ??
          servers.fastest() ??
          servers.list[0] ??
          null);
      const next = keepPhase
        ? { phase: get().phase, startedAt: get().startedAt, error: get().error }
        : readStatus(status);
      setOwn({
        autoconnect: bool(v.autoconnect, DEFAULT_PREFS.autoconnect),
        autoReconnect: bool(v.autoReconnect, DEFAULT_PREFS.autoReconnect),
        killswitch: bool(v.killswitch, DEFAULT_PREFS.killswitch),
        bypassRu: bool(v.bypassRu, DEFAULT_PREFS.bypassRu),
        bittorrentBypass: bool(v.bittorrentBypass, DEFAULT_PREFS.bittorrentBypass),
        dnsMode: DNS_MODES.includes(v.dnsMode as DnsMode)
          ? (v.dnsMode as DnsMode)
          : DEFAULT_PREFS.dnsMode,
        dnsCustom: typeof v.dnsCustom === 'string' ? v.dnsCustom : DEFAULT_PREFS.dnsCustom,
        ...next,
        currentServer: current,
      });
      followTraffic(next.phase);
    },

    async connect(server) {
      await startConnect(server, false);
    },

    async disconnect() {
      userStopped = true;
      userActions++;
      endRecovery();
      try {
        await backend.vpnDisconnect();
      } catch (e) {
        set({ error: errorText(e) });
      }
    },

    async toggle() {
      if (isActive(get().phase)) return get().disconnect();
      if (!useSubscriptionStore.getState().subscription?.active) {
        set({ error: SUBSCRIPTION_INACTIVE });
        return;
      }
      return get().connect();
    },

    setAutoconnect: (v) => setPref('autoconnect', v),
    async setAutoReconnect(v) {
      await setPref('autoReconnect', v);
      if (!v) endRecovery();
    },
    setKillswitch: (v) => setPref('killswitch', v),
    setBypassRu: (v) => setPref('bypassRu', v),
    setBittorrentBypass: (v) => setPref('bittorrentBypass', v),
    setDnsMode: (v) => setPref('dnsMode', v),
    setDnsCustom: (v) => setPref('dnsCustom', v),
  };
});

useVpnStore.subscribe((now, before) => {
  if (now.currentServer !== before.currentServer && !settingOwnServer) userActions++;
});
