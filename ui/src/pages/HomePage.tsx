import {
  lazy,
  Suspense,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useNavigate } from 'react-router';
import { ChevronRight, Crown, Lock, RefreshCw, Shield, ShieldCheck } from 'lucide-react';
import { ACTIVITY_STEP, ConnectOrb, steadied } from '../components/ConnectOrb';
import { CountryFlag } from '../components/CountryFlag';
import { ListRefresh } from '../components/list-refresh';
import { useStoredSwitch } from '../components/stored-switch';
import { Switch } from '../components/Switch';
import { IpStatusLine, TrafficCard } from '../components/TrafficViews';
import { TunnelAnimation } from '../components/TunnelAnimation';
import { connectionQuality, pingColor } from '../lib/servers';
import { usePageVisible } from '../lib/motion';
import { atEachSecond } from '../lib/ticks';
import type { VpnPhase } from '../backend';
import { orbActivity } from '../lib/traffic';
import { useServersStore } from '../stores/servers';
import { useSubscriptionStore } from '../stores/subscription';
import { useTrafficStore } from '../stores/traffic';
import { useUiStore } from '../stores/ui';
import { useVpnStore } from '../stores/vpn';
import {
  CONNECT_UNAVAILABLE,
  canConnect,
  displayServerName,
  elapsedText,
  subscriptionCard,
} from '../lib/screen-texts';

export const HOME_PING_MS = 10_000;

// The picker and its list come with the first opening: the start shows neither.
const ServerPicker = lazy(async () => ({
  default: (await import('../components/ServerPicker')).ServerPicker,
}));

// Shows every new non-empty error text of the connection as a toast.
function useErrorToasts() {
  const error = useVpnStore((s) => s.error);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (error && error !== shown.current) useUiStore.getState().pushToast('error', error);
    shown.current = error;
  }, [error]);
}

// The connection time, the one figure of the orb card that changes every second. At each turn of
// the second, with the traffic card (lib/ticks), it writes the new text into the text node itself:
// no render of this line or of anything around it, and no task of the renderer's scheduler. It
// sits in a box of its own size (`vm-live`), so a tick repaints those few characters and not the
// card and its glows. The clock is for the eye: it stops while the page is hidden (the window in
// the tray); a render shows the time as it is.
function ConnectedTime({ startedAt }: { startedAt: number | null }) {
  const visible = usePageVisible();
  const box = useRef<HTMLDivElement>(null);
  const running = visible && startedAt !== null;
  useEffect(() => {
    if (!running) return;
    return atEachSecond(() => {
      const node = box.current?.firstChild;
      if (!node) return null;
      const next = elapsedText(startedAt, Date.now(), true);
      if (node.nodeValue === next) return null;
      // The same node, edited: a new node in its place repaints far more than the characters.
      node.nodeValue = next;
      box.current!.style.width = `${next.length}ch`;
      return box.current;
    });
  }, [running, startedAt]);
  const text = elapsedText(startedAt, Date.now(), true);
  return (
    <div
      ref={box}
      className="vm-live mono text-[14px] font-semibold text-accent"
      style={{ width: `${text.length}ch` }}
      data-testid="elapsed"
    >
      {text}
    </div>
  );
}

// The orb follows the traffic by itself: a sample renders this and the orb only when the glow's
// step changes.
function TrafficOrb({ phase, onClick }: { phase: VpnPhase; onClick: () => void }) {
  const connected = phase === 'connected';
  const [activity, setActivity] = useState(0);
  const held = useRef(0);
  useEffect(() => {
    const follow = ({ upSpeed, downSpeed }: { upSpeed: number; downSpeed: number }) => {
      const next = steadied(
        held.current,
        connected ? orbActivity(upSpeed + downSpeed) : 0,
        ACTIVITY_STEP,
      );
      if (next === held.current) return;
      held.current = next;
      setActivity(next);
    };
    follow(useTrafficStore.getState());
    return useTrafficStore.subscribe(follow);
  }, [connected]);
  return <ConnectOrb phase={phase} onClick={onClick} size={210} activity={activity} />;
}

// Probes every server, so it runs only while someone can see the figures: a window hidden in the
// tray measures nothing and measures again at once when it is back.
function useLatencyRefresh(shown: boolean) {
  useEffect(() => {
    if (!shown) return;
    const ping = () => void useServersStore.getState().pingAll();
    ping();
    const t = setInterval(ping, HOME_PING_MS);
    return () => clearInterval(t);
  }, [shown]);
}

function Tile({
  caption,
  grow,
  children,
}: {
  caption: string;
  grow?: boolean;
  children: ReactNode;
}) {
  return (
    <div
      className={`glass !rounded-[14px] p-3 ${grow ? 'min-w-0 flex-1 max-wide:flex-auto' : 'min-w-[96px] flex-none'}`}
    >
      <div className="text-[10px] font-semibold uppercase tracking-wider text-text-tertiary">
        {caption}
      </div>
      <div className="truncate text-[14px] font-bold">{children}</div>
    </div>
  );
}

function SwitchRow(props: {
  icon: ReactNode;
  title: string;
  subtitle: string;
  on: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <div className="flex items-center gap-3 px-3 py-3">
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-[10px] bg-white/[0.05] text-text-secondary">
        {props.icon}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block text-[14px] font-semibold">{props.title}</span>
        <span className="block text-[11px] text-text-tertiary">{props.subtitle}</span>
      </span>
      <Switch on={props.on} label={props.title} onChange={props.onChange} />
    </div>
  );
}

export function HomePage() {
  const navigate = useNavigate();
  const phase = useVpnStore((s) => s.phase);
  const startedAt = useVpnStore((s) => s.startedAt);
  const current = useVpnStore((s) => s.currentServer);
  const autoconnect = useVpnStore((s) => s.autoconnect);
  const killswitch = useVpnStore((s) => s.killswitch);
  const recovering = useVpnStore((s) => s.reconnectAttempt > 0);
  const summary = useSubscriptionStore((s) => s.subscription);
  const subscriptionUrl = useSubscriptionStore((s) => s.subscriptionUrl);
  const serviceError = useSubscriptionStore((s) => s.serviceError);
  const retry = useContext(ListRefresh);
  // The current server's entry in the list carries the latest ping.
  const ping = useServersStore((s) =>
    current ? (s.list.find((e) => e.id === current.id)?.pingMs ?? current.pingMs) : undefined,
  );
  const [pickerOpen, setPickerOpen] = useState(false);
  const closePicker = useCallback(() => setPickerOpen(false), []);
  const connected = phase === 'connected';
  const connecting = phase === 'connecting';
  // The latency figures are for the eye: no probe runs while the page is hidden (the window in
  // the tray).
  const visible = usePageVisible();
  useErrorToasts();
  useLatencyRefresh(visible);

  const power = () => {
    // Only a connect needs the subscription: a tunnel, or the attempts to get it back, may
    // always be stopped.
    if (!connected && !connecting && !recovering && !canConnect(summary, subscriptionUrl)) {
      useUiStore.getState().pushToast('info', CONNECT_UNAVAILABLE);
      navigate('/shop');
      return;
    }
    void useVpnStore.getState().toggle();
  };

  const setAutoconnect = async (on: boolean) => {
    await useVpnStore.getState().setAutoconnect(on);
    if (on && !useVpnStore.getState().currentServer) {
      const fastest = useServersStore.getState().fastest();
      if (fastest) useVpnStore.getState().chooseServer(fastest);
    }
  };

  const [autoconnectOn, changeAutoconnect] = useStoredSwitch(autoconnect, setAutoconnect);
  const [killswitchOn, changeKillswitch] = useStoredSwitch(killswitch, (v) =>
    useVpnStore.getState().setKillswitch(v),
  );

  const card = subscriptionCard(summary, subscriptionUrl, serviceError);
  const openCard = () => {
    if (card.target !== 'retry') navigate(card.target);
    else void retry?.();
  };
  const serverName = displayServerName(current);

  return (
    <div className="grid grid-cols-[380px_minmax(0,1fr)] items-start gap-[22px] px-[30px] py-[26px] max-wide:grid-cols-2 max-wide:gap-4 max-wide:px-5 max-wide:py-5">
      <div className="flex flex-col gap-4">
        <div className="glass-strong flex flex-col items-center p-7">
          <div className="my-6">
            <TrafficOrb phase={phase} onClick={power} />
          </div>
          <div className="text-[24px] font-extrabold" data-testid="orb-title">
            {connecting ? 'Подключение…' : connected ? 'Вы защищены' : 'Подключиться'}
          </div>
          {connected && <ConnectedTime startedAt={startedAt} />}
          {!connected && !connecting && (
            <div className="text-[13px] text-text-tertiary">Нажмите, чтобы включить VPN</div>
          )}
        </div>
        <TunnelAnimation phase={phase} country={current?.country} />
        <button
          type="button"
          className="glass flex w-full items-center gap-3 p-[14px] text-left"
          onClick={() => setPickerOpen(true)}
          data-testid="server-button"
        >
          <span className="flag-lg">
            <CountryFlag code={current?.country} size={22} />
          </span>
          <span className="min-w-0 flex-1">
            <span className="eyebrow block">Быстрый сервер</span>
            {/* The compact layout's column is too narrow for most names on one line. */}
            <span
              className="block truncate text-[15px] font-bold max-wide:line-clamp-2 max-wide:whitespace-normal"
              data-testid="server-name"
            >
              {serverName}
            </span>
          </span>
          {typeof ping === 'number' && (
            <span className="mono text-[13px] font-bold" style={{ color: pingColor(ping) }}>
              {ping}ms
            </span>
          )}
          <ChevronRight size={16} className="text-text-tertiary" aria-hidden />
        </button>
      </div>

      <div className="flex flex-col gap-[14px]">
        <div className="glass-strong p-5" data-testid="status-card">
          <div className="mb-3 flex flex-wrap items-center gap-2">
            <span className="eyebrow flex-auto">Состояние</span>
            <span className="ml-auto flex items-center gap-2">
              {connected && typeof ping === 'number' && (
                <span
                  className="chip"
                  style={{ color: connectionQuality(ping).color }}
                  data-testid="quality"
                >
                  {connectionQuality(ping).label}
                </span>
              )}
              {connected ? (
                <span className="chip success gap-1">
                  <ShieldCheck size={12} aria-hidden />
                  Защищено
                </span>
              ) : (
                <span className="chip gap-1">
                  <Shield size={12} aria-hidden />
                  Не защищены
                </span>
              )}
            </span>
          </div>
          {/* In the compact layout a server name too long to sit beside the ping takes the row. */}
          <div className="flex gap-3 max-wide:flex-wrap">
            <Tile caption="Сервер" grow>
              <span data-testid="server-tile">{serverName}</span>
            </Tile>
            <Tile caption="Пинг">
              <span data-testid="ping-tile" style={{ color: pingColor(ping) }}>
                {typeof ping === 'number' ? `${ping} ms` : '—'}
              </span>
            </Tile>
          </div>
          <div className="mt-4 border-t border-hairline pt-3">
            <IpStatusLine />
          </div>
        </div>

        {connected && <TrafficCard />}

        <div className="glass !p-1">
          <SwitchRow
            icon={<RefreshCw size={16} aria-hidden />}
            title="Автоподключение"
            subtitle="Подключаться к быстрейшему серверу при запуске"
            on={autoconnectOn}
            onChange={changeAutoconnect}
          />
          <SwitchRow
            icon={<Lock size={16} aria-hidden />}
            title="Kill Switch"
            subtitle="Блокировать интернет при разрыве VPN"
            on={killswitchOn}
            onChange={changeKillswitch}
          />
        </div>

        <button
          type="button"
          className="glass flex items-center gap-3 p-4 text-left"
          onClick={openCard}
          data-testid="subscription-card"
        >
          <Crown size={20} className="flex-none text-accent" aria-hidden />
          <span className="min-w-0 flex-1">
            <span className="block text-[14px] font-bold">{card.title}</span>
            <span className="block truncate text-[12px] text-text-tertiary">{card.line}</span>
          </span>
          <ChevronRight size={16} className="text-text-tertiary" aria-hidden />
        </button>
      </div>
      {pickerOpen && (
        <Suspense fallback={null}>
          <ServerPicker onClose={closePicker} />
        </Suspense>
      )}
    </div>
  );
}
