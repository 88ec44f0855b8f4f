// The public address seen while disconnected (real) and while connected (exit).
import { useEffect } from 'react';
import { create } from 'zustand';
import type { VpnPhase } from '../backend';
import { lookupPublicIp } from '../lib/ip';
import { useVpnStore } from './vpn';

export interface IpStore {
  realIp: string | null;
  realCountry: string | null;
  exitIp: string | null;
  exitCountry: string | null;
  refresh(): Promise<void>;
}

export const FIRST_EXIT_CHECK_MS = 2500;
export const SECOND_EXIT_CHECK_MS = 7000;

export const useIpStore = create<IpStore>()((set) => ({
  realIp: null,
  realCountry: null,
  exitIp: null,
  exitCountry: null,

  async refresh() {
    const phase = useVpnStore.getState().phase;
    if (phase === 'connecting') return;
    const answer = await lookupPublicIp();
    if (!answer) return;
    if (phase === 'connected') set({ exitIp: answer.ip, exitCountry: answer.country });
    else set({ realIp: answer.ip, realCountry: answer.country });
  },
}));

// The lookups an address line asks for: at once while disconnected; twice after a connect,
// the second only when the exit address is still unknown or still the real one.
export function useIpAutoRefresh(phase: VpnPhase) {
  useEffect(() => {
    if (phase === 'connecting') return;
    const refresh = () => void useIpStore.getState().refresh();
    const timers: ReturnType<typeof setTimeout>[] = [];
    if (phase !== 'connected') {
      timers.push(setTimeout(refresh, 0));
    } else {
      timers.push(setTimeout(refresh, FIRST_EXIT_CHECK_MS));
      timers.push(
        setTimeout(() => {
          const { exitIp, realIp } = useIpStore.getState();
          if (exitIp === null || (realIp !== null && exitIp === realIp)) refresh();
        }, SECOND_EXIT_CHECK_MS),
      );
    }
    return () => timers.forEach(clearTimeout);
  }, [phase]);
}
