// The connection as one state machine: what the interface shows of the tunnel, what it does about
// it, and the commands and timers it asks for. Pure: `step` takes a state and an event and gives
// the next state and the effects to run; the VPN store feeds it and runs them.
import type { VpnPhase, VpnStatus } from '../backend';

export const RECONNECT_BASE_MS = 1500;
export const RECONNECT_MAX_MS = 30_000;
// No automatic attempt is planned to start later than this after its recovery began.
export const RECONNECT_GIVE_UP_MS = 600_000;
// A change of network under a running tunnel waits this long for the burst of changes to end.
export const NETWORK_SETTLE_MS = 2000;
export const SUBSCRIPTION_INACTIVE = 'Подписка не активна';

// What the program does about the tunnel, beside following the engine's status.
export type Control =
  // Nothing planned. The start; a user's connect; a recovery whose tunnel came up, whose policy
  // was turned off, or whose attempt failed with the policy off.
  | { kind: 'idle' }
  // The user stopped the tunnel (disconnect, or the toggle). Nothing automatic happens until the
  // user connects; left only by the user's connect.
  | { kind: 'stopped' }
  // Getting the tunnel back after a drop or a change of network. Automatic attempt `attempt` is
  // planned (`timer`), running (`running`, a connect id), or due once the program's previous
  // connect has answered (neither). `again`: the network changed while the attempt ran, so the
  // next one starts at once. Left when a "connected" status arrives, by the user's connect or
  // stop, by the policy going off, and by running out of time (to `lapsed`).
  | {
      kind: 'recovering';
      attempt: number;
      deadline: number;
      timer: number | null;
      running: number | null;
      again: boolean;
    }
  // A recovery ran out of time. Like `idle`, but a change of network starts a new recovery.
  | { kind: 'lapsed' };

export interface Connection {
  // Shown: the phase as last reported or set here, its start time and the failure text.
  phase: VpnPhase;
  startedAt: number | null;
  error: string | null;
  // The user's preferences allow reconnecting after a drop (auto-reconnect or the kill switch).
  reconnect: boolean;
  control: Control;
  // Counts the events that set the phase; a reply or a read from before the last one is stale.
  seq: number;
  // The last connect sent and `seq` after sending it; cleared by the user's stop, which
  // overtakes it. Only its failure is shown.
  latest: { id: number; seq: number } | null;
  // The program's own connect awaiting its reply (at most one is ever in flight).
  own: number | null;
  // Source of connect and timer ids.
  nextId: number;
}

export interface Reported {
  phase: VpnPhase;
  startedAt: number | null;
  error: string | null;
}

export type ConnectOutcome = { ok: true; up: boolean } | { ok: false; error: string };

// `at` is the time of the event in milliseconds.
export type ConnectionEvent =
  | { type: 'connect'; at: number }
  | { type: 'disconnect'; at: number }
  | { type: 'toggle'; at: number; subscriptionActive: boolean }
  | { type: 'status'; at: number; status: Reported }
  // `up`: the reply says this connect's own session stands.
  | { type: 'reply'; at: number; id: number; outcome: ConnectOutcome }
  | { type: 'disconnect-failed'; at: number; error: string }
  | { type: 'network'; at: number }
  | { type: 'timer'; at: number; id: number }
  // The start-up status read; `since` is `seq` when it was sent.
  | { type: 'read'; at: number; status: Reported; since: number }
  // `reconnect` changed; a recovery ends when it went off.
  | { type: 'policy'; at: number };

export type Effect =
  | { kind: 'connect'; id: number; own: boolean }
  | { kind: 'disconnect' }
  | { kind: 'timer'; id: number; ms: number }
  | { kind: 'cancel-timer'; id: number }
  // The connect `id` came up: remember its server for the next start.
  | { kind: 'remember'; id: number }
  // Traffic is sampled exactly while the last applied status is "connected".
  | { kind: 'traffic'; on: boolean };

export const initialConnection = (): Connection => ({
  phase: 'disconnected',
  startedAt: null,
  error: null,
  reconnect: true,
  control: { kind: 'idle' },
  seq: 0,
  latest: null,
  own: null,
  nextId: 1,
});

const PHASES: readonly VpnPhase[] = ['disconnected', 'connecting', 'connected', 'error'];

// A status record as the back end sent it, read leniently: an unknown phase is "disconnected".
export function readStatus(status: VpnStatus | null | undefined): Reported {
  return {
    phase: status && PHASES.includes(status.phase) ? status.phase : 'disconnected',
    startedAt: typeof status?.started_at_ms === 'number' ? status.started_at_ms : null,
    error: typeof status?.error === 'string' ? status.error : null,
  };
}

// Connected or connecting: a tunnel runs or is being set up.
export const isActive = (p: VpnPhase) => p === 'connected' || p === 'connecting';

// The attempt the status line names: one is planned or running only while recovering.
export const shownAttempt = (s: Connection) =>
  s.control.kind === 'recovering' ? s.control.attempt : 0;

// Attempt n (from 1) waits 1.5 s doubled n − 1 times, at most 30 s.
export const backoff = (n: number) =>
  Math.min(RECONNECT_MAX_MS, RECONNECT_BASE_MS * 2 ** Math.min(n - 1, 16));

export function step(state: Connection, e: ConnectionEvent): [Connection, Effect[]] {
  const s: Connection = { ...state };
  const fx: Effect[] = [];
  // One failure text per recovery: the home screen toasts every new one, and an outage of ten
  // minutes fails some twenty attempts.
  const holdsError = () => s.control.kind === 'recovering' && !!s.error;
  const setError = (text: string | null) => {
    if (!holdsError()) s.error = text;
  };

  const cancelPlan = () => {
    if (s.control.kind === 'recovering' && s.control.timer !== null)
      fx.push({ kind: 'cancel-timer', id: s.control.timer });
  };
  const setControl = (c: Control) => {
    cancelPlan();
    s.control = c;
  };
  const timer = (ms: number) => {
    const id = s.nextId++;
    fx.push({ kind: 'timer', id, ms });
    return id;
  };
  const sendConnect = (own: boolean) => {
    const id = s.nextId++;
    s.phase = 'connecting';
    s.seq++;
    s.latest = { id, seq: s.seq };
    if (own) s.own = id;
    else s.error = null;
    fx.push({ kind: 'connect', id, own });
    return id;
  };
  // Attempt `attempt` of a recovery: now when `ms` is 0 and no connect of ours is in flight,
  // else on a timer; past the deadline the recovery gives up.
  const plan = (attempt: number, deadline: number, ms: number) => {
    if (e.at + ms > deadline) {
      setControl({ kind: 'lapsed' });
      return;
    }
    cancelPlan();
    const wait = ms > 0 ? timer(ms) : null;
    s.control = { kind: 'recovering', attempt, deadline, timer: wait, running: null, again: false };
    if (wait === null && s.own === null) runAttempt();
  };
  function runAttempt() {
    if (s.control.kind !== 'recovering') return;
    s.control = { ...s.control, timer: null, running: sendConnect(true) };
  }
  const userConnect = () => {
    setControl({ kind: 'idle' });
    sendConnect(false);
  };
  const userStop = () => {
    setControl({ kind: 'stopped' });
    s.latest = null;
    s.seq++;
    fx.push({ kind: 'disconnect' });
  };

  switch (e.type) {
    case 'connect':
      userConnect();
      break;

    case 'disconnect':
      userStop();
      break;

    case 'toggle':
      if (isActive(s.phase) || s.control.kind === 'recovering') userStop();
      else if (!e.subscriptionActive) s.error = SUBSCRIPTION_INACTIVE;
      else userConnect();
      break;

    case 'status': {
      const before = s.phase;
      const now = e.status.phase;
      s.phase = now;
      s.startedAt = e.status.startedAt;
      s.seq++;
      fx.push({ kind: 'traffic', on: now === 'connected' });
      if (now === 'connected') {
        if (s.control.kind === 'recovering' || s.control.kind === 'lapsed')
          setControl({ kind: 'idle' });
        // A connect sent before the user's stop came up after it: the stop still holds.
        if (s.control.kind === 'stopped' && before !== 'connected') fx.push({ kind: 'disconnect' });
      } else if (
        before === 'connected' &&
        s.reconnect &&
        (s.control.kind === 'idle' || s.control.kind === 'lapsed')
      ) {
        // A drop nobody asked for; a recovery already planned (a change of network) goes on.
        s.error = e.status.error;
        plan(1, e.at + RECONNECT_GIVE_UP_MS, backoff(1));
        break;
      }
      setError(e.status.error);
      break;
    }

    case 'reply': {
      if (s.own === e.id) s.own = null;
      if (e.outcome.ok && e.outcome.up) fx.push({ kind: 'remember', id: e.id });
      const latest = s.latest?.id === e.id ? s.latest : null;
      if (!e.outcome.ok && latest && s.phase !== 'connected') {
        setError(e.outcome.error);
        // The events since it was sent, if any, already told how it ended.
        if (latest.seq === s.seq) {
          s.phase = 'error';
          s.seq++;
        }
      }
      const c = s.control;
      if (c.kind !== 'recovering') break;
      if (c.running === e.id) {
        // Its session standing ends the recovery even before the "connected" event arrives.
        if (e.outcome.ok && e.outcome.up) setControl({ kind: 'idle' });
        else if (s.reconnect) plan(c.attempt + 1, c.deadline, c.again ? 0 : backoff(c.attempt + 1));
        else setControl({ kind: 'idle' });
      } else if (c.running === null && c.timer === null && s.own === null) {
        runAttempt();
      }
      break;
    }

    case 'disconnect-failed':
      s.error = e.error;
      break;

    case 'network': {
      const c = s.control;
      if (c.kind === 'recovering') {
        if (c.running !== null) s.control = { ...c, again: true };
        else if (c.timer !== null && isActive(s.phase)) {
          fx.push({ kind: 'cancel-timer', id: c.timer });
          s.control = { ...c, timer: timer(NETWORK_SETTLE_MS) };
        } else if (c.timer !== null) {
          fx.push({ kind: 'cancel-timer', id: c.timer });
          if (s.own === null) runAttempt();
          else s.control = { ...c, timer: null };
        }
      } else if (c.kind === 'idle' && isActive(s.phase)) {
        plan(1, e.at + RECONNECT_GIVE_UP_MS, NETWORK_SETTLE_MS);
      } else if (c.kind === 'lapsed' && s.reconnect) {
        plan(1, e.at + RECONNECT_GIVE_UP_MS, 0);
      }
      break;
    }

    case 'timer': {
      const c = s.control;
      if (c.kind !== 'recovering' || c.timer !== e.id) break;
      // The program's previous connect has not answered yet: this attempt starts when it does.
      if (s.own !== null) s.control = { ...c, timer: null };
      else runAttempt();
      break;
    }

    case 'read':
      if (e.since !== s.seq) break;
      s.phase = e.status.phase;
      s.startedAt = e.status.startedAt;
      s.error = e.status.error;
      s.seq++;
      fx.push({ kind: 'traffic', on: s.phase === 'connected' });
      break;

    case 'policy':
      if (!s.reconnect && s.control.kind === 'recovering') setControl({ kind: 'idle' });
      break;
  }
  return [s, fx];
}
