// The one door to the desktop host. The host injects `window.__VELMORIAN__` before any page
// script runs; nothing outside this folder touches it.

export type Unlisten = () => void;

export interface VelmorianBridge {
  // Resolves with the JSON reply, rejects with the host's error text (a plain string).
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  // The handler receives {event, payload}; the result ends the subscription.
  listen(
    event: string,
    handler: (message: { event: string; payload: unknown }) => void,
  ): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __VELMORIAN__?: VelmorianBridge;
  }
}

const MISSING = 'the desktop bridge is not available';

function bridge(): VelmorianBridge {
  const b = typeof window === 'undefined' ? undefined : window.__VELMORIAN__;
  if (!b) throw MISSING;
  return b;
}

export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const off = await bridge().listen(event, (message) => handler(message?.payload as T));
  return typeof off === 'function' ? off : () => {};
}

// Shell facilities are addressed as `plugin:<facility>|<operation>`.
export function facility<T = unknown>(
  name: string,
  operation: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${name}|${operation}`, args);
}
