// The host's platform, asked of the host once per page. The device registration, the support
// report and the version lines of the frame and the settings screen all read it here, so they
// agree on the answer and on the fallback.
import { useEffect } from 'react';
import { create } from 'zustand';
import { platformWord } from '../lib/frame-texts';
import { osPlatform } from '../shell';

// The platform the program is made for: the answer when the host cannot name its own.
export const DEFAULT_PLATFORM = 'windows';

export interface PlatformStore {
  // The host's platform name as it gives it ("linux", "windows", ...); null until it has answered.
  platform: string | null;
  // Resolves to the platform name; never fails.
  ask(): Promise<string>;
}

let asked: Promise<string> | null = null;

export const usePlatformStore = create<PlatformStore>()((set) => ({
  platform: null,
  ask() {
    asked ??= osPlatform()
      .then(
        (p) => (typeof p === 'string' && p !== '' ? p : DEFAULT_PLATFORM),
        () => DEFAULT_PLATFORM,
      )
      .then((platform) => {
        set({ platform });
        return platform;
      });
    return asked;
  },
}));

// The platform's word for a report ("Linux"); the default platform's until the host has answered.
export const platformWordNow = (): string =>
  platformWord(usePlatformStore.getState().platform ?? DEFAULT_PLATFORM);

// The host's platform for a version line (`versionLine`); null until the host has answered.
export function useHostPlatform(): string | null {
  const platform = usePlatformStore((s) => s.platform);
  useEffect(() => {
    void usePlatformStore.getState().ask();
  }, []);
  return platform;
}
