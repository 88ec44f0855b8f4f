import { useEffect, useRef, useState } from 'react';
import { m } from 'framer-motion';
import { X } from 'lucide-react';
import type { ServerEntry } from '../lib/servers';
import { countsLine, visibleGroups } from '../pages/screen-texts';
import { useServersStore } from '../stores/servers';
import { useVpnStore } from '../stores/vpn';
import { FastestRow, GroupList, ListActions, SearchField, useDownloadWhenEmpty, useExpanded } from './ServerList';

// The overlay for choosing a server from the home screen.
export function ServerPicker({ onClose }: { onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<'all' | 'fav'>('all');
  const list = useServersStore((s) => s.list);
  const favorites = useServersStore((s) => s.favorites);
  const { expanded, toggle } = useExpanded();
  const searchRef = useRef<HTMLInputElement>(null);
  useDownloadWhenEmpty();

  useEffect(() => {
    searchRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const groups = visibleGroups(list, search, tab === 'fav' ? favorites : null);
  // The picker closes at once; the connection follows on its own.
  const choose = (s: ServerEntry) => {
    void useVpnStore.getState().connect(s);
    onClose();
  };

  return (
    <m.div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60"
      style={{ backdropFilter: 'blur(8px)' }}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.18 }}
      onClick={onClose}
      data-testid="picker-backdrop"
    >
      <m.div
        role="dialog"
        aria-label="Выбор сервера"
        className="glass-strong flex max-h-[80%] w-[460px] flex-col gap-3 !rounded-[20px] p-5"
        initial={{ opacity: 0, y: 16 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.18 }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-start gap-3">
          <div className="min-w-0 flex-1">
            <div className="text-[18px] font-bold">Выбор сервера</div>
            <div className="text-[12px] text-text-tertiary" data-testid="counts">
              {countsLine(groups.length, list.length)}
            </div>
          </div>
          <ListActions />
          <button type="button" aria-label="Закрыть" onClick={onClose} className="btn-ghost !px-2 !py-2">
            <X size={14} aria-hidden />
          </button>
        </div>
        <SearchField value={search} onChange={setSearch} clearable inputRef={searchRef} />
        <div className="tabs">
          <button type="button" className={tab === 'all' ? 'active' : ''} onClick={() => setTab('all')}>
            Все
          </button>
          <button type="button" className={tab === 'fav' ? 'active' : ''} onClick={() => setTab('fav')}>
            Избранные
          </button>
        </div>
        <FastestRow onChoose={choose} />
        <div className="min-h-0 flex-1 overflow-y-auto">
          <GroupList groups={groups} expanded={expanded} onToggleGroup={toggle} onChoose={choose} />
        </div>
      </m.div>
    </m.div>
  );
}
