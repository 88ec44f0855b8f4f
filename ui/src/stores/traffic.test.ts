import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { pageVisibility } from '../../test/support/visibility';
import { TRAFFIC_READ_PHASE_MS } from '../lib/ticks';
import { formatBytes, orbActivity, sparklinePaths } from '../lib/traffic';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('traffic figures', () => {
  it.each([
    [0, '0', 'Б'],
    [0.5, '0', 'Б'],
    [1, '1', 'Б'],
    [1023, '1023', 'Б'],
    [1024, '1', 'КБ'],
    [1536, '1.5', 'КБ'],
    [5 * 1024 ** 2 + 100, '5', 'МБ'],
    [3.25 * 1024 ** 3, '3.3', 'ГБ'],
    [2 * 1024 ** 5, '2048', 'ТБ'],
  ])('%d bytes show as %s %s', (n, value, unit) => {
    expect(formatBytes(n)).toEqual({ value, unit });
  });

  it('orb activity on a log scale of KiB/s', () => {
    const at = (kib: number) => orbActivity(kib * 1024);
    expect(at(0)).toBe(0);
    expect(at(1)).toBeCloseTo(0.077, 3);
    expect(at(63)).toBeCloseTo(0.462, 3);
    expect(at(8192)).toBe(1);
    expect(at(100_000)).toBe(1);
  });

  it('sparkline points: one decimal, the maximum at the top, flat zeros at the bottom', () => {
    expect(sparklinePaths([5], 34)).toBeNull();
    expect(sparklinePaths([0, 10, 5], 34)).toEqual({
      line: 'M 0.0 33.0 L 50.0 1.0 L 100.0 17.0',
      area: 'M 0.0 33.0 L 50.0 1.0 L 100.0 17.0 L 100 34 L 0 34 Z',
    });
    // The maximum is at least 1: tiny values stay near the bottom.
    expect(sparklinePaths([0, 0.5], 34)!.line).toBe('M 0.0 33.0 L 100.0 17.0');
  });
});

describe('traffic sampling', () => {
  async function sampling(counters: { up: number; down: number }[]) {
    const a = await freshApp();
    const traffic = (await import('./traffic')).useTrafficStore;
    let i = 0;
    a.d.handle('vpn_traffic', () => {
      const c = counters[Math.min(i, counters.length - 1)];
      i++;
      return c;
    });
    // Started on the sampling phase: the reads fall a second apart from the first one.
    vi.useFakeTimers({ now: 1_000_000 + TRAFFIC_READ_PHASE_MS });
    return { a, traffic };
  }

  it('first sample gives totals only; later ones speeds, history; a counter that restarts counts in full', async () => {
    const { traffic } = await sampling([
      { up: 100, down: 500 },
      { up: 300, down: 2548 },
      { up: 300, down: 120 },
    ]);
    traffic.getState().start();
    await vi.advanceTimersByTimeAsync(1);
    expect(traffic.getState()).toMatchObject({
      upTotal: 100,
      downTotal: 500,
      upSpeed: 0,
      downSpeed: 0,
      history: [],
    });
    // Each interval is measured from the replies' own arrival times, about one second apart.
    await vi.advanceTimersByTimeAsync(1000);
    const second = traffic.getState();
    expect(second).toMatchObject({ upTotal: 300, downTotal: 2548 });
    expect(second.upSpeed).toBeCloseTo(200, -1);
    expect(second.downSpeed).toBeCloseTo(2048, -1);
    expect(second.history).toEqual([second.upSpeed + second.downSpeed]);
    await vi.advanceTimersByTimeAsync(1000);
    const third = traffic.getState();
    expect(third).toMatchObject({ downTotal: 120, upSpeed: 0 });
    expect(third.downSpeed).toBeCloseTo(120, -1);
    expect(third.history).toHaveLength(2);

    traffic.getState().stop();
    expect(traffic.getState()).toMatchObject({
      upSpeed: 0,
      downSpeed: 0,
      history: [],
      upTotal: 300,
      downTotal: 120,
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(traffic.getState().history).toEqual([]);
  });

  it('keeps 60 points, ignores failed reads, and a restart begins from the engine counters', async () => {
    let n = 0;
    const { a, traffic } = await sampling([]);
    a.d.handle('vpn_traffic', () => {
      n++;
      if (n === 3) throw 'no stats';
      return { up: n * 1000, down: 0 };
    });
    traffic.getState().start();
    await vi.advanceTimersByTimeAsync(70_500);
    expect(traffic.getState().history).toHaveLength(60);
    traffic.getState().stop();
    traffic.getState().start();
    await vi.advanceTimersByTimeAsync(1);
    expect(traffic.getState()).toMatchObject({ upTotal: n * 1000, upSpeed: 0, history: [] });
    traffic.getState().stop();
  });

  it('pauses while the page is hidden and starts afresh at once when it is shown again', async () => {
    const setVisibility = pageVisibility();
    let up = 0;
    const { a, traffic } = await sampling([]);
    a.d.handle('vpn_traffic', () => ({ up: (up += 1000), down: 0 }));
    const reads = () => a.d.callsOf('vpn_traffic').length;
    traffic.getState().start();
    await vi.advanceTimersByTimeAsync(3001);
    expect(reads()).toBe(4);
    expect(traffic.getState().history).toHaveLength(3);

    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads()).toBe(4);
    // A reconnect while hidden restarts the figures but reads nothing until someone looks.
    traffic.getState().stop();
    traffic.getState().start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads()).toBe(4);

    // Back in view: one read at once that only sets the totals (no speed is made up over the
    // hidden minute), then one a second as before.
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toBe(5);
    expect(traffic.getState()).toMatchObject({ upTotal: 5000, upSpeed: 0, history: [] });
    await vi.advanceTimersByTimeAsync(2000);
    expect(reads()).toBe(7);
    expect(traffic.getState().history).toHaveLength(2);
    expect(traffic.getState().upSpeed).toBeCloseTo(1000, -1);

    // Stopped sampling stays stopped when the page comes and goes.
    traffic.getState().stop();
    setVisibility('hidden');
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads()).toBe(7);
  });

  it('follows the applied status of the connection', async () => {
    const { a, traffic } = await sampling([{ up: 1, down: 1 }]);
    vi.useRealTimers();
    const detach = await a.vpn.getState().attach();
    a.d.emit('vpn://status', {
      phase: 'connected',
      server_label: null,
      started_at_ms: 1,
      error: null,
    });
    await vi.waitFor(() => expect(a.d.callsOf('vpn_traffic').length).toBeGreaterThan(0));
    a.d.emit('vpn://status', {
      phase: 'disconnected',
      server_label: null,
      started_at_ms: null,
      error: null,
    });
    const seen = a.d.callsOf('vpn_traffic').length;
    await new Promise((r) => setTimeout(r, 1200));
    expect(a.d.callsOf('vpn_traffic').length).toBe(seen);
    expect(traffic.getState().history).toEqual([]);
    detach();
  });
});
