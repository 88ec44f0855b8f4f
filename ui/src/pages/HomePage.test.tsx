import { act, Profiler } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';
import { pageVisibilityInAct } from '../../test/support/visibility';
import { parseServerLink } from '../lib/servers';

// What renders on a tick: the screen's body names the server on every render, the orb and the
// tunnel ask for their loops on every render.
const renders = vi.hoisted(() => ({ screen: 0, decorations: 0 }));
vi.mock('../lib/screen-texts', async (importOriginal) => {
  const real = await importOriginal<typeof import('../lib/screen-texts')>();
  return {
    ...real,
    displayServerName: (...a: Parameters<typeof real.displayServerName>) => {
      renders.screen++;
      return real.displayServerName(...a);
    },
  };
});
vi.mock('../lib/motion', async (importOriginal) => {
  const real = await importOriginal<typeof import('../lib/motion')>();
  return {
    ...real,
    useLoops: (...a: Parameters<typeof real.useLoops>) => {
      renders.decorations++;
      return real.useLoops(...a);
    },
  };
});

// The screen's first import (motion, icons) is slow on a busy machine; it is not what is tested.
beforeAll(() => import('./HomePage'), 120_000);
afterEach(() => vi.restoreAllMocks());

const DE = parseServerLink('vless://u1@de.example:443#DE%20-%20Frankfurt')!;
const EXPIRED = {
  active: false,
  plan: 'Pro',
  expire_at: '2026-01-01T00:00:00Z',
  source: 'subscription',
};
const ACTIVE = { active: true, plan: 'Pro', expire_at: null, source: 'subscription' };

describe('the connect orb', () => {
  it.each([
    [
      'connected, subscription expired meanwhile',
      'connected',
      EXPIRED,
      'https://sub/x',
      'vpn_disconnect',
      '/',
    ],
    ['connecting, no subscription address', 'connecting', ACTIVE, null, 'vpn_disconnect', '/'],
    ['disconnected, subscription expired', 'disconnected', EXPIRED, 'https://sub/x', null, '/shop'],
    [
      'disconnected, subscription active',
      'disconnected',
      ACTIVE,
      'https://sub/x',
      'vpn_connect',
      '/',
    ],
  ])('%s', async (_name, phase, subscription, subscriptionUrl, sent, path) => {
    const a = await freshApp({
      replies: { vpn_connect: null, vpn_disconnect: null, ping_servers: [] },
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.servers.setState({ list: [DE] });
    a.subscription.useSubscriptionStore.setState({ subscription, subscriptionUrl });
    a.vpn.setState({ phase: phase as 'connected', currentServer: DE });
    const view = await clickOrb();
    await vi.waitFor(() => expect(tunnelCommands(a)).toEqual(sent ? [sent] : []));
    expect(view.host.querySelector('[data-testid="shop"]') !== null).toBe(path === '/shop');
    view.unmount();
  });

  it('recovering from a drop with the subscription expired meanwhile: a click stops the attempts', async () => {
    const a = await freshApp({ replies: { vpn_disconnect: null, ping_servers: [] } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.servers.setState({ list: [DE] });
    a.subscription.useSubscriptionStore.setState({
      subscription: EXPIRED,
      subscriptionUrl: 'https://sub/x',
    });
    const detach = await a.vpn.getState().attach();
    a.vpn.getState().chooseServer(DE);
    a.d.emit('vpn://status', {
      phase: 'connected',
      server_label: null,
      started_at_ms: 1,
      error: null,
    });
    a.d.emit('vpn://status', {
      phase: 'error',
      server_label: null,
      started_at_ms: null,
      error: 'x',
    });
    expect(a.vpn.getState().reconnectAttempt).toBe(1);
    const view = await clickOrb();
    await vi.waitFor(() => expect(tunnelCommands(a)).toEqual(['vpn_disconnect']));
    expect(a.vpn.getState().reconnectAttempt).toBe(0);
    expect(view.host.querySelector('[data-testid="shop"]')).toBeNull();
    view.unmount();
    detach();
  });
});

type App = Awaited<ReturnType<typeof freshApp>>;
const tunnelCommands = (a: App) =>
  a.d.calls.filter((c) => c.cmd === 'vpn_connect' || c.cmd === 'vpn_disconnect').map((c) => c.cmd);

// The home screen (with the shop beside it), its orb clicked once.
async function clickOrb() {
  const { HomePage } = await import('./HomePage');
  const view = mount();
  await view.renderSettled(
    <MemoryRouter>
      <Routes>
        <Route path="/" element={<HomePage />} />
        <Route path="/shop" element={<div data-testid="shop" />} />
      </Routes>
    </MemoryRouter>,
  );
  const orb = view.host.querySelector<HTMLButtonElement>('button[data-state]')!;
  await act(async () => orb.click());
  return view;
}

describe('the subscription card when the service could not be reached', () => {
  it.each([
    ['no subscription known', null, 'Нет связи с сервисом', 'Could not connect to server'],
    ['a cached subscription', ACTIVE, 'Подписка активна', 'Pro'],
  ])('%s', async (_name, subscription, title, line) => {
    const a = await freshApp({ replies: { ping_servers: [] } });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.subscription.useSubscriptionStore.setState({
      subscription,
      subscriptionUrl: subscription ? 'https://sub/x' : null,
      serviceError: 'Could not connect to server',
    });
    const { HomePage } = await import('./HomePage');
    const { ListRefresh } = await import('../components/list-refresh');
    const retry = vi.fn(async () => {});
    const view = mount();
    await view.renderSettled(
      <ListRefresh.Provider value={retry}>
        <MemoryRouter>
          <Routes>
            <Route path="/" element={<HomePage />} />
            <Route path="/shop" element={<div data-testid="shop" />} />
          </Routes>
        </MemoryRouter>
      </ListRefresh.Provider>,
    );
    const card = view.host.querySelector<HTMLButtonElement>('[data-testid="subscription-card"]')!;
    expect(card.textContent).toContain(title);
    expect(card.textContent).toContain(line);
    await act(async () => card.click());
    // Without a subscription the card retries; with the cached one it leads on as before.
    expect(retry).toHaveBeenCalledTimes(subscription ? 0 : 1);
    expect(view.host.querySelector('[data-testid="shop"]')).toBeNull();
    view.unmount();
  });
});

// The home screen in `view`, with the count of its commits.
async function renderHome(view: ReturnType<typeof mount>) {
  const { HomePage } = await import('./HomePage');
  const commits = { count: 0 };
  await view.renderSettled(
    <Profiler id="home" onRender={() => commits.count++}>
      <MemoryRouter>
        <HomePage />
      </MemoryRouter>
    </Profiler>,
  );
  return commits;
}

describe('while connected', () => {
  // The home screen of a connection that began at `now`, its traffic sampled from then on.
  async function connectedHome(now: number, { sampling = true } = {}) {
    vi.useFakeTimers({ now });
    const view = mount();
    let stopSampling = () => {};
    const a = await freshApp({ replies: { ping_servers: [] } });
    // Speeds that wobble by less than the orb's step from one second to the next.
    let down = 0;
    let n = 0;
    a.d.handle('vpn_traffic', () => ({ up: 1000 * n, down: (down += 40960 + 500 * (n++ % 2)) }));
    a.servers.setState({ list: [DE] });
    a.vpn.setState({ phase: 'connected', currentServer: DE, startedAt: now });
    const { useTrafficStore } = await import('../stores/traffic');
    if (sampling) {
      useTrafficStore.getState().start();
      stopSampling = () => useTrafficStore.getState().stop();
    }
    const commits = await renderHome(view);
    const text = (id: string) => view.host.querySelector(`[data-testid="${id}"]`)!.textContent;
    const close = () => {
      stopSampling();
      view.unmount();
      vi.useRealTimers();
    };
    return { view, text, close, commits };
  }

  it('a clock tick and a traffic sample render their figures, not the screen or the orb', async () => {
    const home = await connectedHome(1_000_000);
    try {
      const { text } = home;
      await act(() => vi.advanceTimersByTimeAsync(2000));
      const before = { ...renders };
      const figures = [text('elapsed'), text('down'), text('up')];

      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(text('elapsed')).toBe('00:00:05');
      expect([text('down'), text('up')]).not.toEqual(figures.slice(1));
      expect(renders).toEqual(before);
    } finally {
      home.close();
    }
  });

  it('a clock tick changes the time without a render', async () => {
    const home = await connectedHome(1_000_000, { sampling: false });
    try {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      const before = home.commits.count;
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(home.text('elapsed')).toBe('00:00:04');
      expect(home.commits.count - before).toBe(0);
    } finally {
      home.close();
    }
  });

  it('a traffic sample changes the figures and the sparkline without a render', async () => {
    const home = await connectedHome(1_000_000);
    try {
      const { text, view } = home;
      const line = () => view.host.querySelector('[data-testid="sparkline"] path:last-of-type');
      // Two samples after the first draw the sparkline: that one render is allowed.
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(line()).not.toBeNull();
      const before = { commits: home.commits.count, line: line()!.getAttribute('d') };
      const figures = [text('down'), text('up')];

      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect([text('down'), text('up')]).not.toEqual(figures);
      expect(line()!.getAttribute('d')).not.toBe(before.line);
      expect(home.commits.count - before.commits).toBe(0);
    } finally {
      home.close();
    }
  });

  // One repaint a second for all of them: each change of the traffic card comes in the very task
  // of a clock tick, and the clock ticks once a second.
  it.each([1_000_000, 1_000_237, 1_000_500, 1_000_930])(
    'the clock and the traffic figures change together, once a second (start at %d)',
    async (start) => {
      const home = await connectedHome(start);
      try {
        await act(() => vi.advanceTimersByTimeAsync(2500));
        // The moment of each change, as the task that made it saw the clock.
        const seen = { elapsed: [] as number[], traffic: [] as number[] };
        const watch = (id: 'elapsed' | 'traffic') => {
          const box = home.view.host.querySelector(
            `[data-testid="${id === 'elapsed' ? 'elapsed' : 'traffic-card'}"]`,
          )!;
          const observer = new MutationObserver(() => seen[id].push(Date.now()));
          observer.observe(box, {
            subtree: true,
            characterData: true,
            attributes: true,
            childList: true,
          });
          return observer;
        };
        const observers = [watch('elapsed'), watch('traffic')];
        await act(() => vi.advanceTimersByTimeAsync(6000));
        observers.forEach((o) => o.disconnect());
        expect(seen.elapsed.length).toBeGreaterThanOrEqual(5);
        expect(seen.traffic.length).toBeGreaterThanOrEqual(5);
        expect(seen.traffic.filter((t) => !seen.elapsed.includes(t))).toEqual([]);
        const gaps = seen.elapsed.slice(1).map((t, i) => t - seen.elapsed[i]);
        for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(900);
      } finally {
        home.close();
      }
    },
  );
});

describe('at rest, disconnected', () => {
  // The screen as it waits for a click: once shown, it has nothing to change until the next
  // latency refresh, so nothing renders and no timer but that refresh's waits.
  it.each([
    ['without servers', false],
    ['with a server whose ping stays the same', true],
  ])('%s: renders nothing again and keeps only its latency refresh', async (_name, withServer) => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const a = await freshApp({
        replies: { ping_servers: withServer ? [{ host: DE.host, ms: 42 }] : [] },
      });
      if (withServer) a.servers.setState({ list: [DE] });
      const { HOME_PING_MS } = await import('./HomePage');
      const view = mount();
      const commits = await renderHome(view);
      // The first refresh's answer may render its figure once.
      await act(() => vi.advanceTimersByTimeAsync(0));
      const before = commits.count;
      const pings = a.d.calls.filter((c) => c.cmd === 'ping_servers').length;
      await act(() => vi.advanceTimersByTimeAsync(3 * HOME_PING_MS + 1));
      expect(commits.count - before).toBe(0);
      // The refresh itself still runs, every period.
      expect(a.d.calls.filter((c) => c.cmd === 'ping_servers').length - pings).toBe(
        withServer ? 3 : 0,
      );
      expect(vi.getTimerCount()).toBe(1);
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('while the page is hidden', () => {
  it('neither probes the servers nor ticks the clock, and does both at once when it is back', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const setVisibility = pageVisibilityInAct();
    try {
      const a = await freshApp({ replies: { ping_servers: [] } });
      a.servers.setState({ list: [DE] });
      a.vpn.setState({ phase: 'connected', currentServer: DE, startedAt: 1_000_000 });
      const { HomePage, HOME_PING_MS } = await import('./HomePage');
      const view = mount();
      await view.renderSettled(
        <MemoryRouter>
          <HomePage />
        </MemoryRouter>,
      );
      const pings = () => a.d.calls.filter((c) => c.cmd === 'ping_servers').length;
      const elapsed = () => view.host.querySelector('[data-testid="elapsed"]')!.textContent;
      expect(pings()).toBe(1);
      await act(() => vi.advanceTimersByTimeAsync(HOME_PING_MS));
      expect([pings(), elapsed()]).toEqual([2, '00:00:10']);

      setVisibility('hidden');
      await act(() => vi.advanceTimersByTimeAsync(5 * HOME_PING_MS));
      expect([pings(), elapsed()]).toEqual([2, '00:00:10']);

      setVisibility('visible');
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect([pings(), elapsed()]).toEqual([3, '00:01:00']);
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});
