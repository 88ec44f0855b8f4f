import { create } from 'zustand';
import { backend, type DeviceMeta } from '../backend';
import { serviceApi, type OkAnswer } from '../lib/api';
import {
  deviceErrorText,
  markCurrent,
  removableOthers,
  toDeviceEntry,
  type DeviceEntry,
  type HwidDevicesAnswer,
} from '../lib/device-list';
import { errorText } from '../lib/errors';
import { requestLine } from '../lib/latest';
import { NO_SESSION, useDeviceStore, withLauncherSession } from './device';

export interface DevicesStore {
  list: DeviceEntry[];
  loading: boolean;
  error: string | null;
  // The last load found no launcher session.
  requiresSession: boolean;
  // The last load got a list from the service.
  backendAvailable: boolean;
  // The hwids being removed; each removal is busy until its own answer.
  removing: string[];
  load(): Promise<void>;
  remove(hwid: string): Promise<void>;
  removeAll(): Promise<void>;
}

export const NEEDS_TELEGRAM = 'Нужна привязка Telegram';
export const THIS_DEVICE = 'Это устройство';

const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';

// This computer as a list entry; nothing before it has an id.
export async function thisDeviceEntry(): Promise<DeviceEntry | null> {
  const { deviceId, deviceName } = useDeviceStore.getState();
  if (!deviceId) return null;
  const meta: Partial<DeviceMeta> | null = await backend.getDeviceMeta().catch(() => null);
  return {
    hwid: deviceId,
    device_name: filled(meta?.model) ? meta.model : filled(deviceName) ? deviceName : THIS_DEVICE,
    platform: filled(meta?.platform) ? meta.platform : 'windows',
    os_version: filled(meta?.os_version) ? meta.os_version : undefined,
    is_current: true,
  };
}

// Loads overlap (the account and devices screens each load on showing): the latest decides. A
// removal makes every load under way stale too, since its list may still hold the removed device.
const loads = requestLine();
let loadsRunning = 0;

// An answer with ok false is a failure carrying the text of its code.
function checkOk(answer: OkAnswer | null | undefined): void {
  if (answer?.ok === false) throw new Error(deviceErrorText(answer.error));
}

export const useDevicesStore = create<DevicesStore>()((set, get) => ({
  list: [],
  loading: false,
  error: null,
  requiresSession: false,
  backendAvailable: true,
  removing: [],

  async load() {
    const deviceId = useDeviceStore.getState().deviceId;
    if (!deviceId) return;
    const ticket = loads.begin();
    loadsRunning++;
    set({ loading: true, error: null });
    // Only the current load sets the list; a stale one changes nothing.
    const apply = (partial: Partial<DevicesStore>) => {
      if (ticket.current) set(partial);
    };
    try {
      const own = await thisDeviceEntry();
      const alone = own ? [own] : [];
      try {
        const answer = await withLauncherSession(
          (token, id) => serviceApi.hwidDevices(token, id) as Promise<HwidDevicesAnswer | null>,
        );
        if (answer === NO_SESSION) {
          apply({ list: alone, requiresSession: true, backendAvailable: false });
          return;
        }
        checkOk(answer);
        const devices = Array.isArray(answer?.devices) ? answer.devices : [];
        let list = markCurrent(devices.map(toDeviceEntry), deviceId);
        if (own && !list.some((e) => e.hwid === deviceId)) list = [own, ...list];
        apply({
          list: list.length > 0 ? list : alone,
          requiresSession: false,
          backendAvailable: true,
        });
      } catch {
        // A failed load shows this computer alone and no message.
        apply({ list: alone, requiresSession: false, backendAvailable: false });
      }
    } finally {
      // Busy while any load runs, whichever of them decides.
      if (--loadsRunning === 0) set({ loading: false });
    }
  },

  async remove(hwid) {
    const deviceId = useDeviceStore.getState().deviceId;
    // An entry the service listed without an id cannot be named in a removal.
    if (!deviceId || !hwid || hwid === deviceId || get().removing.includes(hwid)) return;
    set((s) => ({ removing: [...s.removing, hwid], error: null }));
    try {
      const answer = await withLauncherSession((token, id) =>
        serviceApi.hwidDeviceDelete(token, id, hwid),
      );
      if (answer === NO_SESSION) {
        set({ error: NEEDS_TELEGRAM });
        return;
      }
      checkOk(answer);
      loads.supersede();
      set({ list: get().list.filter((e) => e.hwid !== hwid) });
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set((s) => ({ removing: s.removing.filter((h) => h !== hwid) }));
    }
  },

  async removeAll() {
    const deviceId = useDeviceStore.getState().deviceId;
    if (!deviceId || removableOthers(get().list, deviceId).length === 0) return;
    set({ loading: true, error: null });
    try {
      const answer = await withLauncherSession((token, id) =>
        serviceApi.hwidDeviceDeleteAll(token, id),
      );
      if (answer === NO_SESSION) {
        set({ error: NEEDS_TELEGRAM });
        return;
      }
      checkOk(answer);
      // load() ends with loading false itself.
      await get().load();
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ loading: false });
    }
  },
}));
