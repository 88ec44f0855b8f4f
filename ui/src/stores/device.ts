import { create } from 'zustand';
import { backend } from '../backend';
import { serviceApi } from '../lib/api';
import { secureStore, sessionToken } from '../lib/persist';

export type SessionKind = 'device' | 'email';

export interface DeviceStore {
  deviceId: string | null;
  deviceName: string | null;
  sessionToken: string | null;
  sessionKind: SessionKind | null;
  // True once the start-up stage that loads the stores has ended, successfully or not.
  hydrated: boolean;
  hydrate(): Promise<void>;
  ensureDevice(): Promise<{ deviceId: string | null; deviceName: string | null }>;
  setSession(token: string): Promise<void>;
  ensureLauncherSession(force?: boolean): Promise<string | null>;
  loginEmail(email: string, password: string): Promise<true>;
}

const asKind = (v: unknown): SessionKind | null => (v === 'device' || v === 'email' ? v : null);

export const BAD_LOGIN = 'Неверный email или пароль';

export const useDeviceStore = create<DeviceStore>()((set, get) => ({
  deviceId: null,
  deviceName: null,
  sessionToken: null,
  sessionKind: null,
  hydrated: false,

  async hydrate() {
    const [deviceId, kind, token, name] = await Promise.all([
      secureStore.get<unknown>('device_id'),
      secureStore.get<unknown>('session_kind'),
      sessionToken.read(),
      backend.getDeviceName(),
    ]);
    set({
      deviceId: typeof deviceId === 'string' && deviceId !== '' ? deviceId : null,
      sessionKind: asKind(kind),
      sessionToken: token,
      deviceName: name?.name ?? null,
    });
  },

  async ensureDevice() {
    let { deviceId, deviceName } = get();
    if (deviceId === null) {
      // First start of the installation (or secure.json lost): a stored id is never replaced.
      const fresh = await backend.generateDeviceId();
      await secureStore.set('device_id', fresh);
      await secureStore.save();
      deviceId = fresh;
      set({ deviceId });
    }
    if (deviceName === null) {
      deviceName = (await backend.getDeviceName()).name ?? null;
      set({ deviceName });
    }
    return { deviceId, deviceName };
  },

  async setSession(token) {
    await sessionToken.write(token);
    set({ sessionToken: token });
  },

  async ensureLauncherSession(force = false) {
    const { deviceId, sessionToken: held } = get();
    if (!deviceId) return null;
    if (held && !force) return held;
    try {
      const answer = await serviceApi.deviceSessionToken(deviceId);
      const token = answer?.ok === true && typeof answer.session_token === 'string' ? answer.session_token : '';
      if (!token) return null;
      // Both writes first, so a failed one leaves the fields as they were.
      await sessionToken.write(token);
      await secureStore.set('session_kind', 'device');
      set({ sessionToken: token, sessionKind: 'device' });
      return token;
    } catch {
      return null;
    }
  },

  async loginEmail(email, password) {
    const answer = await serviceApi.emailLogin(email.trim().toLowerCase(), password);
    if (answer?.ok !== true || typeof answer.session_token !== 'string' || !answer.session_token) {
      const err = (answer as { error?: unknown } | null)?.error;
      throw new Error(typeof err === 'string' && err !== '' ? err : BAD_LOGIN);
    }
    await get().setSession(answer.session_token);
    await secureStore.set('session_kind', 'email');
    await secureStore.save();
    set({ sessionKind: 'email' });
    return true;
  },
}));
