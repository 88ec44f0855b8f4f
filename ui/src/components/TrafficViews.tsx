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
      <div>
        <div>
          <span className="mono text-[14px] font-bold">{s.value}</span>{' '}
          <span className="text-[10px] text-text-tertiary">{s.unit}/с</span>
        </div>
        <div className="mono text-[10px] text-text-tertiary">
          {t.value} {t.unit}
        </div>
      </div>
    </div>
  );
}

export function TrafficCard() {
  const { upSpeed, downSpeed, upTotal, downTotal, history } = useTrafficStore();
  return (
    <div className="glass p-[14px]" data-testid="traffic-card">
      <div className="mb-2 flex items-center justify-between">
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
      <Sparkline data={history} />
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
