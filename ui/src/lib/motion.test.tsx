import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type Mounted } from '../../test/support/mount';
import { SETTLE_LOOP_MS, useLoops } from './motion';

let m: Mounted;
let reduced = false;
let visibility: DocumentVisibilityState = 'visible';

function Probe({ state, lasting, moving }: { state: string; lasting: boolean; moving?: boolean }) {
  return <span data-loops={String(useLoops(state, lasting, moving))} />;
}
const loops = () => m.host.querySelector('span')!.dataset.loops === 'true';
const setVisibility = (v: DocumentVisibilityState) =>
  act(() => {
    visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
  });

beforeEach(() => {
  vi.useFakeTimers();
  reduced = false;
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query.includes('reduce') && reduced,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  m = mount();
});
afterEach(() => {
  m.unmount();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('decorative loops', () => {
  it('a settled state loops for a while, then holds still; a lasting state keeps looping', () => {
    m.render(<Probe state="connected" lasting={false} />);
    expect(loops()).toBe(true);
    act(() => vi.advanceTimersByTime(SETTLE_LOOP_MS + 1));
    expect(loops()).toBe(false);

    m.render(<Probe state="connecting" lasting />);
    act(() => vi.advanceTimersByTime(10 * SETTLE_LOOP_MS));
    expect(loops()).toBe(true);
    // Each new state gets its own moment.
    m.render(<Probe state="connected" lasting={false} />);
    expect(loops()).toBe(true);
  });

  it('stop while the page is hidden and run again for a moment when it is back', () => {
    m.render(<Probe state="connecting" lasting />);
    setVisibility('hidden');
    expect(loops()).toBe(false);
    setVisibility('visible');
    expect(loops()).toBe(true);

    m.render(<Probe state="connected" lasting={false} />);
    act(() => vi.advanceTimersByTime(SETTLE_LOOP_MS + 1));
    setVisibility('hidden');
    setVisibility('visible');
    expect(loops()).toBe(true);
  });

  it('a state without loops waits for nothing and shows none', () => {
    m.render(<Probe state="disconnected" lasting={false} moving={false} />);
    expect([loops(), vi.getTimerCount()]).toEqual([false, 0]);
    m.render(<Probe state="connected" lasting={false} />);
    expect([loops(), vi.getTimerCount()]).toEqual([true, 1]);
  });

  it('never run for a user who asked for reduced motion', () => {
    reduced = true;
    m.render(<Probe state="connecting" lasting />);
    expect(loops()).toBe(false);
  });
});
