// Speeds, totals and a minute of history from the engine's cumulative byte counters.
import { create } from 'zustand';
import { backend } from '../backend';
import { everySecond, TRAFFIC_READ_PHASE_MS } from '../lib/ticks';
import { HISTORY_POINTS } from '../lib/traffic';

export interface TrafficStore {
  upSpeed: number;
  downSpeed: number;
  upTotal: number;
  downTotal: number;
  history: number[];
  start(): void;
  stop(): void;
}

// Stops the sampling that runs (a read a second, ahead of the turn of the second that shows it).
let stopTicks: (() => void) | null = null;
// Between start() and stop(). The figures are only for the eye, so while the page is hidden (the
// window in the tray) nothing is read; back in view, sampling starts afresh at once, as after a
// connect: a speed over the hidden stretch would be an average nobody asked for.
let active = false;
let lastUp = 0;
let lastDown = 0;
let lastTs = 0;
// Replies of a sampling run that has been stopped (or restarted) are dropped.
let run = 0;

const pageHidden = () => document.visibilityState === 'hidden';

// Counters that start again (a new engine) count in full rather than as a negative growth.
const growth = (now: number, last: number) => (now < last ? now : now - last);

export const useTrafficStore = create<TrafficStore>()((set) => {
  async function sample(mine: number) {
    let c: { up: number; down: number };
    try {
      c = await backend.vpnTraffic();
    } catch {
      return;
    }
    if (mine !== run) return;
    const up = Number(c?.up) || 0;
    const down = Number(c?.down) || 0;
    const now = Date.now();
    if (lastTs === 0) {
      lastUp = up;
      lastDown = down;
      lastTs = now;
      set({ upTotal: up, downTotal: down });
      return;
    }
    const seconds = (now - lastTs) / 1000;
    if (!(seconds > 0)) return;
    const upSpeed = growth(up, lastUp) / seconds;
    const downSpeed = growth(down, lastDown) / seconds;
    lastUp = up;
    lastDown = down;
    lastTs = now;
    set((s) => ({
      upSpeed,
      downSpeed,
      upTotal: up,
      downTotal: down,
      history: [...s.history, upSpeed + downSpeed].slice(-HISTORY_POINTS),
    }));
  }

  function pause() {
    stopTicks?.();
    stopTicks = null;
    run++;
  }

  function resume() {
    if (!active || stopTicks !== null || pageHidden()) return;
    const mine = ++run;
    lastUp = lastDown = lastTs = 0;
    set({ upSpeed: 0, downSpeed: 0, history: [] });
    void sample(mine);
    stopTicks = everySecond(TRAFFIC_READ_PHASE_MS, () => void sample(mine));
  }

  const followPage = () => (pageHidden() ? pause() : resume());

  return {
    upSpeed: 0,
    downSpeed: 0,
    upTotal: 0,
    downTotal: 0,
    history: [],

    start() {
      if (active) return;
      active = true;
      document.addEventListener('visibilitychange', followPage);
      // The speeds and the history are already empty: stop() left them so.
      set({ upTotal: 0, downTotal: 0 });
      resume();
    },

    stop() {
      active = false;
      document.removeEventListener('visibilitychange', followPage);
      pause();
      lastTs = 0;
      set({ upSpeed: 0, downSpeed: 0, history: [] });
    },
  };
});
