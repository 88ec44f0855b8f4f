// Speeds, totals and a minute of history from the engine's cumulative byte counters.
import { create } from 'zustand';
import { backend } from '../backend';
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

export const SAMPLE_MS = 1000;

let timer: ReturnType<typeof setInterval> | null = null;
let lastUp = 0;
let lastDown = 0;
let lastTs = 0;
// Replies of a sampling run that has been stopped (or restarted) are dropped.
let run = 0;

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

  return {
    upSpeed: 0,
    downSpeed: 0,
    upTotal: 0,
    downTotal: 0,
    history: [],

    start() {
      if (timer !== null) return;
      const mine = ++run;
      lastUp = lastDown = lastTs = 0;
      set({ upSpeed: 0, downSpeed: 0, upTotal: 0, downTotal: 0, history: [] });
      void sample(mine);
      timer = setInterval(() => void sample(mine), SAMPLE_MS);
    },

    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      run++;
      lastTs = 0;
      set({ upSpeed: 0, downSpeed: 0, history: [] });
    },
  };
});
