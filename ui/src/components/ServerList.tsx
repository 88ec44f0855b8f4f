// The server choice shared by the picker overlay and the servers page: refresh and ping
// buttons, search, the fastest-server row and the country groups.
import {
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type RefObject,
} from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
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
import { fastestOf, visibleGroups } from '../lib/server-views';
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
  const fastest = fastestOf(useServersStore((s) => s.list));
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

// The groups a screen shows for its search (and, given them, only the favourites), with their
// expansions and the box that scrolls them; `setScroller` is that box's ref.
export function useGroupList(search: string, onlyFavorites: string[] | null) {
  const list = useServersStore((s) => s.list);
  const { expanded, toggle } = useExpanded();
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const groups = useMemo(
    () => visibleGroups(list, search, onlyFavorites),
    [list, search, onlyFavorites],
  );
  return { list, setScroller, listProps: { groups, expanded, onToggleGroup: toggle, scroller } };
}

function useExpanded() {
  const current = useVpnStore((s) => s.currentServer);
  const [expanded, setExpanded] = useState<Set<string>>(
    () => new Set(current?.country ? [current.country.toUpperCase()] : []),
  );
  const toggle = useCallback(
    (code: string) =>
      setExpanded((prev) => {
        const next = new Set(prev);
        if (next.has(code)) next.delete(code);
        else next.add(code);
        return next;
      }),
    [],
  );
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
  // The element that scrolls the list (once it is attached); only the groups and rows in its
  // view are drawn.
  scroller: HTMLElement | null;
}

// Heights the virtual lists reckon with before they have measured: a group's header row, the
// gap between groups, and a server row (fixed, so a group's box knows its height at once).
const HEADER_H = 62;
const GROUP_GAP = 4;
const ROW_H = 36;
// An opened group shows its servers in a box that scrolls inside this height; in a short view
// the box leaves room for its own header.
const BOX_MAX_H = 640;

const boxHeight = (rows: number, viewport: number) =>
  Math.min(rows * ROW_H, BOX_MAX_H, Math.max(4 * ROW_H, viewport - HEADER_H));

// A virtual list's range, plus the item holding the focus: it stays drawn while scrolled away,
// so the keyboard does not lose its place.
function keepingFocused(focused: RefObject<number | null>) {
  return (range: Range) => {
    const shown = defaultRangeExtractor(range);
    const f = focused.current;
    if (f === null || f >= range.count || shown.includes(f)) return shown;
    return [...shown, f].sort((a, b) => a - b);
  };
}

// Which item of a virtual list holds the focus, from focus events bubbling out of its items.
function useFocusedItem() {
  const focused = useRef<number | null>(null);
  const onFocus = (e: FocusEvent) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>('[data-index]');
    focused.current = item ? Number(item.dataset.index) : null;
  };
  const onBlur = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focused.current = null;
  };
  return { focused, onFocus, onBlur };
}

export function GroupList(props: GroupListProps) {
  const { groups } = props;
  const loading = useServersStore((s) => s.loading);
  // An empty list after failed downloads: the spinner through the pauses between tries, the
  // failure with a retry once the screen has stopped trying by itself.
  const failedTries = useFailedTries();
  const empty = useServersStore((s) => s.list.length === 0);
  const error = useServersStore((s) => s.error);
  const pausing = empty && failedTries > 0 && failedTries < AUTO_DOWNLOAD_TRIES;
  const failure = empty && failedTries >= AUTO_DOWNLOAD_TRIES && !loading ? error : null;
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
  return <VirtualGroups {...props} />;
}

function VirtualGroups({ groups, expanded, onToggleGroup, onChoose, scroller }: GroupListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // Where the list starts inside what scrolls (a title and a search field may come first).
  const [margin, setMargin] = useState(0);
  const { focused, onFocus, onBlur } = useFocusedItem();
  const [viewport, setViewport] = useState(BOX_MAX_H + HEADER_H);
  const virtual = useVirtualizer({
    count: groups.length,
    getScrollElement: () => scroller,
    estimateSize: (i) =>
      HEADER_H + (expanded.has(groups[i].code) ? boxHeight(groups[i].servers.length, viewport) : 0),
    getItemKey: (i) => groups[i].code,
    gap: GROUP_GAP,
    overscan: 2,
    scrollMargin: margin,
    rangeExtractor: keepingFocused(focused),
  });
  const seen = virtual.scrollRect?.height;
  // What comes before the list (the fastest server's row) can change with the groups.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !scroller) return;
    const top =
      list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    setMargin((m) => (Math.abs(m - top) < 0.5 ? m : top));
  }, [scroller, groups]);
  useLayoutEffect(() => {
    if (seen) setViewport(seen);
  }, [seen]);
  const current = useVpnStore((s) => s.currentServer);
  const favorites = useServersStore((s) => s.favorites);
  const items = virtual.getVirtualItems();
  return (
    <div
      ref={listRef}
      data-testid="groups"
      className="relative w-full flex-none"
      style={{ height: virtual.getTotalSize() }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {items.map((item) => {
        const g = groups[item.index];
        return (
          <div
            key={item.key}
            ref={virtual.measureElement}
            data-index={item.index}
            className="absolute left-0 top-0 w-full"
            style={{ transform: `translateY(${item.start - margin}px)` }}
          >
            <GroupBlock
              group={g}
              open={expanded.has(g.code)}
              holdsCurrent={holdsServer(g, current)}
              currentId={current?.id ?? null}
              favorites={favorites}
              boxH={boxHeight(g.servers.length, viewport)}
              onToggle={onToggleGroup}
              onChoose={onChoose}
            />
          </div>
        );
      })}
    </div>
  );
}

// Whether the group (as the search left it) holds the server; only the group of its country can,
// so the others are not searched through on every scroll.
const holdsServer = (g: CountryGroup, server: ServerEntry | null) =>
  !!server &&
  g.code === (server.country ? server.country.toUpperCase() : '??') &&
  g.servers.some((s) => s.id === server.id);

interface GroupBlockProps {
  group: CountryGroup;
  open: boolean;
  holdsCurrent: boolean;
  currentId: string | null;
  favorites: string[];
  boxH: number;
  onToggle: (code: string) => void;
  onChoose: (s: ServerEntry) => void;
}

const GroupBlock = memo(function GroupBlock({
  group: g,
  open,
  holdsCurrent,
  currentId,
  favorites,
  boxH,
  onToggle,
  onChoose,
}: GroupBlockProps) {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  return (
    <div data-testid="group" data-code={g.code}>
      <button
        type="button"
        className="row w-full text-left"
        aria-expanded={open}
        onClick={() => onToggle(g.code)}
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
          <span className="block text-[11px] text-text-tertiary">{g.servers.length} серверов</span>
        </span>
        {g.avgPing !== null && (
          <span className="mono text-[12px] font-semibold" style={{ color: pingColor(g.avgPing) }}>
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
        ref={setBox}
        className={`transition-[height] duration-300 ${open ? 'overflow-y-auto' : 'overflow-hidden'}`}
        style={{ height: open ? boxH : 0 }}
        aria-hidden={!open}
      >
        {open && (
          <ServerRows
            servers={g.servers}
            box={box}
            currentId={currentId}
            favorites={favorites}
            onChoose={onChoose}
          />
        )}
      </div>
    </div>
  );
});

// The keys that move the focus between the rows of a group, and where they take it.
function targetRow(key: string, at: number, count: number, page: number): number | null {
  switch (key) {
    case 'ArrowDown':
      return Math.min(count - 1, at + 1);
    case 'ArrowUp':
      return Math.max(0, at - 1);
    case 'PageDown':
      return Math.min(count - 1, at + page);
    case 'PageUp':
      return Math.max(0, at - page);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

function ServerRows({
  servers,
  box,
  currentId,
  favorites,
  onChoose,
}: {
  servers: ServerEntry[];
  box: HTMLDivElement | null;
  currentId: string | null;
  favorites: string[];
  onChoose: (s: ServerEntry) => void;
}) {
  const { focused, onFocus, onBlur } = useFocusedItem();
  const innerRef = useRef<HTMLDivElement>(null);
  const pending = useRef<number | null>(null);
  const rows = useVirtualizer({
    count: servers.length,
    getScrollElement: () => box,
    estimateSize: () => ROW_H,
    overscan: 3,
    rangeExtractor: keepingFocused(focused),
  });
  const rowAt = (i: number) =>
    innerRef.current?.querySelector<HTMLElement>(`[data-index="${i}"]`) ?? null;
  // A row the keyboard moved to that was not drawn yet takes the focus once it is.
  useEffect(() => {
    if (pending.current === null) return;
    const row = rowAt(pending.current);
    if (!row) return;
    pending.current = null;
    row.focus();
  });
  const moveFocus = (from: number, key: string) => {
    const page = Math.max(1, Math.floor((box?.clientHeight ?? ROW_H) / ROW_H) - 1);
    const to = targetRow(key, from, servers.length, page);
    if (to === null || to === from) return to !== null;
    const row = rowAt(to);
    if (row) row.focus();
    else {
      pending.current = to;
      rows.scrollToIndex(to, { align: to > from ? 'end' : 'start' });
    }
    return true;
  };
  // Rows keep their props across a scroll or a search: only rows new to the view render.
  const move = useRef(moveFocus);
  move.current = moveFocus;
  const onMove = useCallback(
    // Keys pressed before the last move's row was drawn go on from that row.
    (from: number, key: string) => move.current(pending.current ?? from, key),
    [],
  );
  const favSet = new Set(favorites);
  return (
    <div
      ref={innerRef}
      className="relative w-full"
      style={{ height: rows.getTotalSize() }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {rows.getVirtualItems().map((item) => {
        const s = servers[item.index];
        return (
          <ServerRow
            key={s.id}
            server={s}
            index={item.index}
            top={item.start}
            active={currentId === s.id}
            fav={favSet.has(s.id)}
            onChoose={onChoose}
            onMove={onMove}
          />
        );
      })}
    </div>
  );
}

interface ServerRowProps {
  server: ServerEntry;
  index: number;
  top: number;
  active: boolean;
  fav: boolean;
  onChoose: (s: ServerEntry) => void;
  // Moves the focus on from this row for a key; whether the key was one that moves it.
  onMove: (from: number, key: string) => boolean;
}

const ServerRow = memo(function ServerRow({
  server: s,
  index,
  top,
  active,
  fav,
  onChoose,
  onMove,
}: ServerRowProps) {
  return (
    <div
      data-index={index}
      role="button"
      tabIndex={0}
      data-testid="server-row"
      className={`row absolute left-0 right-0 top-0 ml-6 !py-2 ${active ? 'active' : ''}`}
      style={{ height: ROW_H, transform: `translateY(${top}px)` }}
      onClick={() => onChoose(s)}
      onKeyDown={(e) => {
        // Keys pressed on the star are the star's own activation.
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onChoose(s);
        } else if (onMove(index, e.key)) e.preventDefault();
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
      <span className="min-w-0 flex-1 truncate text-[13px] font-semibold">{listName(s)}</span>
      {active && <Check size={15} className="flex-none text-accent" aria-label="Текущий сервер" />}
      <PingText ms={s.pingMs} className="min-w-[42px] text-right text-[12px]" />
    </div>
  );
});

export { PingText };
