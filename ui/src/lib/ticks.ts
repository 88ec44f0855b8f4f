// Figures that change once a second (the connection clock, the traffic card) all change at the
// turn of the wall clock's second, in one task, so the window repaints once a second and not once
// for each of them: on a software painter every repaint costs about the same share of a core,
// however few pixels it covers (most of it is the engine's own round of messages and shared
// memory around each frame), and the second repaint of each second cost as much as the first.
//
// Each writer's changes are laid out before the next writer runs. The engine lays out one part of
// the page on its own only while that part is the one waiting: two separate parts (the clock in
// the orb card and the traffic card) waiting at once make it lay out the whole screen, which
// repaints most of the window, the orb's blurred glow included, every second.

// A tick that comes this close after the previous one waits for the next second instead.
const MIN_GAP_MS = 100;

// The traffic counters are read this far into the second, so that the reply is there for the
// turn that shows it.
export const TRAFFIC_READ_PHASE_MS = 600;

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

// A writer changes the page and returns the element it changed (or null when it changed
// nothing), so that the turn can lay that element out before the next writer runs.
export type SecondWriter = () => HTMLElement | null;

// The writers of the turn, in the order they joined; one timer runs while there is any.
const writers = new Set<SecondWriter>();
let stopTurns: (() => void) | null = null;

function turn() {
  // A writer that leaves (or joins) during the turn is skipped (or waits for the next one).
  const now = [...writers];
  now.forEach((write, i) => {
    if (!writers.has(write)) return;
    try {
      const changed = write();
      // Reading a size of the changed element lays out the part of the page it is in, and only
      // that part. Reading the root's size does not: the engine lays out for a read only when
      // the element read may itself be out of date (seen on this engine, not documented).
      if (changed && i < now.length - 1) void changed.offsetWidth;
    } catch (e) {
      // One broken figure does not stop the others.
      console.error(e);
    }
  });
}

// Calls `write` at every turn of the second, with the other figures, until the returned function
// is called. `write` must not wait.
export function atEachSecond(write: SecondWriter): () => void {
  // A wrapper of its own, so that one function joining twice leaves twice.
  const mine: SecondWriter = () => write();
  writers.add(mine);
  stopTurns ??= everySecond(0, turn);
  return () => {
    if (!writers.delete(mine) || writers.size > 0) return;
    stopTurns?.();
    stopTurns = null;
  };
}
