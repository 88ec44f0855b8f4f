import { create } from 'zustand';
import { backend } from '../backend';
import { ApiError, serviceApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { SESSION_NOT_KEPT } from '../lib/logs';
import { askedAhead, secureStore, sessionToken } from '../lib/persist';
import { useLogStore } from './log';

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

// Set when protected storage could not be read this run (no keyring service, say): the session
// token then lives in memory only, and a failed write of it is no failure.
let tokenInMemoryOnly = false;
// Set when secure.json could not be read: whether an id is stored is unknown, so none is minted.
let storedIdUnknown = false;

function sessionCannotBeKept(reason: unknown) {
  if (tokenInMemoryOnly) return;
  tokenInMemoryOnly = true;
  console.warn(SESSION_NOT_KEPT, errorText(reason));
  useLogStore.getState().push(SESSION_NOT_KEPT);
}

async function keepToken(token: string) {
  try {
    await sessionToken.write(token);
  } catch (e) {
    if (!tokenInMemoryOnly) throw e;
  }
}

const deviceName = askedAhead(() => backend.getDeviceName());

// The host reads of `hydrate` beyond the key-value file, asked at the start of start-up so that
// their answers wait for `hydrate` rather than `hydrate` for them.
export function readDeviceAhead() {
  sessionToken.readAhead();
  deviceName.ahead();
}

// A settled read: the value, or the failure.
const settled = <T>(p: Promise<T>) =>
  p.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );

export const useDeviceStore = create<DeviceStore>()((set, get) => ({
  deviceId: null,
  deviceName: null,
  sessionToken: null,
  sessionKind: null,
  hydrated: false,

  // Each value is read on its own: a missing keyring must not cost the device its id.
  async hydrate() {
    const [deviceId, kind, token, name] = await Promise.all([
      settled(secureStore.get<unknown>('device_id')),
      settled(secureStore.get<unknown>('session_kind')),
      settled(sessionToken.read()),
      settled(deviceName.take()),
    ]);
    storedIdUnknown = !deviceId.ok;
    if (!token.ok) sessionCannotBeKept(token.error);
    set({
      deviceId:
        deviceId.ok && typeof deviceId.value === 'string' && deviceId.value !== ''
          ? deviceId.value
          : null,
      sessionKind: kind.ok ? asKind(kind.value) : null,
      sessionToken: token.ok ? token.value : null,
      deviceName: name.ok ? (name.value?.name ?? null) : null,
    });
    // The start-up sequence logs what could not be read.
    for (const r of [deviceId, kind, name]) if (!r.ok) throw r.error;
  },

  async ensureDevice() {
    let { deviceId, deviceName } = get();
    if (deviceId === null && !storedIdUnknown) {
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
    await keepToken(token);
    set({ sessionToken: token });
  },

  async ensureLauncherSession(force = false) {
    const { deviceId, sessionToken: held } = get();
    if (!deviceId) return null;
    if (held && !force) return held;
    try {
      const answer = await serviceApi.deviceSessionToken(deviceId);
      const token =
        answer?.ok === true && typeof answer.session_token === 'string' ? answer.session_token : '';
      if (!token) return null;
      // Both writes first, so a failed one leaves the fields as they were.
      await keepToken(token);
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

// Distinct from every answer of the service; callers compare by identity.
export const NO_SESSION: unique symbol = Symbol('no launcher session');
export type NoSession = typeof NO_SESSION;

// Only an answer saying the session was not accepted earns a renewal: renewing on a transport
// failure or a 5xx would swap an e-mail session for a device session for no reason.
const sessionRejected = (e: unknown) =>
  e instanceof ApiError && (e.status === 401 || e.status === 403);

// A call that needs a launcher session: with the held one, renewed once when the service turns
// it down; NO_SESSION without a device id or a session.
export async function withLauncherSession<T>(
  call: (token: string, deviceId: string) => Promise<T>,
): Promise<T | NoSession> {
  const device = useDeviceStore.getState();
  const deviceId = device.deviceId;
  if (!deviceId) return NO_SESSION;
  const token = await device.ensureLauncherSession();
  if (!token) return NO_SESSION;
  try {
    return await call(token, deviceId);
  } catch (first) {
    if (!sessionRejected(first)) throw first;
    const renewed = await useDeviceStore.getState().ensureLauncherSession(true);
    if (!renewed) throw first;
    return await call(renewed, deviceId);
  }
}
