// The back end's recent log lines, kept in memory for the life of the page. Lines arrive in
// bursts, so they are queued and applied at most once per flush period.
import { create } from 'zustand';
import { onVpnLog } from '../backend';
import type { LogEntry } from '../lib/logs';
import { usePlatformStore } from './platform';

export const LOG_LIMIT = 800;
export const LOG_FLUSH_MS = 250;

export interface LogStore {
  entries: LogEntry[];
  attached: boolean;
  push(line: string): void;
  clear(): void;
  attach(): Promise<void>;
}

// Outside the observable state: a queued line must not cost a render.
let nextId = 0;
let pending: LogEntry[] = [];
let flushTimer: ReturnType<typeof setTimeout> | null = null;

export const useLogStore = create<LogStore>()((set, get) => {
  const flush = () => {
    flushTimer = null;
    if (pending.length === 0) return;
    const batch = pending;
    pending = [];
    set((s) => {
      const all = s.entries.concat(batch);
      return { entries: all.length > LOG_LIMIT ? all.slice(all.length - LOG_LIMIT) : all };
    });
  };

  return {
    entries: [],
    attached: false,
    push(line) {
      pending.push({ id: nextId++, line: typeof line === 'string' ? line : String(line) });
      flushTimer ??= setTimeout(flush, LOG_FLUSH_MS);
    },
    clear() {
      pending = [];
      if (flushTimer !== null) clearTimeout(flushTimer);
      flushTimer = null;
      set({ entries: [] });
    },
    async attach() {
      if (get().attached) return;
      set({ attached: true });
      try {
        await onVpnLog((line) => get().push(line));
      } catch {
        // No log view this run; nothing to tell the user.
        set({ attached: false });
        return;
      }
      void usePlatformStore.getState().ask();
    },
  };
});
