// The server choice shared by the picker overlay and the servers page: refresh and ping
// buttons, search, the fastest-server row and the country groups.
import { useContext, useEffect, useState, type RefObject } from 'react';
import {
  Activity,
  Check,
  ChevronRight,
  Loader2,
  RefreshCw,
  Search,
  Star,
  X,
  Zap,
} from 'lucide-react';
import { pingColor, type CountryGroup, type ServerEntry } from '../lib/servers';
import { listName } from '../lib/screen-texts';
import {
  AUTO_DOWNLOAD_TRIES,
  downloadKey,
  failuresFor,
  retryDelayMs,
  useServersStore,
} from '../stores/servers';
import { useDeviceStore } from '../stores/device';
import { useSubscriptionStore } from '../stores/subscription';
import { useVpnStore } from '../stores/vpn';
import { CountryFlag } from './CountryFlag';
import { ListRefresh } from './list-refresh';

const iconButton = 'btn-ghost !px-3 !py-2 text-[12px] disabled:cursor-default disabled:opacity-50';

export function ListActions() {
  const refreshAll = useContext(ListRefresh);
  const [refreshing, setRefreshing] = useState(false);
  const pinging = useServersStore((s) => s.pinging);
  const empty = useServersStore((s) => s.list.length === 0);
  const refresh = async () => {
    if (!refreshAll) return;
    setRefreshing(true);
    try {
      await refreshAll();
    } finally {
      setRefreshing(false);
    }
  };
  return (
    <div className="flex flex-none gap-2">
      <button
        type="button"
        className={iconButton}
        disabled={refreshing || !refreshAll}
        onClick={() => void refresh()}
      >
        {refreshing ? (
          <Loader2 size={14} className="animate-spin" aria-hidden />
        ) : (
          <RefreshCw size={14} aria-hidden />
        )}
        Обновить
      </button>
      <button
        type="button"
        className={iconButton}
        disabled={pinging || empty}
        onClick={() => void useServersStore.getState().pingAll()}
      >
        {pinging ? (
          <Loader2 size={14} className="animate-spin" aria-hidden />
        ) : (
          <Activity size={14} aria-hidden />
        )}
        Пинг
      </button>
    </div>
  );
}

export function SearchField({
  value,
  onChange,
  clearable,
  inputRef,
  placeholder = 'Поиск страны или города',
}: {
  value: string;
  onChange: (v: string) => void;
  clearable: boolean;
  inputRef?: RefObject<HTMLInputElement | null>;
  placeholder?: string;
}) {
  return (
    <label className="flex items-center gap-2 rounded-[12px] border border-hairline bg-white/[0.04] px-3 py-2">
      <Search size={15} className="flex-none text-text-tertiary" aria-hidden />
      <input
        ref={inputRef}
        type="search"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        className="min-w-0 flex-1 bg-transparent text-[13px] outline-none placeholder:text-text-tertiary"
      />
      {clearable && value !== '' && (
        <button
          type="button"
          aria-label="Очистить"
          onClick={() => onChange('')}
          className="text-text-tertiary hover:text-text-primary"
        >
          <X size={14} aria-hidden />
        </button>
      )}
    </label>
  );
}

const PingText = ({ ms, className = '' }: { ms?: number; className?: string }) => (
  <span className={`mono font-bold ${className}`} style={{ color: pingColor(ms) }}>
    {typeof ms === 'number' ? `${ms}ms` : '—'}
  </span>
);

export function FastestRow({ onChoose }: { onChoose: (s: ServerEntry) => void }) {
  const fastest = useServersStore((s) => s.fastest());
  if (!fastest) return null;
  return (
    <button
      type="button"
      data-testid="fastest-row"
      onClick={() => onChoose(fastest)}
      className="flex w-full items-center gap-3 rounded-[14px] border border-accent bg-accent-dim px-3 py-2.5 text-left"
    >
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-[10px] bg-accent-dim text-accent">
        <Zap size={16} aria-hidden />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block text-[14px] font-bold">Быстрый сервер</span>
        <span className="block text-[11px] text-text-tertiary">Авто — лучший пинг</span>
      </span>
      {typeof fastest.pingMs === 'number' && (
        <span className="mono text-[12px] font-bold text-accent">{fastest.pingMs}ms</span>
      )}
    </button>
  );
}

export function useExpanded() {
  const current = useVpnStore((s) => s.currentServer);
  const [expanded, setExpanded] = useState<Set<string>>(
    () => new Set(current?.country ? [current.country.toUpperCase()] : []),
  );
  const toggle = (code: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(code)) next.delete(code);
      else next.add(code);
      return next;
    });
  return { expanded, toggle };
}

// A server screen that opens on an empty list downloads it, once an address is known. A failing
// download is tried again after a growing pause, a few times for one address and session; then
// the screen shows the failure with a retry.
// Failed downloads in a row for the current address and session.
function useFailedTries(): number {
  const url = useSubscriptionStore((s) => s.subscriptionUrl);
  const token = useDeviceStore((s) => s.sessionToken);
  return useServersStore((s) => (url ? failuresFor(s, downloadKey(url, token)) : 0));
}

export function useDownloadWhenEmpty() {
  const empty = useServersStore((s) => s.list.length === 0);
  const loading = useServersStore((s) => s.loading);
  const url = useSubscriptionStore((s) => s.subscriptionUrl);
  const token = useDeviceStore((s) => s.sessionToken);
  const failed = useFailedTries();
  useEffect(() => {
    if (!url || !empty || loading || failed >= AUTO_DOWNLOAD_TRIES) return;
    const load = () => void useServersStore.getState().loadFromSubscription();
    if (failed === 0) {
      load();
      return;
    }
    const timer = setTimeout(load, retryDelayMs(failed));
    return () => clearTimeout(timer);
  }, [url, token, empty, loading, failed]);
}

function ListFailure({ error }: { error: string }) {
  return (
    <div className="flex flex-col items-center gap-3 py-8 text-center" data-testid="list-failure">
      <div className="max-w-[360px] text-[13px] text-text-secondary">{error}</div>
      <button
        type="button"
        className={iconButton}
        onClick={() => void useServersStore.getState().loadFromSubscription()}
      >
        <RefreshCw size={14} aria-hidden />
        Повторить
      </button>
    </div>
  );
}

export interface GroupListProps {
  groups: CountryGroup[];
  expanded: Set<string>;
  onToggleGroup: (code: string) => void;
  onChoose: (s: ServerEntry) => void;
}

export function GroupList({ groups, expanded, onToggleGroup, onChoose }: GroupListProps) {
  const loading = useServersStore((s) => s.loading);
  const favorites = useServersStore((s) => s.favorites);
  // An empty list after failed downloads: the spinner through the pauses between tries, the
  // failure with a retry once the screen has stopped trying by itself.
  const failedTries = useFailedTries();
  const empty = useServersStore((s) => s.list.length === 0);
  const error = useServersStore((s) => s.error);
  const pausing = empty && failedTries > 0 && failedTries < AUTO_DOWNLOAD_TRIES;
  const failure = empty && failedTries >= AUTO_DOWNLOAD_TRIES && !loading ? error : null;
  const current = useVpnStore((s) => s.currentServer);
  if (groups.length === 0) {
    if (failure) return <ListFailure error={failure} />;
    return loading || pausing ? (
      <div className="flex justify-center py-8" data-testid="list-spinner">
        <Loader2 size={22} className="animate-spin text-text-tertiary" aria-hidden />
      </div>
    ) : (
      <div className="py-8 text-center text-[13px] text-text-tertiary">Ничего не найдено</div>
    );
  }
  return (
    <div className="flex flex-col gap-1" data-testid="groups">
      {groups.map((g) => {
        const open = expanded.has(g.code);
        const holdsCurrent = !!current && g.servers.some((s) => s.id === current.id);
        return (
          <div key={g.code} data-testid="group" data-code={g.code}>
            <button
              type="button"
              className="row w-full text-left"
              aria-expanded={open}
              onClick={() => onToggleGroup(g.code)}
            >
              <span className="flag-lg">
                <CountryFlag code={g.code === '??' ? null : g.code} size={22} />
              </span>
              <span className="min-w-0 flex-1">
                <span className="flex items-center gap-2 text-[14px] font-bold">
                  <span className="truncate">{g.name}</span>
                  {holdsCurrent && (
                    <span
                      className="h-[7px] w-[7px] flex-none rounded-full bg-accent"
                      style={{ boxShadow: '0 0 8px var(--accent-glow)' }}
                    />
                  )}
                </span>
                <span className="block text-[11px] text-text-tertiary">
                  {g.servers.length} серверов
                </span>
              </span>
              {g.avgPing !== null && (
                <span
                  className="mono text-[12px] font-semibold"
                  style={{ color: pingColor(g.avgPing) }}
                >
                  ~{g.avgPing}ms
                </span>
              )}
              <ChevronRight
                size={16}
                className="flex-none text-text-tertiary transition-transform"
                style={{ transform: open ? 'rotate(90deg)' : undefined }}
                aria-hidden
              />
            </button>
            <div
              className="overflow-hidden transition-[max-height] duration-300"
              style={{ maxHeight: open ? 640 : 0 }}
              aria-hidden={!open}
            >
              {open &&
                g.servers.map((s) => {
                  const active = current?.id === s.id;
                  const fav = favorites.includes(s.id);
                  return (
                    <div
                      key={s.id}
                      role="button"
                      tabIndex={0}
                      data-testid="server-row"
                      className={`row ml-6 !py-2 ${active ? 'active' : ''}`}
                      onClick={() => onChoose(s)}
                      onKeyDown={(e) => {
                        // Keys pressed on the star are the star's own activation.
                        if (e.target !== e.currentTarget) return;
                        if (e.key === 'Enter' || e.key === ' ') {
                          e.preventDefault();
                          onChoose(s);
                        }
                      }}
                    >
                      <button
                        type="button"
                        aria-label={fav ? 'Убрать из избранного' : 'В избранное'}
                        aria-pressed={fav}
                        onClick={(e) => {
                          e.stopPropagation();
                          void useServersStore.getState().toggleFavorite(s.id);
                        }}
                        className="flex-none"
                      >
                        <Star
                          size={15}
                          className={fav ? 'text-accent' : 'text-text-tertiary'}
                          fill={fav ? 'currentColor' : 'none'}
                          aria-hidden
                        />
                      </button>
                      <span className="min-w-0 flex-1 truncate text-[13px] font-semibold">
                        {listName(s)}
                      </span>
                      {active && (
                        <Check
                          size={15}
                          className="flex-none text-accent"
                          aria-label="Текущий сервер"
                        />
                      )}
                      <PingText ms={s.pingMs} className="min-w-[42px] text-right text-[12px]" />
                    </div>
                  );
                })}
            </div>
          </div>
        );
      })}
    </div>
  );
}

export { PingText };
