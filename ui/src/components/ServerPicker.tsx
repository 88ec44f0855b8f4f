import { useCallback, useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import type { ServerEntry } from '../lib/servers';
import { countsLine } from '../lib/screen-texts';
import { useServersStore } from '../stores/servers';
import { useVpnStore } from '../stores/vpn';
import { ChoiceTabs, type Choice } from './ChoiceTabs';
import { Overlay } from './Overlay';
import {
  FastestRow,
  GroupList,
  ListActions,
  SearchField,
  useDownloadWhenEmpty,
  useGroupList,
} from './ServerList';

const LIST_TABS: Choice<'all' | 'fav'>[] = [
  { id: 'all', label: 'Все' },
  { id: 'fav', label: 'Избранные' },
];

// The overlay for choosing a server from the home screen.
export function ServerPicker({ onClose }: { onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<'all' | 'fav'>('all');
  const favorites = useServersStore((s) => s.favorites);
  const { list, setScroller, listProps } = useGroupList(search, tab === 'fav' ? favorites : null);
  const searchRef = useRef<HTMLInputElement>(null);
  useDownloadWhenEmpty();

  useEffect(() => searchRef.current?.focus(), []);

  // The picker closes at once; the connection follows on its own.
  const choose = useCallback(
    (s: ServerEntry) => {
      void useVpnStore.getState().connect(s);
      onClose();
    },
    [onClose],
  );

  return (
    <Overlay
      label="Выбор сервера"
      onClose={onClose}
      width="w-[460px]"
      backdropTestId="picker-backdrop"
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-[18px] font-bold">Выбор сервера</div>
          <div className="text-[12px] text-text-tertiary" data-testid="counts">
            {countsLine(listProps.groups.length, list.length)}
          </div>
        </div>
        <ListActions />
        <button
          type="button"
          aria-label="Закрыть"
          onClick={onClose}
          className="btn-ghost !px-2 !py-2"
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <SearchField value={search} onChange={setSearch} clearable inputRef={searchRef} />
      <ChoiceTabs kind="toggle" choices={LIST_TABS} value={tab} onChoose={setTab} />
      <FastestRow onChoose={choose} />
      <div ref={setScroller} className="min-h-0 flex-1 overflow-y-auto">
        <GroupList {...listProps} onChoose={choose} />
      </div>
    </Overlay>
  );
}
