import { create } from 'zustand';
import { settingsStore } from '../lib/persist';

export interface OnboardingStore {
  seen: boolean;
  hydrated: boolean;
  hydrate(): Promise<void>;
  complete(): Promise<void>;
}

export const useOnboardingStore = create<OnboardingStore>()((set) => ({
  seen: true,
  hydrated: false,
  async hydrate() {
    try {
      const v = await settingsStore.get<unknown>('onboardingSeen');
      set({ seen: v === true, hydrated: true });
    } catch {
      // an unreadable flag counts as seen
      set({ seen: true, hydrated: true });
    }
  },
  async complete() {
    set({ seen: true });
    try {
      await settingsStore.set('onboardingSeen', true);
      await settingsStore.save();
    } catch {
      // shown again next run at worst
    }
  },
}));
