// When the decorative loops (the orb's glow and rings, the tunnel's packets) may run: only while
// someone can see them, never for a user who asked for less motion, and only while they tell
// something. A settled connection shows its still picture after a short while: each frame of a
// loop costs a repaint of the layers under it, which on a software painter is a steady share of
// a core for a picture that no longer changes.
import { useEffect, useState, useSyncExternalStore } from 'react';

// How long the loops of a newly settled state keep running before the picture holds still.
export const SETTLE_LOOP_MS = 8000;

// A placeholder's or a status dot's pulse (the 2 s `animate-pulse` cycle) runs as long as those
// loops, then holds still; the pulse's whole repaint of the window each frame cost a third of a
// core for a dot and a whole core for the shop's three cards.
export const BRIEF_PULSE = { animationIterationCount: SETTLE_LOOP_MS / 2000 } as const;

const REDUCED = '(prefers-reduced-motion: reduce)';

function subscribeVisibility(notify: () => void) {
  document.addEventListener('visibilitychange', notify);
  return () => document.removeEventListener('visibilitychange', notify);
}
const pageVisible = () => document.visibilityState !== 'hidden';

export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, pageVisible, () => true);
}

const reducedQuery = () => (typeof matchMedia === 'function' ? matchMedia(REDUCED) : null);
function subscribeReduced(notify: () => void) {
  const q = reducedQuery();
  q?.addEventListener('change', notify);
  return () => q?.removeEventListener('change', notify);
}
const prefersReduced = () => reducedQuery()?.matches ?? false;

export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribeReduced, prefersReduced, () => false);
}

// Whether the loops of `state` may run now. `lasting` states (a connection being set up) loop
// for as long as they last; any other state loops for SETTLE_LOOP_MS after it began, counted
// again when the page comes back into view. A state with no loops to show (`moving` false: the
// orb of a disconnected tunnel, the tunnel that draws nothing) waits for nothing: no timer, and no
// render of the still picture it already shows when the moment would have ended.
export function useLoops(state: string, lasting: boolean, moving = true): boolean {
  const visible = usePageVisible();
  const reduced = useReducedMotion();
  const [settled, setSettled] = useState<string | null>(null);
  const key = `${state}:${visible}`;
  // A state met again (connected, connecting, connected) gets its moment again.
  const [current, setCurrent] = useState(key);
  if (current !== key) {
    setCurrent(key);
    setSettled(null);
  }
  useEffect(() => {
    if (lasting || !visible || !moving) return;
    const t = setTimeout(() => setSettled(key), SETTLE_LOOP_MS);
    return () => clearTimeout(t);
  }, [key, lasting, visible, moving]);
  return moving && visible && !reduced && (lasting || settled !== key);
}
