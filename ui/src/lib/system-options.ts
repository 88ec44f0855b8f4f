// The settings screen's system switches: start at logon (the host's facility, loaded on demand)
// and the stored minimise-to-tray choice.
import { loadAutostart } from '../shell';
import { settingsStore } from './persist';

export const MINIMIZE_TO_TRAY_KEY = 'minimizeToTray';

// Whether the program is registered to start at logon; a facility that does not answer counts
// as "not registered".
export async function readAutostart(): Promise<boolean> {
  try {
    const facility = await loadAutostart();
    return await facility.isAutostartEnabled();
  } catch {
    return false;
  }
}

// Registers or unregisters the program; rejects with the facility's failure.
export async function changeAutostart(on: boolean): Promise<void> {
  const facility = await loadAutostart();
  await (on ? facility.enableAutostart() : facility.disableAutostart());
}

// The stored choice, or undefined when none is stored or the file cannot be read.
export async function readMinimizeToTray(): Promise<boolean | undefined> {
  try {
    const v = await settingsStore.get<unknown>(MINIMIZE_TO_TRAY_KEY);
    return typeof v === 'boolean' ? v : undefined;
  } catch {
    return undefined;
  }
}

// The file saves itself shortly after the change.
export async function writeMinimizeToTray(on: boolean): Promise<void> {
  await settingsStore.set(MINIMIZE_TO_TRAY_KEY, on);
}
