// Figures that change once a second keep apart in time. On a software painter, two changes that
// fall into the same frame are repainted as one rectangle around both: the connection clock and
// the traffic card, in two columns, would then repaint everything between them, the orb and the
// blurred layers included, every second. So each of them changes at its own point of the wall
// clock's second.
export const CLOCK_PHASE_MS = 0;
export const TRAFFIC_PHASE_MS = 500;

// A tick that comes this close after the previous one waits for the next second instead.
const MIN_GAP_MS = 100;

// Calls `tick` at `phaseMs` past every second of the wall clock until the returned function is
// called. Each wait is taken from the clock afresh, so a late timer does not shift the phase.
export function everySecond(phaseMs: number, tick: () => void): () => void {
  let timer: ReturnType<typeof setTimeout>;
  let stopped = false;
  const schedule = () => {
    let wait = (((phaseMs - Date.now()) % 1000) + 1000) % 1000;
    if (wait < MIN_GAP_MS) wait += 1000;
    timer = setTimeout(() => {
      tick();
      if (!stopped) schedule();
    }, wait);
  };
  schedule();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
