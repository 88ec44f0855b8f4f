// Routing profiles and the one last applied or saved, kept in settings.json.
import { create } from 'zustand';
import { settingsStore } from '../lib/persist';
import {
  builtinProfiles,
  CUSTOM_PROFILE_EMOJI,
  mergeStoredProfiles,
  newProfileId,
  storedProfiles,
  type RoutingChoices,
  type RoutingProfile,
} from '../lib/profiles';
import { useSplitStore } from './split';
import { useVpnStore, type VpnPrefs } from './vpn';

export interface ProfilesStore {
  profiles: RoutingProfile[];
  activeId: string | null;
  hydrate(): Promise<void>;
  apply(id: string): Promise<void>;
  saveNew(name: string): Promise<void>;
  updateActive(): Promise<void>;
  remove(id: string): Promise<void>;
}

// The choices in effect now: the split store's mode, enabled applications (in list order) and
// domains, and the VPN store's two bypass switches.
export function currentRoutingSnapshot(): RoutingChoices {
  const { mode, apps, domains } = useSplitStore.getState();
  const { bypassRu, bittorrentBypass } = useVpnStore.getState();
  return {
    mode,
    appIds: apps.filter((a) => a.enabled).map((a) => a.id),
    domains: [...domains],
    bypassRu,
    bittorrentBypass,
  };
}

// A bypass switch set through the VPN store's own setter, which saves it. When the file cannot
// be written the setter leaves its state alone; the applied profile still holds for this run.
async function setSwitch(key: 'bypassRu' | 'bittorrentBypass', value: boolean) {
  const vpn = useVpnStore.getState();
  try {
    await (key === 'bypassRu' ? vpn.setBypassRu(value) : vpn.setBittorrentBypass(value));
  } catch {
    useVpnStore.setState({ [key]: value } as Pick<VpnPrefs, typeof key>);
  }
}

const choicesOf = (c: RoutingChoices): RoutingChoices => ({
  mode: c.mode,
  appIds: [...c.appIds],
  domains: [...c.domains],
  bypassRu: c.bypassRu,
  bittorrentBypass: c.bittorrentBypass,
});

export const useProfilesStore = create<ProfilesStore>()((set, get) => {
  async function save() {
    const { profiles, activeId } = get();
    try {
      await settingsStore.set('routingProfiles', storedProfiles(profiles));
      await settingsStore.set('activeProfile', activeId);
      await settingsStore.save();
    } catch {
      // kept for this run
    }
  }

  return {
    profiles: builtinProfiles.map((p) => ({ ...p, ...choicesOf(p) })),
    activeId: null,

    async hydrate() {
      let stored: unknown;
      let active: unknown;
      try {
        [stored, active] = await Promise.all([
          settingsStore.get<unknown>('routingProfiles'),
          settingsStore.get<unknown>('activeProfile'),
        ]);
      } catch {
        return;
      }
      set({
        profiles: mergeStoredProfiles(stored),
        activeId: typeof active === 'string' ? active : null,
      });
    },

    async apply(id) {
      const p = get().profiles.find((x) => x.id === id);
      if (!p) return;
      await useSplitStore
        .getState()
        .applyConfig({ mode: p.mode, appIds: p.appIds, domains: p.domains });
      await setSwitch('bypassRu', p.bypassRu);
      await setSwitch('bittorrentBypass', p.bittorrentBypass);
      set({ activeId: p.id });
      await save();
    },

    async saveNew(name) {
      const n = name.trim();
      if (n === '') return;
      const { profiles } = get();
      const p: RoutingProfile = {
        id: newProfileId(Date.now(), profiles),
        name: n,
        emoji: CUSTOM_PROFILE_EMOJI,
        builtin: false,
        ...currentRoutingSnapshot(),
      };
      set({ profiles: [...profiles, p], activeId: p.id });
      await save();
    },

    async updateActive() {
      const { profiles, activeId } = get();
      if (!profiles.some((p) => p.id === activeId)) return;
      const now = currentRoutingSnapshot();
      set({ profiles: profiles.map((p) => (p.id === activeId ? { ...p, ...now } : p)) });
      await save();
    },

    async remove(id) {
      const { profiles, activeId } = get();
      const p = profiles.find((x) => x.id === id);
      if (!p || p.builtin) return;
      set({
        profiles: profiles.filter((x) => x.id !== id),
        activeId: activeId === id ? null : activeId,
      });
      await save();
    },
  };
});
