import { create } from 'zustand';
import { settingsStore } from '../lib/persist';
import { translate, type Lang, type Translate } from '../lib/translate';

export interface LangStore {
  lang: Lang;
  hydrate(): Promise<void>;
  setLang(lang: Lang): Promise<void>;
}

export function detectLang(): Lang {
  try {
    const l = (navigator.language ?? '').toLowerCase();
    return l.startsWith('en') ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

export const useLangStore = create<LangStore>()((set) => ({
  lang: 'ru',
  async hydrate() {
    let lang = detectLang();
    try {
      const stored = await settingsStore.get<unknown>('lang');
      if (stored === 'ru' || stored === 'en') lang = stored;
    } catch {
      // unreadable store: the detected language
    }
    set({ lang });
  },
  async setLang(lang) {
    set({ lang });
    try {
      await settingsStore.set('lang', lang);
      await settingsStore.save();
    } catch {
      // the change stays in effect for this run
    }
  },
}));

// Only the texts passed through t(ru, en) follow the language; everything else stays Russian.
export function useT(): Translate {
  const lang = useLangStore((s) => s.lang);
  return translate(lang);
}
