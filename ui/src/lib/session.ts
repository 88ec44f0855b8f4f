// Calls that need a launcher session.
import { useDeviceStore } from '../stores/device';
import { ApiError } from './api';

// Distinct from every answer of the service; callers compare by identity.
export const NO_SESSION: unique symbol = Symbol('no launcher session');
export type NoSession = typeof NO_SESSION;

// Only an answer saying the session was not accepted earns a renewal: renewing on a transport
// failure or a 5xx would swap an e-mail session for a device session for no reason.
const sessionRejected = (e: unknown) =>
  e instanceof ApiError && (e.status === 401 || e.status === 403);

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
