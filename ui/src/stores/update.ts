// The program's own updates: the service announces the current version, a newer one is offered
// in the prompt, and the back end downloads and starts its installer.
import { create } from 'zustand';
import { backend, onUpdateProgress } from '../backend';
import { APP_VERSION } from '../lib/app-info';
import { serviceApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { absoluteApiUrl, isNewerVersion, readMandatory, type UpdateStatus } from '../lib/update';
import { useUiStore } from './ui';

export { APP_VERSION };

export interface UpdateStore {
  status: UpdateStatus;
  version: string | null;
  changelog: string | null;
  url: string | null;
  mandatory: boolean;
  // Whole percent, or negative while the download's size is unknown.
  progress: number;
  error: string | null;
  dismissed: boolean;
  check(): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
  reopen(): void;
}

interface VersionAnswer {
  ok?: unknown;
  version?: unknown;
  changelog?: unknown;
  mandatory?: unknown;
  win_url?: unknown;
}

const filledText = (v: unknown): v is string => typeof v === 'string' && v !== '';

// The progress events are listened to from the first install on, for the rest of the run.
let progressAttached = false;

export const useUpdateStore = create<UpdateStore>()((set, get) => ({
  status: 'idle',
  version: null,
  changelog: null,
  url: null,
  mandatory: false,
  progress: 0,
  error: null,
  dismissed: false,

  async check() {
    if (get().status === 'downloading') return;
    let answer: VersionAnswer;
    try {
      answer = ((await serviceApi.launcherVersion()) ?? {}) as VersionAnswer;
    } catch {
      return; // silent: the next check tries again
    }
    if (typeof answer !== 'object' || answer.ok !== true || !filledText(answer.version)) return;
    if (!filledText(answer.win_url) || !isNewerVersion(answer.version, APP_VERSION)) return;
    // An install started while the answer was on its way keeps its prompt.
    if (get().status === 'downloading') return;
    set({
      status: 'available',
      version: answer.version,
      changelog: typeof answer.changelog === 'string' ? answer.changelog : null,
      url: absoluteApiUrl(answer.win_url),
      mandatory: readMandatory(answer.mandatory),
      dismissed: false,
    });
  },

  async install() {
    const { url, status } = get();
    if (!url || status === 'downloading') return;
    set({ status: 'downloading', progress: 0, error: null });
    if (!progressAttached) {
      try {
        await onUpdateProgress((percent) => {
          if (typeof percent === 'number') set({ progress: percent });
        });
        progressAttached = true;
      } catch (e) {
        // The download still goes ahead, only without a percentage.
        console.error('[update] progress unavailable:', errorText(e));
      }
    }
    try {
      // On success the back end ends the program so that the installer can run.
      await backend.downloadAndInstallUpdate(url);
    } catch (e) {
      const message = errorText(e);
      console.error('[update] install failed:', message);
      set({ status: 'error', error: message });
      useUiStore.getState().pushToast('error', `Обновление: ${message}`);
    }
  },

  dismiss() {
    if (!get().mandatory) set({ dismissed: true });
  },

  reopen() {
    set({ dismissed: false });
  },
}));
