import { m } from 'framer-motion';
import { Laptop, Lock } from 'lucide-react';
import type { VpnPhase } from '../backend';
import { useLoops } from '../lib/motion';
import { CountryFlag } from './CountryFlag';

const LEFT = 46;
const RIGHT = 274;

// The device on the left, the server's country on the right, packets travelling between them.
// Once a connection has settled (and while hidden, or for reduced motion) the line holds still
// and the packets rest.
export function TunnelAnimation({ phase, country }: { phase: VpnPhase; country?: string | null }) {
  const loops = useLoops(
    phase,
    phase === 'connecting',
    phase === 'connecting' || phase === 'connected',
  );
  if (phase !== 'connecting' && phase !== 'connected') return null;
  const connected = phase === 'connected';
  const period = connected ? 1.8 : 1.1;
  const loop = loops
    ? { duration: period, repeat: Infinity, ease: 'linear' as const }
    : { duration: 0 };
  const dot = (delay: number) => (
    <m.circle
      r={3}
      cy={26}
      fill="var(--accent)"
      initial={{ cx: LEFT, opacity: 0 }}
      animate={loops ? { cx: [LEFT, RIGHT], opacity: [0, 1, 1, 0] } : { cx: LEFT, opacity: 0 }}
      transition={{ ...loop, delay: loops ? delay : 0 }}
    />
  );
  const badge =
    'absolute top-1/2 flex h-9 w-9 -translate-y-1/2 items-center justify-center rounded-full border';
  return (
    <div className="glass p-3" data-testid="tunnel" data-phase={phase}>
      <div className="relative h-[52px]">
        <svg
          viewBox="0 0 320 52"
          preserveAspectRatio="none"
          className="absolute inset-0 h-full w-full"
          aria-hidden
        >
          <line x1={LEFT} y1={26} x2={RIGHT} y2={26} stroke="var(--hairline-2)" strokeWidth={2} />
          <m.line
            x1={LEFT}
            y1={26}
            x2={RIGHT}
            y2={26}
            stroke="var(--accent)"
            strokeWidth={2}
            strokeLinecap="round"
            strokeDasharray="2 10"
            opacity={connected ? 0.9 : 0.5}
            animate={{ strokeDashoffset: loops ? [0, -24] : 0 }}
            transition={loop}
          />
          {dot(0)}
          {dot(period / 2)}
        </svg>
        <div className={`${badge} left-[4%] border-hairline bg-white/[0.05]`}>
          <Laptop size={16} className="text-text-secondary" aria-hidden />
        </div>
        <div
          className={`${badge} right-[4%] ${connected ? 'border-accent bg-accent-dim' : 'border-hairline bg-white/[0.05]'}`}
          style={connected ? { boxShadow: '0 0 14px var(--accent-glow)' } : undefined}
        >
          {country ? (
            <CountryFlag code={country} size={18} />
          ) : (
            <Lock size={16} className="text-accent" aria-hidden />
          )}
        </div>
      </div>
      <div
        className={`mt-1 text-center text-[11px] ${connected ? 'text-accent' : 'text-text-tertiary'}`}
      >
        {connected ? 'Туннель активен · трафик шифруется' : 'Устанавливаем защищённый туннель…'}
      </div>
    </div>
  );
}
