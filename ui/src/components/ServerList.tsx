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
import { flushSync } from 'react-dom';
import {
  defaultRangeExtractor,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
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

// The parts above the list are drawn apart from it: a group opening (and, but for the search
// field, a keystroke) draws the list again, not them.
export const ListActions = memo(function ListActions() {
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
});

export const SearchField = memo(function SearchField({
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
});

const PingText = ({ ms, className = '' }: { ms?: number; className?: string }) => (
  <span className={`mono font-bold ${className}`} style={{ color: pingColor(ms) }}>
    {typeof ms === 'number' ? `${ms}ms` : '—'}
  </span>
);

export const FastestRow = memo(function FastestRow({
  onChoose,
}: {
  onChoose: (s: ServerEntry) => void;
}) {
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
});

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

// A group's size for the list: as the resize observer reports it once the group is laid out,
// until then as last seen or reckoned. Asking the page instead, as a group is drawn, would lay
// the page out once for each group a keystroke or a scroll brings in.
function observedSize(
  el: Element,
  entry: ResizeObserverEntry | undefined,
  v: Virtualizer<HTMLElement, Element>,
) {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  const i = v.indexFromElement(el);
  return v.itemSizeCache.get(v.options.getItemKey(i)) ?? v.options.estimateSize(i);
}

// Where the list starts inside what scrolls: a title, the search field and the fastest server's
// row may come first. Those change with the list (the fastest row) and the width of the view
// (the title's row wraps), never with a search; so it is measured then, not on each keystroke.
function useListStart(listRef: RefObject<HTMLDivElement | null>, scroller: HTMLElement | null) {
  const [margin, setMargin] = useState(0);
  const list = useServersStore((s) => s.list);
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || !scroller) return;
    const measure = () => {
      const top =
        el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      setMargin((m) => (Math.abs(m - top) < 0.5 ? m : top));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const resized = new ResizeObserver(measure);
    resized.observe(scroller);
    return () => resized.disconnect();
  }, [listRef, scroller, list]);
  return margin;
}

// The rows' favourite star is the icon set's star, taken once from a drawn one as a picture
// (outlined, and filled for a favourite) that each row's button paints in its text colour (see
// .fav-star): a row lays out one box for it instead of an inline picture of its own.
let starPictures: Record<string, string> | null = null;

// Draws the stars to take the pictures from, the first time a list is drawn, and gives the
// pictures to the list before its rows are shown.
function useStarPictures(listRef: RefObject<HTMLDivElement | null>) {
  const drawnRef = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const drawn = drawnRef.current;
    if (!starPictures && drawn) {
      const [outline, filled] = [...drawn.children].map(
        (svg) => `url("data:image/svg+xml,${encodeURIComponent(svg.outerHTML)}")`,
      );
      starPictures = { '--fav-star': outline, '--fav-star-filled': filled };
    }
    for (const [name, url] of Object.entries(starPictures ?? {}))
      listRef.current?.style.setProperty(name, url);
  }, [listRef]);
  const drawn = starPictures ? null : (
    <span hidden ref={drawnRef}>
      <Star size={15} stroke="#000" />
      <Star size={15} stroke="#000" fill="#000" />
    </span>
  );
  return { pictures: starPictures, drawn };
}

// How far down the page's view of the list is, in steps of VIEW_STEP: followed as the page
// scrolls, each new step drawn before the frame that shows it.
const VIEW_STEP = 4 * ROW_H;

function useViewStep(scroller: HTMLElement | null) {
  const [step, setStep] = useState(0);
  useLayoutEffect(() => {
    if (!scroller) return;
    let shown = -1;
    const follow = (sync: boolean) => {
      const next = Math.floor(scroller.scrollTop / VIEW_STEP);
      if (next === shown) return;
      shown = next;
      if (sync) flushSync(() => setStep(next));
      else setStep(next);
    };
    follow(false);
    const onScroll = () => follow(true);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => scroller.removeEventListener('scroll', onScroll);
  }, [scroller]);
  return step;
}

// The part of a group's box the page shows, from the box's top edge as it stands (the box scrolls
// its rows under it): the page's view over the step it is in. A box out of the view gets an
// empty part at the edge nearer to the view.
function partInView(boxTop: number, boxH: number, step: number, viewport: number) {
  const from = step * VIEW_STEP - boxTop;
  const to = (step + 1) * VIEW_STEP + viewport - boxTop;
  if (to <= 0) return [0, 0];
  if (from >= boxH) return [boxH, boxH];
  return [Math.max(0, from), Math.min(boxH, to)];
}

function VirtualGroups({ groups, expanded, onToggleGroup, onChoose, scroller }: GroupListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // (The star pictures are given to the list before anything below reads the page's layout.)
  const stars = useStarPictures(listRef);
  const margin = useListStart(listRef, scroller);
  const step = useViewStep(scroller);
  const { focused, onFocus, onBlur } = useFocusedItem();
  const [viewport, setViewport] = useState(BOX_MAX_H + HEADER_H);
  // A closed group is its header alone: the smallest size seen of one is the header's height,
  // which groups not measured yet are reckoned with (a closing one is seen larger on its way).
  const headerSeen = useRef<number | null>(null);
  const headerH = headerSeen.current ?? HEADER_H;
  const virtual = useVirtualizer({
    count: groups.length,
    getScrollElement: () => scroller,
    estimateSize: (i) =>
      (headerSeen.current ?? HEADER_H) +
      (expanded.has(groups[i].code) ? boxHeight(groups[i].servers.length, viewport) : 0),
    measureElement: (el, entry, v) => {
      const size = observedSize(el, entry, v);
      const g = groups[v.indexFromElement(el)];
      if (entry && g && !expanded.has(g.code))
        headerSeen.current = Math.min(headerSeen.current ?? size, size);
      return size;
    },
    getItemKey: (i) => groups[i].code,
    gap: GROUP_GAP,
    // Beyond the view, the next group either way: the keyboard's Tab finds its header. An open
    // group out of the view draws only a few of its rows (see partInView).
    overscan: 1,
    scrollMargin: margin,
    rangeExtractor: keepingFocused(focused),
  });
  const seen = virtual.scrollRect?.height;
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
      style={{ ...stars.pictures, height: virtual.getTotalSize() }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {stars.drawn}
      {items.map((item) => {
        const g = groups[item.index];
        const open = expanded.has(g.code);
        const boxH = boxHeight(g.servers.length, viewport);
        const [shownFrom, shownTo] = open
          ? partInView(item.start + headerH, boxH, step, viewport)
          : [0, 0];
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
              open={open}
              holdsCurrent={holdsServer(g, current)}
              currentId={current?.id ?? null}
              favorites={favorites}
              boxH={boxH}
              shownFrom={shownFrom}
              shownTo={shownTo}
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
  // The part of the box the page shows, from its top edge.
  shownFrom: number;
  shownTo: number;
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
  shownFrom,
  shownTo,
  onToggle,
  onChoose,
}: GroupBlockProps) {
  // Whether the group was open when last drawn: a box that opens now grows from nothing.
  const shownOpen = useRef(open);
  useEffect(() => {
    shownOpen.current = open;
  }, [open]);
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
        className={`transition-[height] duration-300 ${open ? 'overflow-y-auto' : 'overflow-hidden'}`}
        style={{ height: open ? boxH : 0 }}
        aria-hidden={!open}
      >
        {open && (
          <ServerRows
            servers={g.servers}
            boxH={boxH}
            shownFrom={shownFrom}
            shownTo={shownTo}
            opening={!shownOpen.current}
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

// Rows drawn past either edge of a group's view, ready for its scrolling.
const ROWS_OVERSCAN = 3;

// The rows of an opened group, drawn where its box shows them. Every row is ROW_H high, so which
// ones the box shows follows from its height and its scroll offset, and neither is asked of the
// page while the rows are drawn (that would lay the page out again in the middle of a keystroke
// or an opening): the offset comes with the box's scroll events, the height is the one the box
// is given. A box that opens grows from nothing; its rows follow it as the resize observer
// reports it growing, until it is open in full.
function ServerRows({
  servers,
  boxH,
  shownFrom,
  shownTo,
  opening,
  currentId,
  favorites,
  onChoose,
}: {
  servers: ServerEntry[];
  boxH: number;
  shownFrom: number;
  shownTo: number;
  // Whether the box opens now, rather than being drawn open from the start.
  opening: boolean;
  currentId: string | null;
  favorites: string[];
  onChoose: (s: ServerEntry) => void;
}) {
  const { focused, onFocus, onBlur } = useFocusedItem();
  const innerRef = useRef<HTMLDivElement>(null);
  // (Where no resize observer follows the box, it is taken as open in full at once.)
  const follows = opening && typeof ResizeObserver !== 'undefined';
  const [seenH, setSeenH] = useState(follows ? 0 : boxH);
  const [grown, setGrown] = useState(!follows);
  // The first row in the box's view.
  const [top, setTop] = useState(0);
  const shownTop = useRef(0);
  // A row the keyboard moved to, drawn wherever it is until it has the focus.
  const asked = useRef<number | null>(null);
  const wantedH = useRef(boxH);
  wantedH.current = boxH;
  const showFrom = (row: number) => {
    if (row === shownTop.current) return;
    shownTop.current = row;
    // Drawn before the frame that shows the box scrolled there.
    flushSync(() => setTop(row));
  };
  useLayoutEffect(() => {
    const box = innerRef.current?.parentElement;
    if (!box) return;
    const onScroll = () => showFrom(Math.floor(box.scrollTop / ROW_H));
    box.addEventListener('scroll', onScroll, { passive: true });
    if (typeof ResizeObserver === 'undefined')
      return () => box.removeEventListener('scroll', onScroll);
    const resized = new ResizeObserver(([entry]) => {
      const h = Math.round(entry.contentRect.height);
      setSeenH(h);
      if (h >= wantedH.current - 1) setGrown(true);
    });
    resized.observe(box);
    return () => {
      box.removeEventListener('scroll', onScroll);
      resized.disconnect();
    };
  }, []);
  // Once open, a box that changes its height (a search, a wider view) shows rows for the larger
  // of what it had and what it will have while it moves between them.
  const viewH = grown ? Math.max(seenH, boxH) : seenH;
  const count = servers.length;
  // Of what the box shows, the part in the page's view.
  const to = Math.min(viewH, shownTo);
  const from = Math.min(shownFrom, to);
  // A box that opens shows less than a row in its first frames: it starts with its first row,
  // and the rest follow it as it grows.
  const first = Math.max(0, top + Math.floor(from / ROW_H) - ROWS_OVERSCAN);
  const last = Math.min(count - 1, viewH === 0 ? top : top + Math.ceil(to / ROW_H) + ROWS_OVERSCAN);
  // And, wherever they are, the row with the focus and the one the keyboard moves to.
  const extra = [...new Set([focused.current, asked.current])]
    .filter((i): i is number => i !== null && i < count && (i < first || i > last))
    .sort((a, b) => a - b);
  const drawn = [
    ...extra.filter((i) => i < first),
    ...Array.from({ length: Math.max(0, last - first + 1) }, (_, k) => first + k),
    ...extra.filter((i) => i > last),
  ];

  const rowAt = (i: number) =>
    innerRef.current?.querySelector<HTMLElement>(`[data-index="${i}"]`) ?? null;
  const moveFocus = (from: number, key: string) => {
    const box = innerRef.current?.parentElement;
    const view = box?.clientHeight ?? ROW_H;
    const page = Math.max(1, Math.floor(view / ROW_H) - 1);
    const to = targetRow(key, from, count, page);
    if (to === null || to === from) return to !== null;
    let row = rowAt(to);
    if (!row && box) {
      // Not drawn yet: the box is scrolled to show it at the edge it moves towards.
      box.scrollTop = to > from ? (to + 1) * ROW_H - view : to * ROW_H;
      asked.current = to;
      showFrom(Math.floor(box.scrollTop / ROW_H));
      row = rowAt(to);
    }
    row?.focus();
    asked.current = null;
    return true;
  };
  // Rows keep their props across a scroll or a search: only rows new to the view render.
  const move = useRef(moveFocus);
  move.current = moveFocus;
  const onMove = useCallback((from: number, key: string) => move.current(from, key), []);
  const favSet = new Set(favorites);
  return (
    <div
      ref={innerRef}
      className="relative w-full"
      style={{ height: count * ROW_H }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {drawn.map((i) => {
        const s = servers[i];
        return (
          <ServerRow
            key={s.id}
            server={s}
            index={i}
            top={i * ROW_H}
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
        className={`fav-star flex-none ${fav ? 'text-accent' : 'text-text-tertiary'}`}
      />
      <span className="min-w-0 flex-1 truncate text-[13px] font-semibold">{listName(s)}</span>
      {active && <Check size={15} className="flex-none text-accent" aria-label="Текущий сервер" />}
      <PingText ms={s.pingMs} className="min-w-[42px] text-right text-[12px]" />
    </div>
  );
});

export { PingText };
