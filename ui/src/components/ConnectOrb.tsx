import { m } from 'framer-motion';
import { memo, useState } from 'react';
import { Power, RefreshCw, ShieldCheck } from 'lucide-react';
import type { VpnPhase } from '../backend';
import { useLoops } from '../lib/motion';

export type OrbState = 'disconnected' | 'connecting' | 'connected';

export const orbState = (phase: VpnPhase): OrbState =>
  phase === 'connected' ? 'connected' : phase === 'connecting' ? 'connecting' : 'disconnected';

const ORB_NAMES: Record<OrbState, string> = {
  connected: 'Отключить',
  connecting: 'Подключение',
  disconnected: 'Подключиться',
};

// A turn once per `seconds`; `false` holds the layer still (a plain end of the loop).
const spin = (seconds: number | false) =>
  seconds
    ? {
        animate: { rotate: 360 },
        transition: { duration: seconds, repeat: Infinity, ease: 'linear' as const },
      }
    : { animate: { rotate: 0 }, transition: { duration: 0 } };

// The smallest change of the activity the glow follows. Speeds wobble a little from one second
// to the next; a glow that eased to every wobble repainted its blurred layers for half of every
// second the tunnel was up, for a difference nobody could see.
export const ACTIVITY_STEP = 0.05;

// `value`, held still until it has moved by at least `step` (or reached an end of 0..1).
export function steadied(held: number, value: number, step: number): number {
  const ends = (value === 0 || value === 1) && held !== value;
  return ends || Math.abs(value - held) >= step ? value : held;
}

export function useSteady(value: number, step: number): number {
  const [held, setHeld] = useState(value);
  const next = steadied(held, value, step);
  if (next !== held) setHeld(next);
  return next;
}

export interface ConnectOrbProps {
  phase: VpnPhase;
  onClick: () => void;
  size?: number;
  activity?: number;
}

// The big round connect button: glows, two rings and the core, by the tunnel's state. It renders
// only when its inputs change, not with every traffic sample of the screen around it.
export const ConnectOrb = memo(function ConnectOrb({
  phase,
  onClick,
  size = 210,
  activity = 0,
}: ConnectOrbProps) {
  const state = orbState(phase);
  const a = useSteady(
    Math.min(1, Math.max(0, Number.isFinite(activity) ? activity : 0)),
    ACTIVITY_STEP,
  );
  const on = state !== 'disconnected';
  // The pulses and turns run while connecting and for a moment after connecting; then (and
  // when hidden, or for reduced motion) the orb holds the still picture of its state.
  const loops = useLoops(state, state === 'connecting', on);
  const core = size * 0.76;
  const ring = (beyond: number) => ({
    position: 'absolute' as const,
    inset: -beyond,
    borderRadius: '50%',
  });
  return (
    <m.button
      type="button"
      aria-label={ORB_NAMES[state]}
      data-state={state}
      onClick={onClick}
      className="relative flex flex-none items-center justify-center rounded-full"
      style={{ width: size, height: size }}
      whileHover={{ scale: 1.02 }}
      whileTap={{ scale: 0.98 }}
    >
      {/* soft glow, 50 px beyond the button */}
      <m.span
        aria-hidden
        style={{
          ...ring(50),
          background: 'radial-gradient(circle, var(--accent-glow) 0%, transparent 70%)',
          filter: state === 'connected' ? `brightness(${1 + 0.85 * a})` : undefined,
          transition: 'filter 0.5s ease',
        }}
        animate={
          !on
            ? { opacity: 0.4, scale: 1 }
            : !loops
              ? { opacity: 1, scale: 1 }
              : state === 'connecting'
                ? { opacity: [0.7, 1, 0.7], scale: [1, 1.06, 1] }
                : { opacity: [0.85, 1, 0.85], scale: [1, 1.04, 1] }
        }
        transition={
          loops
            ? { duration: state === 'connecting' ? 1.8 : 4, repeat: Infinity, ease: 'easeInOut' }
            : { duration: 0.3 }
        }
      />
      {/* conic glow, 20 px beyond; hidden while disconnected */}
      <m.span
        aria-hidden
        style={{
          ...ring(20),
          background:
            'conic-gradient(from 0deg, var(--accent), transparent, var(--accent-2), transparent, var(--accent))',
          filter: 'blur(14px)',
          opacity: state === 'connecting' ? 0.7 : state === 'connected' ? 0.28 + 0.55 * a : 0,
          transition: 'opacity 0.5s ease',
        }}
        {...spin(loops && (state === 'connecting' ? 3 : 14))}
      />
      {/* outer ring, 22 px beyond */}
      <m.span
        aria-hidden
        style={{
          ...ring(22),
          border: `1px ${state === 'connecting' ? 'dashed' : 'solid'} ${on ? 'var(--accent)' : 'var(--hairline-2)'}`,
          opacity: state === 'connected' ? 0.5 : 1,
        }}
        {...spin(loops && (state === 'connecting' ? 6 : 22))}
      />
      {/* middle ring, 10 px beyond */}
      <m.span
        aria-hidden
        style={{ ...ring(10), border: '1px solid var(--hairline-2)' }}
        animate={
          loops && state === 'connecting'
            ? { opacity: [0.7, 1, 0.7], scale: [1, 1.06, 1] }
            : { opacity: 1, scale: 1 }
        }
        transition={
          loops && state === 'connecting'
            ? { duration: 1.8, repeat: Infinity, ease: 'easeInOut' }
            : { duration: 0.3 }
        }
      />
      {/* the core */}
      <m.span
        key={state}
        className="relative flex items-center justify-center rounded-full"
        style={{
          width: core,
          height: core,
          background: on
            ? 'linear-gradient(180deg, var(--accent), var(--accent-2))'
            : 'radial-gradient(circle at 35% 30%, #3a3a3a, #121212 70%)',
          boxShadow: on
            ? '0 10px 40px var(--accent-glow)'
            : 'inset 0 2px 0 rgba(255,255,255,0.08), 0 12px 30px rgba(0,0,0,0.6)',
          color: on ? 'var(--accent-ink)' : 'var(--text)',
        }}
        initial={state === 'connected' ? { scale: 0.9 } : false}
        animate={state === 'connected' ? { scale: [0.9, 1.05, 1] } : { scale: 1 }}
        transition={{ duration: 0.7 }}
      >
        {state === 'disconnected' && <Power size={size * 0.28} aria-hidden />}
        {state === 'connecting' && (
          <m.span className="flex" {...spin(loops && 1.4)}>
            <RefreshCw size={size * 0.22} aria-hidden />
          </m.span>
        )}
        {state === 'connected' && (
          <m.span
            className="flex"
            initial={{ scale: 0, opacity: 0 }}
            animate={{ scale: 1, opacity: 1 }}
            transition={{ duration: 0.6 }}
          >
            <ShieldCheck size={size * 0.3} aria-hidden />
          </m.span>
        )}
      </m.span>
    </m.button>
  );
});
