import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

afterEach(() => {
  vi.useRealTimers();
});

async function logApp() {
  const a = await freshApp();
  const mod = await import('./log');
  const updates: number[] = [];
  mod.useLogStore.subscribe((s, prev) => {
    if (s.entries !== prev.entries) updates.push(s.entries.length);
  });
  return { ...a, ...mod, log: mod.useLogStore, updates };
}

describe('log buffering', () => {
  it('a burst of 1000 lines lands as one update holding the last 800, ids without gaps', async () => {
    const a = await logApp();
    vi.useFakeTimers();
    for (let i = 0; i < 1000; i++) a.log.getState().push(`[sing-box] line ${i}`);
    vi.advanceTimersByTime(a.LOG_FLUSH_MS - 1);
    expect(a.updates).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(a.updates).toEqual([800]);
    const { entries } = a.log.getState();
    expect(entries.map((e) => e.id)).toEqual(Array.from({ length: 800 }, (_, i) => 200 + i));
    expect(entries[0].line).toBe('[sing-box] line 200');
    expect(entries[799].line).toBe('[sing-box] line 999');

    // A later line starts a new period and pushes the oldest out; ids go on.
    a.log.getState().push('[vpn] connected');
    vi.advanceTimersByTime(a.LOG_FLUSH_MS);
    expect(a.updates).toEqual([800, 800]);
    expect(a.log.getState().entries.at(-1)).toEqual({ id: 1000, line: '[vpn] connected' });
    expect(a.log.getState().entries[0].id).toBe(201);
    vi.advanceTimersByTime(10 * a.LOG_FLUSH_MS);
    expect(a.updates).toHaveLength(2);
  });

  it('lines spread over a period are applied together, at the end of the period of the first', async () => {
    const a = await logApp();
    vi.useFakeTimers();
    a.log.getState().push('a');
    vi.advanceTimersByTime(200);
    a.log.getState().push('b');
    vi.advanceTimersByTime(50);
    expect(a.log.getState().entries.map((e) => e.line)).toEqual(['a', 'b']);
    expect(a.updates).toEqual([2]);
  });

  it('clear drops the queued lines too; a line pushed afterwards shows after the next period', async () => {
    const a = await logApp();
    vi.useFakeTimers();
    a.log.getState().push('kept');
    vi.advanceTimersByTime(a.LOG_FLUSH_MS);
    a.log.getState().push('queued 1');
    a.log.getState().push('queued 2');
    vi.advanceTimersByTime(100);
    a.log.getState().clear();
    expect(a.log.getState().entries).toEqual([]);

    // Pushed while the cleared period would still be running: it gets a full period of its own.
    vi.advanceTimersByTime(100);
    a.log.getState().push('after');
    vi.advanceTimersByTime(a.LOG_FLUSH_MS - 1);
    expect(a.log.getState().entries).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(a.log.getState().entries).toEqual([{ id: 3, line: 'after' }]);
  });
});

// The back end sends a core's lines in batches: one delivery brings up to a few hundred
// vpn://log events one after the other, and deliveries come at any moment of a flush period.
describe('lines arriving in batches', () => {
  it('every line is kept once, in order, with consecutive ids, and updates stay a period apart', async () => {
    const a = await logApp();
    await a.log.getState().attach();
    vi.useFakeTimers();
    const batches = fc.array(
      fc.record({
        lines: fc.integer({ min: 1, max: 250 }),
        gapMs: fc.integer({ min: 0, max: 400 }),
      }),
      { minLength: 1, maxLength: 12 },
    );
    await fc.assert(
      fc.asyncProperty(batches, async (deliveries) => {
        a.log.getState().clear();
        const updatedAt: number[] = [];
        const stop = a.log.subscribe((s, prev) => {
          if (s.entries !== prev.entries && s.entries.length > 0) updatedAt.push(Date.now());
        });
        const sent: string[] = [];
        for (const { lines, gapMs } of deliveries) {
          for (let i = 0; i < lines; i++) {
            const line = `[sing-box] batch line ${sent.length}`;
            sent.push(line);
            a.d.emit('vpn://log', line);
          }
          vi.advanceTimersByTime(gapMs);
        }
        vi.advanceTimersByTime(a.LOG_FLUSH_MS);
        stop();
        const { entries } = a.log.getState();
        expect(entries.map((e) => e.line)).toEqual(sent.slice(-a.LOG_LIMIT));
        entries.forEach((e, i) => i > 0 && expect(e.id).toBe(entries[i - 1].id + 1));
        for (let i = 1; i < updatedAt.length; i++)
          expect(updatedAt[i] - updatedAt[i - 1]).toBeGreaterThanOrEqual(a.LOG_FLUSH_MS);
      }),
      { numRuns: 60 },
    );
  });
});

describe('attaching to the back end', () => {
  it('start-up attaches once; lines of vpn://log arrive as entries', async () => {
    const a = await logApp();
    await a.boot.bootstrap();
    await a.log.getState().attach();
    expect(a.log.getState().attached).toBe(true);
    expect(a.d.listenerCount('vpn://log')).toBe(1);

    vi.useFakeTimers();
    a.d.emit('vpn://log', '[vpn] connect server=Riga proto=vless');
    a.d.emit('vpn://log', '[vpn] connected');
    vi.advanceTimersByTime(a.LOG_FLUSH_MS);
    expect(a.log.getState().entries.map((e) => e.line)).toEqual([
      '[vpn] connect server=Riga proto=vless',
      '[vpn] connected',
    ]);
  });

  it('a failed subscription leaves the store unattached and empty, silently', async () => {
    const a = await logApp();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    delete window.__VELMORIAN__;
    await expect(a.log.getState().attach()).resolves.toBeUndefined();
    expect(a.log.getState()).toMatchObject({ attached: false, entries: [] });
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
