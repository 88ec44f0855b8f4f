import { create } from 'zustand';
import { backend, type DeviceMeta } from '../backend';
import { serviceApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { requestLine } from '../lib/latest';
import { saveSetting, settingsStore } from '../lib/persist';
import {
  parseServerLink,
  parseSubscriptionBody,
  pickFastest,
  type ServerEntry,
} from '../lib/servers';
import { useDeviceStore } from './device';
import { useSubscriptionStore } from './subscription';

export interface ServersStore {
  list: ServerEntry[];
  favorites: string[];
  recents: string[];
  loading: boolean;
  pinging: boolean;
  error: string | null;
  clientConfig: string | null;
  // Downloads that failed in a row, and for which address and session (see downloadKey).
  failedTries: number;
  failedKey: string | null;
  hydrate(): Promise<void>;
  loadFromSubscription(): Promise<void>;
  pingAll(): Promise<void>;
  toggleFavorite(id: string): Promise<void>;
  pushRecent(id: string): Promise<void>;
  fastest(): ServerEntry | null;
}

export interface CachedServers {
  list: ServerEntry[];
  ts: number;
  clientConfig: string | null;
}

export const NO_SUBSCRIPTION_URL = 'Нет ссылки подписки';
export const EMPTY_SUBSCRIPTION = 'Подписка пуста. Проверьте лимит устройств в Telegram-боте.';
const RECENTS_MAX = 10;

// The server screens download an empty list by themselves; after this many failures in a row for
// one address and session they stop and leave the retry to the user. The pause before a further
// try doubles from the base.
export const AUTO_DOWNLOAD_TRIES = 3;
export const RETRY_BASE_MS = 1000;
export const retryDelayMs = (failedTries: number) =>
  failedTries <= 0 ? 0 : RETRY_BASE_MS * 2 ** (failedTries - 1);

// A download's failures count against its subscription address and the session it ran under: a
// new address or a new session (another account, a fresh token) deserves fresh tries.
export const downloadKey = (url: string, sessionToken: string | null) =>
  `${url}\n${sessionToken ?? ''}`;
export const failuresFor = (s: Pick<ServersStore, 'failedTries' | 'failedKey'>, key: string) =>
  s.failedKey === key ? s.failedTries : 0;

// Downloads overlap (an address change, the hourly refresh, a screen's retry): the latest decides,
// and an older one, for the previous address perhaps, writes nothing once it is overtaken.
const downloads = requestLine();

const idList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];

export const useServersStore = create<ServersStore>()((set, get) => ({
  list: [],
  favorites: [],
  recents: [],
  loading: false,
  pinging: false,
  error: null,
  clientConfig: null,
  failedTries: 0,
  failedKey: null,

  async hydrate() {
    const [fav, rec, cache] = await Promise.all([
      settingsStore.get<unknown>('favoriteServers'),
      settingsStore.get<unknown>('recentServers'),
      settingsStore.get<Partial<CachedServers> | null>('cachedServers'),
    ]);
    set({
      favorites: idList(fav),
      recents: idList(rec),
      list: Array.isArray(cache?.list) ? cache.list : [],
      clientConfig: typeof cache?.clientConfig === 'string' ? cache.clientConfig : null,
    });
  },

  async loadFromSubscription() {
    const ticket = downloads.begin();
    const url = useSubscriptionStore.getState().subscriptionUrl;
    if (!url) {
      set({ error: NO_SUBSCRIPTION_URL, list: [], loading: false });
      return;
    }
    const key = downloadKey(url, useDeviceStore.getState().sessionToken);
    const failed = (error: string, emptied: boolean) => {
      if (!ticket.current) return;
      set((s) => ({
        loading: false,
        error,
        failedTries: failuresFor(s, key) + 1,
        failedKey: key,
        ...(emptied ? { list: [] } : {}),
      }));
    };
    try {
      set({ loading: true, error: null });
      const hwid = useDeviceStore.getState().deviceId;
      let meta: DeviceMeta | null = null;
      try {
        meta = await backend.getDeviceMeta();
      } catch {
        meta = null;
      }
      const options = {
        hwid,
        platform: meta?.platform,
        osVersion: meta?.os_version,
        model: meta?.model,
        userAgent: meta?.user_agent,
      };
      const body = await serviceApi.fetchSubscription(url, options);
      const fresh = parseSubscriptionBody(body)
        .map(parseServerLink)
        .filter((e): e is ServerEntry => e !== null);
      if (fresh.length === 0) {
        failed(EMPTY_SUBSCRIPTION, true);
        return;
      }
      const config = await serviceApi.fetchClientConfig(url, options);
      if (!ticket.current) return;
      // A reload keeps the pings already measured for the same servers.
      const measured = new Map(
        get()
          .list.filter((e) => typeof e.pingMs === 'number')
          .map((e) => [e.id, e.pingMs!]),
      );
      const list = fresh.map((e) =>
        measured.has(e.id) ? { ...e, pingMs: measured.get(e.id) } : e,
      );
      const clientConfig = config ?? get().clientConfig;
      // Cache first: a failed write leaves both the list and the cache as they were.
      await saveSetting('cachedServers', {
        list,
        ts: Date.now(),
        clientConfig,
      } satisfies CachedServers);
      // A newer download that began while this one was written writes its own list after it.
      if (!ticket.current) return;
      set({ list, loading: false, clientConfig, failedTries: 0, failedKey: null });
      void get().pingAll();
    } catch (e) {
      failed(errorText(e), false);
    }
  },

  async pingAll() {
    const { pinging, list } = get();
    if (pinging || list.length === 0) return;
    set({ pinging: true });
    try {
      const reply = await backend.pingServers(list.map((e) => ({ host: e.host, port: e.port })));
      const byHost = new Map<string, number | null>();
      for (const r of Array.isArray(reply) ? reply : []) {
        if (r && typeof r.host === 'string')
          byHost.set(r.host, typeof r.ms === 'number' ? r.ms : null);
      }
      // Matched by host against the list as it is now: a download may have replaced it meanwhile.
      set((s) => ({
        list: s.list.map((e) => {
          const ms = byHost.get(e.host);
          return typeof ms === 'number' ? { ...e, pingMs: ms } : e;
        }),
      }));
    } catch {
      // a failed measurement leaves the pings as they were
    } finally {
      set({ pinging: false });
    }
  },

  async toggleFavorite(id) {
    const favs = get().favorites;
    const next = favs.includes(id) ? favs.filter((f) => f !== id) : [...favs, id];
    await saveSetting('favoriteServers', next);
    set({ favorites: next });
  },

  async pushRecent(id) {
    const next = [id, ...get().recents.filter((r) => r !== id)].slice(0, RECENTS_MAX);
    await saveSetting('recentServers', next);
    set({ recents: next });
  },

  fastest: () => pickFastest(get().list),
}));
