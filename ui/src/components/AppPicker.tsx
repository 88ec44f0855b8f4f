// The overlay listing this computer's installed applications for split tunnelling. The list is
// asked for anew every time the overlay opens.
import { useEffect, useRef, useState } from 'react';
import { Check, Loader2, Plus, X } from 'lucide-react';
import { backend } from '../backend';
import { pickerRows, processNames, visibleRows, type PickerRow } from '../lib/split';
import { loadAppIcon, useSplitStore } from '../stores/split';
import { AppIcon } from './AppIcon';
import { Overlay } from './Overlay';
import { SearchField } from './ServerList';

type Listing = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; rows: PickerRow[] };

export function AppPicker({ onClose }: { onClose: () => void }) {
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [query, setQuery] = useState('');
  // Lower-cased ids added from this overlay since it opened.
  const [added, setAdded] = useState<Set<string>>(() => new Set());
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const processes = useSplitStore((s) =>
    s.apps.flatMap((a) => processNames(a).map((p) => p.toLowerCase())).join('\n'),
  );
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let alive = true;
    backend
      .listInstalledApps()
      .then((list) => pickerRows(list))
      .then(
        (rows) => alive && setListing({ state: 'ready', rows }),
        () => alive && setListing({ state: 'failed' }),
      );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => searchRef.current?.focus(), []);

  const inStore = new Set(processes.split('\n'));
  const isAdded = (r: PickerRow) =>
    inStore.has(r.id.toLowerCase()) || added.has(r.id.toLowerCase());

  const add = async (r: PickerRow) => {
    setAdded((prev) => new Set(prev).add(r.id.toLowerCase()));
    const icon = await loadAppIcon(r);
    await useSplitStore.getState().addApp(r.name, r.id, icon);
  };

  const rows = listing.state === 'ready' ? visibleRows(listing.rows, query) : [];
  const counter =
    listing.state === 'loading'
      ? 'Загрузка…'
      : `${listing.state === 'ready' ? listing.rows.length : 0} найдено`;

  let body;
  if (listing.state === 'loading') {
    body = (
      <div className="flex flex-col items-center gap-2 py-10 text-[13px] text-text-secondary">
        <Loader2 size={22} className="animate-spin" aria-hidden />
        Загрузка приложений…
      </div>
    );
  } else if (listing.state === 'failed') {
    body = (
      <div className="py-10 text-center text-[13px] text-danger">
        Не удалось получить список приложений
      </div>
    );
  } else if (rows.length === 0) {
    body = (
      <div className="py-10 text-center text-[13px] text-text-secondary">Ничего не найдено</div>
    );
  } else {
    body = rows.map((r, i) => (
      <div
        key={`${r.id}\n${r.path}\n${i}`}
        className="flex items-center gap-3 rounded-[12px] px-2 py-2"
        data-testid="picker-row"
      >
        <AppIcon app={r} root={scroller} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-[14px] font-semibold">{r.name}</div>
          <div className="mono truncate text-[11px] text-text-tertiary">{r.id}</div>
        </div>
        {isAdded(r) ? (
          <span className="flex flex-none items-center text-[12px] font-semibold text-accent">
            <Check size={14} aria-hidden />
            {' Добавлено'}
          </span>
        ) : (
          <button
            type="button"
            className="btn-ghost flex-none !px-3 !py-1.5 text-[12px]"
            onClick={() => void add(r)}
          >
            <Plus size={14} aria-hidden />
            {' Добавить'}
          </button>
        )}
      </div>
    ));
  }

  return (
    <Overlay
      label="Установленные приложения"
      onClose={onClose}
      width="w-[480px]"
      backdropTestId="app-picker-backdrop"
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-[18px] font-bold">Установленные приложения</div>
          <div className="text-[12px] text-text-tertiary" data-testid="picker-count">
            {counter}
          </div>
        </div>
        <button
          type="button"
          aria-label="Закрыть"
          onClick={onClose}
          className="btn-ghost !px-2 !py-2"
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <SearchField
        value={query}
        onChange={setQuery}
        clearable
        placeholder="Поиск приложения"
        inputRef={searchRef}
      />
      <div ref={setScroller} className="min-h-0 flex-1 overflow-y-auto" data-testid="picker-list">
        {body}
      </div>
    </Overlay>
  );
}
