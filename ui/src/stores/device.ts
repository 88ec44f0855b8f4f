import { create } from 'zustand';
import { backend } from '../backend';
import { ApiError, serviceApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { requestLine, type Ticket } from '../lib/latest';
import { SESSION_NOT_KEPT } from '../lib/logs';
import { askedAhead, secureStore, sessionToken } from '../lib/persist';
import { useLogStore } from './log';
import { useUiStore } from './ui';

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
export const SESSION_NOT_STORED = 'Не удалось сохранить вход в защищённом хранилище';

// Set when protected storage could not be read this run (no keyring service, say): the session
// token then lives in memory only, and a failed write of it is no failure.
let tokenInMemoryOnly = false;
// Set when secure.json could not be read: whether an id is stored is unknown, so none is minted.
let storedIdUnknown = false;
// Set once the user has been told that a keyring refused to store the session.
let refusalTold = false;

function sessionCannotBeKept(reason: unknown) {
  if (tokenInMemoryOnly) return;
  tokenInMemoryOnly = true;
  console.warn(SESSION_NOT_KEPT, errorText(reason));
  useLogStore.getState().push(SESSION_NOT_KEPT);
}

// A keyring that is there but refuses the write (a prompt that fails or is dismissed): the
// session still works for this run, and the user learns once that it will not outlive it.
function sessionRefused(reason: unknown) {
  if (refusalTold) return;
  refusalTold = true;
  const text = `${SESSION_NOT_STORED}: ${errorText(reason)}`;
  console.warn(text);
  useLogStore.getState().push(SESSION_NOT_KEPT);
  useUiStore.getState().pushToast('error', text);
}

// Whether the token is now in protected storage.
async function keepToken(token: string): Promise<boolean> {
  if (tokenInMemoryOnly) return false;
  try {
    await sessionToken.write(token);
    return true;
  } catch (e) {
    sessionRefused(e);
    return false;
  }
}

// The session's one writer. A device-token request is superseded by a newer one and by an
// e-mail login that succeeds after it was asked for; a login by a newer login. Which answer
// counts is decided the moment it arrives; the writes then go out one after another, so what
// protected storage and secure.json hold last is the session the fields show. `session_kind`
// records the token that was stored: a token kept in memory only leaves it as it was.
const deviceRequests = requestLine();
const logins = requestLine();
let writes: Promise<unknown> = Promise.resolve();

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
    await chooseSession(logins.begin(), token, get().sessionKind ?? 'device');
  },

  async ensureLauncherSession(force = false) {
    const { deviceId, sessionToken: held } = get();
    if (!deviceId) return null;
    if (held && !force) return held;
    const ticket = deviceRequests.begin();
    try {
      const answer = await serviceApi.deviceSessionToken(deviceId);
      const token =
        answer?.ok === true && typeof answer.session_token === 'string' ? answer.session_token : '';
      if (!token) return null;
      if (!ticket.current) {
        // A newer request or the user's login decides; its session is the answer.
        await writes;
        return get().sessionToken;
      }
      // The file is written before the fields, so a failed write leaves them as they were.
      await writeSession(token, 'device');
      return token;
    } catch {
      return null;
    }
  },

  async loginEmail(email, password) {
    const ticket = logins.begin();
    const answer = await serviceApi.emailLogin(email.trim().toLowerCase(), password);
    if (answer?.ok !== true || typeof answer.session_token !== 'string' || !answer.session_token) {
      const err = (answer as { error?: unknown } | null)?.error;
      throw new Error(typeof err === 'string' && err !== '' ? err : BAD_LOGIN);
    }
    await chooseSession(ticket, answer.session_token, 'email');
    return true;
  },
}));

// Queued behind every write decided before it; fails when secure.json cannot be written.
function writeSession(token: string, kind: SessionKind): Promise<void> {
  const step = writes.then(async () => {
    if (await keepToken(token)) {
      await secureStore.set('session_kind', kind);
      await secureStore.save();
    }
    useDeviceStore.setState({ sessionToken: token, sessionKind: kind });
  });
  writes = step.catch(() => {});
  return step;
}

// The user's own choice of a session: every device token asked for until now is stale.
function chooseSession(ticket: Ticket, token: string, kind: SessionKind): Promise<void> {
  if (!ticket.current) return writes.then(() => {});
  deviceRequests.supersede();
  return writeSession(token, kind);
}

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
    // A session chosen while the call ran (a login) is tried instead of renewing over it.
    const now = useDeviceStore.getState().sessionToken;
    const renewed =
      now && now !== token ? now : await useDeviceStore.getState().ensureLauncherSession(true);
    if (!renewed) throw first;
    return await call(renewed, deviceId);
  }
}
