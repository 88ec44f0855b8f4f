// The log screen's derived data over a full log: the digest is recomputed on every flush and
// the report on every copy, so both must stay cheap at the 800-line cap.
import { bench, describe } from 'vitest';
import { digestLog, supportReportText, type LogEntry } from '../../src/lib/logs';

const SB = (level: string, message: string) =>
  `[sing-box] +0300 2026-12-15 22:31:07 ${level} ${message}`;
// A realistic mix: mostly routed connections and DNS, a few engine lines, warnings and errors.
const MIX = [
  (i: number) =>
    SB(
      'INFO',
      `[${i} 12ms] outbound/vless[proxy]: outbound connection to host${i}.example.com:443`,
    ),
  (i: number) =>
    SB('INFO', `[${i} 0ms] outbound/direct[direct]: outbound connection to 10.0.${i % 256}.1:80`),
  (i: number) =>
    SB('DEBUG', `[${i} 1ms] dns: exchanged A host${i}.example.com. 300 IN A 93.184.216.34`),
  (i: number) => SB('INFO', `[${i} 0ms] inbound/tun[tun-in]: inbound connection to 1.1.1.1:443`),
  (i: number) =>
    SB('WARN', `[${i} 0ms] inbound/tun[tun-in]: process not found for 10.0.0.${i % 256}`),
  (i: number) =>
    SB('ERROR', `[${i} 2.1s] outbound/vless[proxy]: remote error: tls: handshake timeout ${i}`),
  () => '[vpn] connect server=Frankfurt proto=vless',
  () => '[vpn] connected',
];
const FULL: LogEntry[] = Array.from({ length: 800 }, (_, i) => ({
  id: i,
  line: MIX[i % MIX.length](i),
}));

describe('800 log lines', () => {
  bench('digestLog', () => {
    digestLog(FULL);
  });
  bench('support report', () => {
    supportReportText({
      entries: FULL,
      now: new Date(),
      version: '0.3.2',
      platform: 'Linux',
      phase: 'connected',
      server: null,
      split: { mode: 'off', enabledApps: 0 },
    });
  });
});
