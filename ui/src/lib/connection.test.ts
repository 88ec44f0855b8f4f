import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { VpnPhase } from '../backend';
import {
  backoff,
  initialConnection,
  NETWORK_SETTLE_MS,
  RECONNECT_BASE_MS,
  RECONNECT_GIVE_UP_MS,
  shownAttempt,
  step,
  type Connection,
  type ConnectionEvent,
  type ConnectOutcome,
  type Effect,
} from './connection';

// Model-based tests: random sequences of the user's actions, the engine's status events, connect
// replies in any order, network changes, start-up reads and the passing of time run through the
// machine inside a small world that plays the engine, the timers and the clock. A reference
// model of what the user should see runs beside it, and the invariants are checked after every
// step. The seed is fixed so a failure reproduces; fast-check prints it with the shrunk case.
// VELMORIAN_FC_SEED and VELMORIAN_FC_RUNS explore other sequences.
const SEED = Number(process.env.VELMORIAN_FC_SEED ?? 2026);
const RUNS = Number(process.env.VELMORIAN_FC_RUNS ?? 300);

type Command =
  | { t: 'connect' }
  | { t: 'disconnect' }
  | { t: 'toggle'; active: boolean }
  | { t: 'status'; phase: VpnPhase; error: string | null }
  // The engine's story of a connect in flight: its events, then (maybe later) its reply. A
  // "flap" comes up and drops again before the reply.
  | { t: 'engine'; pick: number; story: 'up' | 'fail' | 'flap'; reply: boolean }
  | { t: 'reply'; pick: number; outcome: 'up' | 'down' | 'fail' }
  | { t: 'network' }
  | { t: 'wait'; ms: number }
  | { t: 'read-start' }
  | { t: 'read-end'; pick: number; phase: VpnPhase }
  | { t: 'policy'; on: boolean };

const phaseArb = fc.constantFrom<VpnPhase>('disconnected', 'connecting', 'connected', 'error');
const commandArb: fc.Arbitrary<Command> = fc.oneof(
  { arbitrary: fc.constant({ t: 'connect' as const }), weight: 2 },
  { arbitrary: fc.constant({ t: 'disconnect' as const }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('toggle' as const), active: fc.boolean() }), weight: 2 },
  {
    arbitrary: fc.record({
      t: fc.constant('status' as const),
      phase: phaseArb,
      error: fc.constantFrom(null, 'sing-box остановился', 'TLS handshake timeout'),
    }),
    weight: 4,
  },
  {
    arbitrary: fc.record({
      t: fc.constant('engine' as const),
      pick: fc.nat(3),
      story: fc.constantFrom<'up' | 'fail' | 'flap'>('up', 'fail', 'flap'),
      reply: fc.boolean(),
    }),
    weight: 4,
  },
  {
    arbitrary: fc.record({
      t: fc.constant('reply' as const),
      pick: fc.nat(3),
      outcome: fc.constantFrom<'up' | 'down' | 'fail'>('up', 'down', 'fail'),
    }),
    weight: 4,
  },
  { arbitrary: fc.constant({ t: 'network' as const }), weight: 2 },
  {
    arbitrary: fc.record({
      t: fc.constant('wait' as const),
      ms: fc.oneof(fc.integer({ min: 0, max: 3000 }), fc.integer({ min: 0, max: 200_000 })),
    }),
    weight: 5,
  },
  { arbitrary: fc.constant({ t: 'read-start' as const }), weight: 2 },
  {
    arbitrary: fc.record({ t: fc.constant('read-end' as const), pick: fc.nat(2), phase: phaseArb }),
    weight: 2,
  },
  { arbitrary: fc.record({ t: fc.constant('policy' as const), on: fc.boolean() }), weight: 1 },
);

interface Sent {
  id: number;
  own: boolean;
  // The world's event count when it was sent: a reply after a later event is stale.
  events: number;
  // It was attempt `attempt` of recovery `recovery` (0: not an attempt).
  attempt: number;
  recovery: number;
}

// The machine in a world: clock, timers, the connects awaiting replies, the reads under way.
class World {
  s: Connection = initialConnection();
  now = 1_000_000;
  timers = new Map<number, { at: number; ms: number }>();
  connects: Sent[] = [];
  reads: { events: number; seq: number }[] = [];
  // Counts what decides the phase: status events, connects sent, the user's stop, a failure
  // shown, a read applied.
  events = 0;
  // Reference model: what the user should see and what the user last asked for.
  model = {
    phase: 'disconnected' as VpnPhase,
    stopped: false,
    recoveryStart: null as number | null,
    recoveries: 0,
  };
  trace: string[] = [];

  feed(e: ConnectionEvent): Effect[] {
    const before = this.s;
    const [next, fx] = step(before, e);
    this.s = next;
    this.trace.push(`${e.type} → ${next.phase}/${next.control.kind}/${shownAttempt(next)}`);
    for (const f of fx) this.apply(f, before);
    this.checkAfter(before, e, fx);
    return fx;
  }

  apply(f: Effect, before: Connection) {
    if (f.kind === 'timer') this.timers.set(f.id, { at: this.now + f.ms, ms: f.ms });
    if (f.kind === 'cancel-timer') this.timers.delete(f.id);
    if (f.kind === 'connect') {
      this.events++;
      this.model.phase = 'connecting';
      this.connects.push({ id: f.id, own: f.own, events: this.events, attempt: 0, recovery: 0 });
    }
    if (f.kind === 'disconnect' && before.control.kind !== 'stopped') {
      this.events++;
      this.model.stopped = true;
    }
  }

  // Invariants that hold after every step whatever came before.
  checkAfter(before: Connection, e: ConnectionEvent, fx: Effect[]) {
    const s = this.s;
    const attempt = shownAttempt(s);
    const own = this.connects.filter((c) => c.own);
    const was = shownAttempt(before);
    if (was === 0 && attempt > 0) {
      this.model.recoveryStart = this.now;
      this.model.recoveries++;
    }
    if (attempt === 0) this.model.recoveryStart = null;
    // Connects sent in this step are attempts when an attempt is shown.
    for (const c of this.connects)
      if (c.own && c.recovery === 0) Object.assign(c, { attempt, recovery: this.model.recoveries });

    // At most one connect of the program's own is in flight, and at most one timer waits.
    expect(own.length).toBeLessThanOrEqual(1);
    expect(this.timers.size).toBeLessThanOrEqual(1);
    // An attempt is shown only while one is planned or running; nothing is planned unseen.
    if (attempt > 0) expect(this.timers.size + own.length).toBeGreaterThan(0);
    if (this.timers.size > 0) expect(attempt).toBeGreaterThan(0);
    // The user's stop always wins: nothing of the program's own starts, nothing is planned, and
    // a tunnel that comes up anyway is taken down again.
    if (this.model.stopped) {
      expect(fx.some((f) => f.kind === 'connect' && f.own)).toBe(false);
      expect(attempt).toBe(0);
      if (e.type === 'status' && e.status.phase === 'connected' && before.phase !== 'connected')
        expect(fx).toContainEqual({ kind: 'disconnect' });
    }
    // The shown phase is the reference model's.
    expect(s.phase).toBe(this.model.phase);
    // Attempts count up one at a time within a recovery.
    if (attempt > 0 && attempt !== was) expect(attempt).toBe(was + 1);
  }

  // Runs the timers due by `until`, in order, each as its own step.
  advance(until: number) {
    for (;;) {
      const due = [...this.timers]
        .filter(([, t]) => t.at <= until)
        .sort((a, b) => a[1].at - b[1].at);
      if (due.length === 0) break;
      const [id, t] = due[0];
      this.now = t.at;
      this.timers.delete(id);
      this.feed({ type: 'timer', at: this.now, id });
    }
    this.now = until;
  }

  status(phase: VpnPhase, error: string | null) {
    this.events++;
    this.model.phase = phase;
    return this.feed({
      type: 'status',
      at: this.now,
      status: { phase, startedAt: phase === 'connected' ? this.now : null, error },
    });
  }

  reply(c: Sent, outcome: ConnectOutcome) {
    this.connects = this.connects.filter((x) => x !== c);
    const phase = this.s.phase;
    const latest = this.s.latest?.id === c.id;
    const stale = c.events !== this.events;
    // Only the last connect's failure shows, and only when nothing has been heard since.
    if (!outcome.ok && latest && !stale && phase !== 'connected') {
      this.model.phase = 'error';
      this.events++;
    }
    const attemptBefore = shownAttempt(this.s);
    const running = c.recovery === this.model.recoveries && attemptBefore === c.attempt;
    const deadline = (this.model.recoveryStart ?? 0) + RECONNECT_GIVE_UP_MS;
    const fx = this.feed({ type: 'reply', at: this.now, id: c.id, outcome });
    // A new attempt it plans at once sets its own phase; the reply itself sets none.
    if (stale && !fx.some((f) => f.kind === 'connect')) expect(this.s.phase).toBe(phase);
    // The reply of a connect that is not the recovery's running attempt leaves the recovery be.
    if (!running && attemptBefore > 0) expect(shownAttempt(this.s)).toBe(attemptBefore);
    // A failed automatic attempt plans the next until the limit (with the policy on).
    const failed = !outcome.ok || !outcome.up;
    if (c.attempt > 0 && running && failed) {
      const next = c.attempt + 1;
      if (!this.s.reconnect) expect(shownAttempt(this.s)).toBe(0);
      else if (shownAttempt(this.s) === 0)
        expect(this.now + backoff(next)).toBeGreaterThan(deadline);
      else {
        expect(shownAttempt(this.s)).toBe(next);
        const planned = fx.find((f) => f.kind === 'timer');
        const started = fx.some((f) => f.kind === 'connect' && f.own);
        expect(started || (planned?.kind === 'timer' && planned.ms === backoff(next))).toBe(true);
      }
    }
  }

  run(cmd: Command) {
    switch (cmd.t) {
      case 'connect':
        this.model.stopped = false;
        this.feed({ type: 'connect', at: this.now });
        break;
      case 'disconnect':
        this.feed({ type: 'disconnect', at: this.now });
        break;
      case 'toggle': {
        const stops = this.s.phase === 'connected' || this.s.phase === 'connecting';
        const recovering = shownAttempt(this.s) > 0;
        const fx = this.feed({ type: 'toggle', at: this.now, subscriptionActive: cmd.active });
        // During the back-off, as while a tunnel runs, the toggle is the user's stop.
        if (stops || recovering) {
          expect(fx).toContainEqual({ kind: 'disconnect' });
          expect(fx.some((f) => f.kind === 'connect')).toBe(false);
        } else if (fx.some((f) => f.kind === 'connect')) this.model.stopped = false;
        break;
      }
      case 'status':
        this.status(cmd.phase, cmd.error);
        break;
      case 'engine': {
        const c = this.connects[cmd.pick % Math.max(1, this.connects.length)];
        if (!c) break;
        this.status('disconnected', null);
        this.status('connecting', null);
        if (cmd.story !== 'fail') this.status('connected', null);
        if (cmd.story !== 'up') this.status('error', 'TLS handshake timeout');
        if (cmd.reply)
          this.reply(
            c,
            cmd.story === 'fail'
              ? { ok: false, error: 'TLS handshake timeout' }
              : { ok: true, up: true },
          );
        break;
      }
      case 'reply': {
        const c = this.connects[cmd.pick % Math.max(1, this.connects.length)];
        if (!c) break;
        const outcome: ConnectOutcome =
          cmd.outcome === 'fail'
            ? { ok: false, error: 'dial tcp: network is unreachable' }
            : { ok: true, up: cmd.outcome === 'up' };
        this.reply(c, outcome);
        break;
      }
      case 'network': {
        const active = this.s.phase === 'connected' || this.s.phase === 'connecting';
        const was = this.s.control.kind;
        const fx = this.feed({ type: 'network', at: this.now });
        // A change of network under a running tunnel reconnects once the burst has settled.
        if (active && was === 'idle') {
          expect(fx).toContainEqual(
            expect.objectContaining({ kind: 'timer', ms: NETWORK_SETTLE_MS }),
          );
        }
        break;
      }
      case 'wait':
        this.advance(this.now + cmd.ms);
        break;
      case 'read-start':
        this.reads.push({ events: this.events, seq: this.s.seq });
        break;
      case 'read-end': {
        const r = this.reads[cmd.pick % Math.max(1, this.reads.length)];
        if (!r) break;
        this.reads = this.reads.filter((x) => x !== r);
        const phase = this.s.phase;
        const fresh = r.events === this.events;
        if (fresh) {
          this.model.phase = cmd.phase;
          this.events++;
        }
        // As the store does: the machine's count when the read was sent.
        this.feed({
          type: 'read',
          at: this.now,
          status: { phase: cmd.phase, startedAt: null, error: null },
          since: r.seq,
        });
        if (!fresh) expect(this.s.phase).toBe(phase);
        break;
      }
      case 'policy':
        this.s = { ...this.s, reconnect: cmd.on };
        this.feed({ type: 'policy', at: this.now });
        if (!cmd.on) expect(shownAttempt(this.s)).toBe(0);
        break;
    }
  }
}

function play(cmds: Command[]) {
  const w = new World();
  // Every sequence starts from a running tunnel, where the recoveries begin.
  w.status('connected', null);
  for (const cmd of cmds) w.run(cmd);
  return w;
}

describe('connection machine, every interleaving', () => {
  it('keeps its invariants and the reference model over random sequences', () => {
    fc.assert(
      fc.property(fc.array(commandArb, { maxLength: 60 }), (cmds) => {
        play(cmds);
      }),
      { seed: SEED, numRuns: RUNS },
    );
  });

  it('with the network down, a recovery tries until the limit whatever else happens', () => {
    // Only failures, network changes and time: the attempts must go on until ten minutes.
    const noise = fc.oneof(
      fc.constant<Command>({ t: 'network' }),
      fc.record({ t: fc.constant('wait' as const), ms: fc.integer({ min: 0, max: 40_000 }) }),
      fc.record({
        t: fc.constant('reply' as const),
        pick: fc.constant(0),
        outcome: fc.constant('fail' as const),
      }),
      fc.record({
        t: fc.constant('status' as const),
        phase: fc.constantFrom<VpnPhase>('disconnected', 'connecting', 'error'),
        error: fc.constant(null),
      }),
    );
    fc.assert(
      fc.property(
        fc.constantFrom<VpnPhase>('disconnected', 'error'),
        fc.array(noise, { maxLength: 80 }),
        (drop, cmds) => {
          const w = play([{ t: 'status', phase: drop, error: 'sing-box остановился' }]);
          expect(shownAttempt(w.s)).toBe(1);
          const start = w.now;
          for (const cmd of cmds) {
            w.run(cmd);
            // Within the limit something is always planned or running.
            if (w.now - start < RECONNECT_GIVE_UP_MS - 30_000)
              expect(shownAttempt(w.s)).toBeGreaterThan(0);
            // The error shown is the drop's: one toast for the whole recovery.
            if (shownAttempt(w.s) > 0) expect(w.s.error).toBe('sing-box остановился');
          }
        },
      ),
      { seed: SEED, numRuns: RUNS },
    );
  });

  it('the first attempt waits 1.5 s after a drop, 2 s after a change of network', () => {
    const drop = play([{ t: 'status', phase: 'error', error: 'x' }]);
    expect([...drop.timers.values()].map((t) => t.ms)).toEqual([RECONNECT_BASE_MS]);
    const change = play([{ t: 'network' }, { t: 'wait', ms: 1500 }, { t: 'network' }]);
    expect([...change.timers.values()]).toEqual([
      { at: change.now + NETWORK_SETTLE_MS, ms: NETWORK_SETTLE_MS },
    ]);
    expect([1, 2, 3, 4, 5, 6, 7, 30].map(backoff)).toEqual([
      1500, 3000, 6000, 12000, 24000, 30000, 30000, 30000,
    ]);
  });
});
