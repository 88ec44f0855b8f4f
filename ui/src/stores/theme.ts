import { create } from 'zustand';
import { settingsStore } from '../lib/persist';
import {
  applyTheme,
  DEFAULT_CUSTOM_COLOR,
  DEFAULT_THEME,
  isThemeId,
  type ThemeId,
} from '../lib/theme';

export interface ThemeStore {
  theme: ThemeId;
  customColor: string;
  hydrate(): Promise<void>;
  setTheme(id: ThemeId): Promise<void>;
  setCustomColor(colour: string): Promise<void>;
}

async function persist(entries: [string, unknown][]) {
  try {
    for (const [k, v] of entries) await settingsStore.set(k, v);
    await settingsStore.save();
  } catch {
    // the theme stays in effect for this run
  }
}

export const useThemeStore = create<ThemeStore>()((set, get) => ({
  theme: DEFAULT_THEME,
  customColor: DEFAULT_CUSTOM_COLOR,
  async hydrate() {
    let theme: ThemeId = DEFAULT_THEME;
    let customColor = DEFAULT_CUSTOM_COLOR;
    try {
      const [t, c] = await Promise.all([
        settingsStore.get<unknown>('theme'),
        settingsStore.get<unknown>('customColor'),
      ]);
      if (isThemeId(t)) theme = t;
      if (typeof c === 'string' && c !== '') customColor = c;
    } catch {
      theme = DEFAULT_THEME;
      customColor = DEFAULT_CUSTOM_COLOR;
    }
    applyTheme(theme, customColor);
    set({ theme, customColor });
  },
  async setTheme(id) {
    applyTheme(id, get().customColor);
    set({ theme: id });
    await persist([['theme', id]]);
  },
  async setCustomColor(colour) {
    applyTheme('custom', colour);
    set({ theme: 'custom', customColor: colour });
    await persist([
      ['customColor', colour],
      ['theme', 'custom'],
    ]);
  },
}));
