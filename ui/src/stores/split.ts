// Split tunnelling: which applications and sites the next connect routes by themselves, kept in
// settings.json. A change never touches a running tunnel.
import { create } from 'zustand';
import { backend } from '../backend';
import { settingsStore } from '../lib/persist';
import {
  builtinSplitApps,
  CUSTOM_APP_COLOR,
  customAppId,
  markOf,
  matchesProcess,
  mergeSavedApps,
  normalizeDomain,
  processNames,
  readDomainList,
  readSplitMode,
  type SplitApp,
  type SplitMode,
} from '../lib/split';

export interface SplitConfig {
  mode: SplitMode;
  appIds: string[];
  domains: string[];
}

export interface SplitStore {
  mode: SplitMode;
  apps: SplitApp[];
  domains: string[];
  hydrate(): Promise<void>;
  setMode(mode: SplitMode): Promise<void>;
  applyConfig(config: SplitConfig): Promise<void>;
  toggleApp(id: string): Promise<void>;
  addApp(name: string, process: string, icon?: string): Promise<void>;
  removeApp(id: string): Promise<void>;
  addDomain(text: string): Promise<void>;
  removeDomain(domain: string): Promise<void>;
}

export const useSplitStore = create<SplitStore>()((set, get) => {
  // The new state first, then the file: an unsavable change stays in memory.
  async function change(next: Partial<Pick<SplitStore, 'mode' | 'apps' | 'domains'>>) {
    set(next);
    const { mode, apps, domains } = get();
    try {
      await settingsStore.set('splitMode', mode);
      await settingsStore.set('splitApps', { apps, domains });
      await settingsStore.save();
    } catch {
      // kept for this run
    }
  }

  return {
    mode: 'off',
    apps: builtinSplitApps.map((a) => ({ ...a })),
    domains: [],

    async hydrate() {
      let mode: unknown;
      let saved: unknown;
      try {
        [mode, saved] = await Promise.all([
          settingsStore.get<unknown>('splitMode'),
          settingsStore.get<unknown>('splitApps'),
        ]);
      } catch {
        return;
      }
      const record =
        typeof saved === 'object' && saved !== null
          ? (saved as { apps?: unknown; domains?: unknown })
          : {};
      set({
        mode: readSplitMode(mode),
        apps: mergeSavedApps(record.apps),
        domains: readDomainList(record.domains),
      });
    },

    setMode: (mode) => change({ mode }),

    applyConfig({ mode, appIds, domains }) {
      const on = new Set(appIds);
      return change({
        mode,
        domains: [...domains],
        apps: get().apps.map((a) => ({ ...a, enabled: on.has(a.id) })),
      });
    },

    async toggleApp(id) {
      if (!get().apps.some((a) => a.id === id)) return;
      await change({
        apps: get().apps.map((a) => (a.id === id ? { ...a, enabled: !a.enabled } : a)),
      });
    },

    async addApp(name, process, icon) {
      const p = process.trim();
      if (p === '') return;
      const n = name.trim() || p;
      const id = customAppId(p);
      const { apps } = get();
      if (apps.some((a) => a.id === id || matchesProcess(a, p))) return;
      const app: SplitApp = {
        id,
        name: n,
        process: p,
        color: CUSTOM_APP_COLOR,
        mark: markOf(n),
        enabled: true,
      };
      if (icon) app.icon = icon;
      await change({ apps: [...apps, app] });
    },

    async removeApp(id) {
      const { apps } = get();
      if (!apps.some((a) => a.id === id)) return;
      await change({ apps: apps.filter((a) => a.id !== id) });
    },

    async addDomain(text) {
      const d = normalizeDomain(text);
      if (d === '' || get().domains.includes(d)) return;
      await change({ domains: [...get().domains, d] });
    },

    async removeDomain(domain) {
      if (!get().domains.includes(domain)) return;
      await change({ domains: get().domains.filter((d) => d !== domain) });
    },
  };
});

// Icons by executable path for the life of the page: a data URL, or "none" for a path that gave
// no icon (never asked again). Lookups in flight are shared, so each path is asked once.
export const appIconCache = new Map<string, string>();
const pending = new Map<string, Promise<string>>();

export const cachedIcon = (path: string | undefined): string | undefined => {
  const v = path ? appIconCache.get(path) : undefined;
  return v && v !== 'none' ? v : undefined;
};

export async function loadAppIcon(app: {
  icon?: string;
  path?: string;
}): Promise<string | undefined> {
  if (app.icon) return app.icon;
  const path = app.path;
  if (!path) return undefined;
  if (!appIconCache.has(path)) {
    let lookup = pending.get(path);
    if (!lookup) {
      lookup = backend.getAppIcon(path).then(
        (url) => (typeof url === 'string' && url !== '' ? url : 'none'),
        () => 'none',
      );
      pending.set(path, lookup);
    }
    const value = await lookup;
    appIconCache.set(path, value);
    pending.delete(path);
  }
  return cachedIcon(path);
}

// What split tunnelling contributes to every connect.
export interface SplitSelection {
  mode: SplitMode;
  domains: string[];
  apps: { process: string; enabled: boolean }[];
}

export function splitSelection(): SplitSelection {
  const { mode, apps, domains } = useSplitStore.getState();
  return {
    mode,
    domains: [...domains],
    apps: apps.flatMap((a) => processNames(a).map((process) => ({ process, enabled: a.enabled }))),
  };
}
