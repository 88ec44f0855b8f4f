import { ArrowDown, ArrowUp, Globe, ShieldCheck } from 'lucide-react';
import { formatBytes, sparklinePaths } from '../lib/traffic';
import { useIpAutoRefresh, useIpStore } from '../stores/ip';
import { useTrafficStore } from '../stores/traffic';
import { useVpnStore } from '../stores/vpn';
import { CountryFlag } from './CountryFlag';

export function Sparkline({ data, height = 34 }: { data: number[]; height?: number }) {
  const paths = sparklinePaths(data, height);
  if (!paths) return <div style={{ height }} data-testid="sparkline" />;
  return (
    <svg
      viewBox={`0 0 100 ${height}`}
      preserveAspectRatio="none"
      className="block w-full"
      style={{ height }}
      data-testid="sparkline"
      aria-hidden
    >
      <defs>
        <linearGradient id="spark-fill" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="var(--accent)" stopOpacity={0.28} />
          <stop offset="100%" stopColor="var(--accent)" stopOpacity={0} />
        </linearGradient>
      </defs>
      <path d={paths.area} fill="url(#spark-fill)" />
      <path
        d={paths.line}
        fill="none"
        stroke="var(--accent)"
        strokeWidth={1.5}
        strokeLinejoin="round"
        strokeLinecap="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}

function Readout({
  icon,
  speed,
  total,
  testId,
}: {
  icon: React.ReactNode;
  speed: number;
  total: number;
  testId: string;
}) {
  const s = formatBytes(speed);
  const t = formatBytes(total);
  return (
    <div className="flex items-center gap-2" data-testid={testId}>
      <span className="flex h-7 w-7 flex-none items-center justify-center rounded-[8px] bg-accent-dim text-accent">
        {icon}
      </span>
      <div className="whitespace-nowrap">
        <div className="h-6 leading-6">
          <span className="mono text-[14px] font-bold">{s.value}</span>{' '}
          <span className="text-[10px] text-text-tertiary">{s.unit}/с</span>
        </div>
        <div className="mono h-[15px] text-[10px] leading-[15px] text-text-tertiary">
          {t.value} {t.unit}
        </div>
      </div>
    </div>
  );
}

const CARD_PADDING = 14;
const CARD_BORDER = 1;
// A readout is a 24 px line of speed over a 15 px line of total.
const READOUT_HEIGHT = 24 + 15;
const READOUT_GAP = 8;
const SPARKLINE_HEIGHT = 34;
const CARD_HEIGHT =
  2 * (CARD_PADDING + CARD_BORDER) + READOUT_HEIGHT + READOUT_GAP + SPARKLINE_HEIGHT;

// The figures change with every sample while connected. The card's height is the sum of its
// fixed lines, not measured from them, so the card can lay itself out on its own (`vm-live-card`):
// a sample re-lays out and repaints the card instead of the whole screen and its blurred layers.
export function TrafficCard() {
  const { upSpeed, downSpeed, upTotal, downTotal, history } = useTrafficStore();
  return (
    <div
      className="glass vm-live-card"
      style={{ height: CARD_HEIGHT, padding: CARD_PADDING }}
      data-testid="traffic-card"
    >
      <div
        className="flex items-center justify-between"
        style={{ height: READOUT_HEIGHT, marginBottom: READOUT_GAP }}
      >
        <Readout
          icon={<ArrowDown size={14} aria-hidden />}
          speed={downSpeed}
          total={downTotal}
          testId="down"
        />
        <Readout
          icon={<ArrowUp size={14} aria-hidden />}
          speed={upSpeed}
          total={upTotal}
          testId="up"
        />
      </div>
      <Sparkline data={history} height={SPARKLINE_HEIGHT} />
    </div>
  );
}

export function IpStatusLine() {
  const phase = useVpnStore((s) => s.phase);
  const { realIp, realCountry, exitIp, exitCountry } = useIpStore();
  useIpAutoRefresh(phase);
  if (phase === 'connecting') return null;
  const connected = phase === 'connected';
  const ip = connected ? exitIp : realIp;
  const country = connected ? exitCountry : realCountry;
  const hidden = connected && realIp !== null && exitIp !== null && realIp !== exitIp;
  return (
    <div
      className={`flex items-center justify-center gap-1.5 text-[12px] ${connected ? 'text-accent' : 'text-text-tertiary'}`}
      data-testid="ip-line"
    >
      {country ? <CountryFlag code={country} size={13} /> : <Globe size={12} aria-hidden />}
      <span className="mono font-semibold">{ip ?? '…'}</span>
      {hidden && (
        <>
          <ShieldCheck size={12} aria-hidden />
          <span>IP скрыт</span>
        </>
      )}
    </div>
  );
}
