// Fresh module instances per test: the stores and the lazily opened store files are
// module-wide, so each test gets its own set on a new bridge double.
import { vi } from 'vitest';
import { installBridgeDouble, type BridgeDoubleConfig } from './bridge-double.js';

export async function freshApp(config: BridgeDoubleConfig = {}) {
  vi.resetModules();
  const d = installBridgeDouble(window, config);
  return {
    d,
    api: await import('../../src/lib/api'),
    session: await import('../../src/stores/device'),
    device: (await import('../../src/stores/device')).useDeviceStore,
    subscription: await import('../../src/stores/subscription'),
    vpn: (await import('../../src/stores/vpn')).useVpnStore,
    servers: (await import('../../src/stores/servers')).useServersStore,
    split: (await import('../../src/stores/split')).useSplitStore,
    profiles: (await import('../../src/stores/profiles')).useProfilesStore,
    log: (await import('../../src/stores/log')).useLogStore,
    update: (await import('../../src/stores/update')).useUpdateStore,
    lang: (await import('../../src/stores/lang')).useLangStore,
    theme: (await import('../../src/stores/theme')).useThemeStore,
    onboarding: (await import('../../src/stores/onboarding')).useOnboardingStore,
    boot: await import('../../src/app/bootstrap'),
    persist: await import('../../src/lib/persist'),
  };
}

export const API = 'https://127.0.0.1:8443';

// An HTTP facility answering from a table of "METHOD /path" → answer (or a function of the
// request and its number among the requests of that path); records every request.
export function serveApi(
  d: ReturnType<typeof installBridgeDouble>,
  routes: Record<string, unknown>,
) {
  const seen: { method: string; path: string; headers: Record<string, string>; body: unknown }[] =
    [];
  d.handle('plugin:http|fetch', (a) => {
    const path = String(a.url).slice(API.length);
    const headers = Object.fromEntries(a.headers as [string, string][]);
    const req = {
      method: a.method,
      path,
      headers,
      body: a.body === null ? undefined : JSON.parse(a.body),
    };
    seen.push(req);
    let route = routes[`${a.method} ${path}`];
    if (typeof route === 'function') route = route(req, seen.filter((s) => s.path === path).length);
    if (route === undefined) throw `no route ${a.method} ${path}`;
    const reply = (route: unknown) => {
      if (typeof route === 'string' && route.startsWith('transport:'))
        throw route.slice('transport:'.length);
      const r = route as { status?: number; body?: unknown; raw?: string };
      const body = r.raw !== undefined ? r.raw : r.body === undefined ? '' : JSON.stringify(r.body);
      return { status: r.status ?? 200, statusText: '', headers: [], body };
    };
    // A route may answer later: a function of the request can give a promise of the answer.
    return route instanceof Promise ? route.then(reply) : reply(route);
  });
  return seen;
}
