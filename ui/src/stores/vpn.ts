// The connection: the tunnel's phase as the back end reports it, the server connects go to,
// the routing preferences sent with every connect. What to do on each event (the user's, the
// engine's, the network's, a timer's) is decided by the machine in lib/connection; this store
// feeds it and runs the commands and timers it asks for.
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
import {
  initialConnection,
  readStatus,
  shownAttempt,
  step,
  type ConnectOutcome,
  type Connection,
  type ConnectionEvent,
  type Effect,
} from '../lib/connection';
import { saveSetting, settingsStore } from '../lib/persist';
import type { ServerEntry } from '../lib/servers';
import { splitSelection, type SplitSelection } from './split';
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
  // The automatic attempt under way or next while recovering (from a drop or a change of
  // network); 0 otherwise.
  reconnectAttempt: number;
  applyStatus(status: VpnStatus): void;
  attach(): Promise<() => void>;
  // `since`: a count of userActions(); the user's own choices made after it are kept.
  hydrate(since?: number): Promise<void>;
  connect(server?: ServerEntry | null): Promise<void>;
  disconnect(): Promise<void>;
  toggle(): Promise<void>;
  // The user's choice of the server the next connect goes to.
  chooseServer(server: ServerEntry | null): void;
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
export {
  isActive,
  NETWORK_SETTLE_MS,
  RECONNECT_BASE_MS,
  RECONNECT_GIVE_UP_MS,
  RECONNECT_MAX_MS,
  SUBSCRIPTION_INACTIVE,
} from '../lib/connection';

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

// What connects take from the rest of the interface: the server list, the subscription and the
// device. Handed in by app/ at start, so that this store imports none of the stores that read it.
export interface ConnectSources {
  servers(): readonly ServerEntry[];
  fastest(): ServerEntry | null;
  clientConfig(): string | null;
  subscriptionUrl(): string | null;
  subscriptionActive(): boolean;
  deviceId(): string | null;
  pushRecent(id: string): Promise<void>;
}
let sources: ConnectSources | null = null;
export function provideConnectSources(s: ConnectSources) {
  sources = s;
}
function from(): ConnectSources {
  if (!sources) throw new Error('[vpn] the connect sources were never provided');
  return sources;
}

// The connection's machine (lib/connection) keeps what it shows in the store's fields and reads
// its policy from the preferences; the rest of its state is this one value.
type Unshown = Omit<Connection, 'phase' | 'startedAt' | 'error' | 'reconnect'>;
const { control: startControl, seq, latest, own, nextId } = initialConnection();
let machine: Unshown = { control: startControl, seq, latest, own, nextId };
const timers = new Map<number, ReturnType<typeof setTimeout>>();
// The server of each connect awaiting its reply.
const sending = new Map<number, ServerEntry>();
// What the user did to the connection this run: every connect and disconnect of theirs (the
// toggle's too) and every change of the current server from outside this store. Start-up
// compares the count before and after its refresh so that it never overrides the user.
let userActions = 0;
let settingOwnServer = false;
export const userActionCount = () => userActions;

function followTraffic(on: boolean) {
  if (on) useTrafficStore.getState().start();
  else useTrafficStore.getState().stop();
}

const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

export const useVpnStore = create<VpnStore>()((set, get) => {
  // The store's own change of the current server; any other is the user's choice.
  function setOwn(partial: Partial<VpnStore>) {
    settingOwnServer = true;
    try {
      set(partial);
    } finally {
      settingOwnServer = false;
    }
  }

  // One event through the machine; settles when the commands it sent have answered. `seen`
  // learns the effects before they run.
  function feed(e: ConnectionEvent, seen?: (effects: Effect[]) => void): Promise<void> {
    const st = get();
    const [next, effects] = step(
      {
        ...machine,
        phase: st.phase,
        startedAt: st.startedAt,
        error: st.error,
        reconnect: st.autoReconnect || st.killswitch,
      },
      e,
    );
    const { phase, startedAt, error } = next;
    machine = {
      control: next.control,
      seq: next.seq,
      latest: next.latest,
      own: next.own,
      nextId: next.nextId,
    };
    const shown = { phase, startedAt, error, reconnectAttempt: shownAttempt(next) };
    const changed = Object.fromEntries(
      Object.entries(shown).filter(([k, v]) => st[k as keyof typeof shown] !== v),
    );
    if (Object.keys(changed).length > 0) set(changed);
    seen?.(effects);
    return Promise.all(effects.map(run)).then(() => undefined);
  }

  function run(fx: Effect): Promise<void> | void {
    switch (fx.kind) {
      case 'connect':
        return sendConnect(fx.id);
      case 'disconnect':
        return backend
          .vpnDisconnect()
          .catch((e) => feed({ type: 'disconnect-failed', at: Date.now(), error: errorText(e) }));
      case 'timer':
        timers.set(
          fx.id,
          setTimeout(() => {
            timers.delete(fx.id);
            void feed({ type: 'timer', at: Date.now(), id: fx.id });
          }, fx.ms),
        );
        return;
      case 'cancel-timer':
        clearTimeout(timers.get(fx.id));
        timers.delete(fx.id);
        return;
      case 'remember':
        return remember(sending.get(fx.id));
      case 'traffic':
        followTraffic(fx.on);
        return;
    }
  }

  // The connect the machine asked for, to the current server (else the fastest).
  async function sendConnect(id: number) {
    const src = from();
    const chosen = get().currentServer ?? src.fastest();
    let outcome: ConnectOutcome;
    if (!chosen) {
      outcome = { ok: false, error: NO_SERVERS };
    } else {
      setOwn({ currentServer: chosen });
      sending.set(id, chosen);
      const payload = buildConnectPayload(chosen, get(), {
        clientConfig: src.clientConfig(),
        subUrl: src.subscriptionUrl(),
        hwid: src.deviceId(),
        split: splitSelection(),
      });
      try {
        // The reply is not applied: the phase follows the status events.
        const reply = await backend.vpnConnect(payload);
        const up = reply?.phase === 'connected' && reply.server_label === payload.server_label;
        outcome = { ok: true, up };
      } catch (e) {
        outcome = { ok: false, error: errorText(e) };
      }
    }
    try {
      await feed({ type: 'reply', at: Date.now(), id, outcome });
    } finally {
      sending.delete(id);
    }
  }

  // Only a connect whose own session came up counts as a success worth remembering.
  async function remember(server: ServerEntry | undefined) {
    if (!server) return;
    try {
      await saveSetting('lastServerHost', server.host);
      await from().pushRecent(server.id);
    } catch {
      // the tunnel is up; only the next start's preselection and the recents miss it
    }
  }

  async function setPref<K extends keyof VpnPrefs>(key: K, value: VpnPrefs[K]) {
    await saveSetting(key, value);
    set({ [key]: value } as Pick<VpnPrefs, K>);
  }

  // Reconnecting after a drop follows auto-reconnect and the kill switch alike.
  async function setPolicy(key: 'autoReconnect' | 'killswitch', value: boolean) {
    await setPref(key, value);
    await feed({ type: 'policy', at: Date.now() });
  }

  return {
    ...DEFAULT_PREFS,
    phase: 'disconnected',
    currentServer: null,
    startedAt: null,
    error: null,
    reconnectAttempt: 0,

    applyStatus(status) {
      void feed({ type: 'status', at: Date.now(), status: readStatus(status) });
    },

    async attach() {
      const offStatus = await onVpnStatus((s) => get().applyStatus(s));
      const offTray = await onTrayToggleConnect(() => void get().toggle());
      const onChange = () => void feed({ type: 'network', at: Date.now() });
      window.addEventListener('online', onChange);
      const connection = (navigator as Navigator & { connection?: EventTarget }).connection;
      connection?.addEventListener?.('change', onChange);
      return () => {
        offStatus();
        offTray();
        window.removeEventListener('online', onChange);
        connection?.removeEventListener?.('change', onChange);
        for (const t of timers.values()) clearTimeout(t);
        timers.clear();
      };
    },

    async hydrate(since = userActions) {
      // A status read overtaken by a newer event is not applied: the machine tells by this.
      const readSince = machine.seq;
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
      const src = from();
      const list = src.servers();
      // A server the user chose (or connected to) stays.
      const current =
        userActions !== since
          ? get().currentServer
          : (list.find(
              (e) => typeof v.lastServerHost === 'string' && e.host === v.lastServerHost,
            ) ??
            src.fastest() ??
            list[0] ??
            null);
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
        currentServer: current,
      });
      await feed({ type: 'policy', at: Date.now() });
      await feed({ type: 'read', at: Date.now(), status: readStatus(status), since: readSince });
    },

    async connect(server) {
      userActions++;
      if (server) setOwn({ currentServer: server });
      await feed({ type: 'connect', at: Date.now() });
    },

    async disconnect() {
      userActions++;
      await feed({ type: 'disconnect', at: Date.now() });
    },

    async toggle() {
      const subscriptionActive = from().subscriptionActive();
      // Refused for want of a subscription, it was no action on the connection.
      await feed({ type: 'toggle', at: Date.now(), subscriptionActive }, (effects) => {
        if (effects.some((f) => f.kind === 'connect' || f.kind === 'disconnect')) userActions++;
      });
    },

    chooseServer(server) {
      set({ currentServer: server });
    },

    setAutoconnect: (v) => setPref('autoconnect', v),
    setAutoReconnect: (v) => setPolicy('autoReconnect', v),
    setKillswitch: (v) => setPolicy('killswitch', v),
    setBypassRu: (v) => setPref('bypassRu', v),
    setBittorrentBypass: (v) => setPref('bittorrentBypass', v),
    setDnsMode: (v) => setPref('dnsMode', v),
    setDnsCustom: (v) => setPref('dnsCustom', v),
  };
});

useVpnStore.subscribe((now, before) => {
  if (now.currentServer !== before.currentServer && !settingOwnServer) userActions++;
});
