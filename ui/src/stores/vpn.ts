import { create } from 'zustand';
import { backend, onTrayToggleConnect, onVpnStatus, type VpnPhase, type VpnStatus } from '../backend';

// The part of a server entry the shell shows (country code and city).
export interface CurrentServer {
  country?: string | null;
  city?: string | null;
  [key: string]: unknown;
}

export interface VpnStore {
  phase: VpnPhase;
  currentServer: CurrentServer | null;
  startedAt: number | null;
  error: string | null;
  // Set by the connection control when present; the tray's toggle event ends there.
  toggle: (() => Promise<void>) | null;
  applyStatus(status: VpnStatus): void;
  attach(): Promise<() => void>;
  hydrate(): Promise<void>;
}

const PHASES: readonly VpnPhase[] = ['disconnected', 'connecting', 'connected', 'error'];

export const useVpnStore = create<VpnStore>()((set, get) => ({
  phase: 'disconnected',
  currentServer: null,
  startedAt: null,
  error: null,
  toggle: null,

  // The back end decides the phase; the interface follows its reports.
  applyStatus(status) {
    set({
      phase: PHASES.includes(status?.phase) ? status.phase : 'disconnected',
      startedAt: typeof status?.started_at_ms === 'number' ? status.started_at_ms : null,
      error: typeof status?.error === 'string' ? status.error : null,
    });
  },

  async attach() {
    const offStatus = await onVpnStatus((s) => get().applyStatus(s));
    const offTray = await onTrayToggleConnect(() => void get().toggle?.());
    return () => {
      offStatus();
      offTray();
    };
  },

  async hydrate() {
    get().applyStatus(await backend.vpnStatus());
  },
}));
