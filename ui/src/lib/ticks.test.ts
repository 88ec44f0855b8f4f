import { afterEach, describe, expect, it, vi } from 'vitest';
import { atEachSecond } from './ticks';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the turn of the second', () => {
  it('runs every writer in one task at the turn, lays out what each changed before the next, and goes on past a broken one', () => {
    vi.useFakeTimers({ now: 1_000_300 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const laidOut = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get');
    const [clock, card] = [document.createElement('div'), document.createElement('div')];
    const log: string[] = [];
    const changes = (name: string, box: HTMLElement | null) => () => {
      log.push(`${name} at ${Date.now()}, ${laidOut.mock.contexts.length} laid out`);
      return box;
    };
    const stops = [
      atEachSecond(changes('clock', clock)),
      atEachSecond(() => {
        throw new Error('broken');
      }),
      atEachSecond(changes('unchanged', null)),
      atEachSecond(changes('card', card)),
    ];
    vi.advanceTimersByTime(2000);
    expect(log).toEqual([
      'clock at 1001000, 0 laid out',
      'unchanged at 1001000, 1 laid out',
      'card at 1001000, 1 laid out',
      'clock at 1002000, 1 laid out',
      'unchanged at 1002000, 2 laid out',
      'card at 1002000, 2 laid out',
    ]);
    // The last writer's change is left to the frame.
    expect(laidOut.mock.contexts).toEqual([clock, clock]);
    stops.forEach((stop) => stop());
  });

  it('keeps one timer while anyone writes and none once the last has left', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const seen: string[] = [];
    const stopA = atEachSecond(() => (seen.push('a'), null));
    const stopB = atEachSecond(() => (seen.push('b'), null));
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1000);
    stopA();
    stopA();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['a', 'b', 'b']);
    stopB();
    expect(vi.getTimerCount()).toBe(0);
    // A writer that joins later starts the turns again.
    const stopC = atEachSecond(() => (seen.push('c'), null));
    vi.advanceTimersByTime(1000);
    expect(seen.at(-1)).toBe('c');
    stopC();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a writer that leaves during a turn is not called in it', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const seen: string[] = [];
    let stopB = () => {};
    const stopA = atEachSecond(() => {
      seen.push('a');
      stopB();
      return null;
    });
    stopB = atEachSecond(() => (seen.push('b'), null));
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['a']);
    stopA();
  });
});
