import { memo, useState } from 'react';
import { CountryFlag } from '../components/CountryFlag';
import {
  FastestRow,
  GroupList,
  ListActions,
  PingText,
  SearchField,
  useDownloadWhenEmpty,
  useGroupList,
} from '../components/ServerList';
import { countryName } from '../lib/countries';
import type { ServerEntry } from '../lib/servers';
import { useServersStore } from '../stores/servers';
import { useVpnStore } from '../stores/vpn';
import { listName, NO_SERVER, protocolText } from '../lib/screen-texts';
import { entryOf } from '../lib/server-views';

// Drawn apart from the list: a keystroke in the search does not draw it again.
const ActiveServer = memo(function ActiveServer() {
  const current = useVpnStore((s) => s.currentServer);
  const ping = useServersStore((s) =>
    current ? (entryOf(s.list, current.id)?.pingMs ?? current.pingMs) : undefined,
  );
  if (!current) return <div className="glass p-4 text-[13px] text-text-secondary">{NO_SERVER}</div>;
  return (
    <div className="glass-strong p-4" data-testid="active-server">
      <div className="flex items-center gap-3">
        <span className="flex h-11 w-11 flex-none items-center justify-center rounded-[12px] bg-white/[0.05]">
          <CountryFlag code={current.country} size={26} />
        </span>
        <div className="min-w-0 [overflow-wrap:anywhere]">
          <div className="text-[15px] font-bold" data-testid="active-country">
            {countryName(current.country ?? null)}
          </div>
          <div className="text-[12px] text-text-secondary">{listName(current)}</div>
        </div>
      </div>
      <div className="mt-3 flex flex-wrap gap-3">
        <div className="glass min-w-fit flex-[1_1_100px] !rounded-[14px] p-3">
          <div className="text-[10px] font-semibold uppercase tracking-wider text-text-tertiary">
            Пинг
          </div>
          <PingText ms={ping} className="text-[18px]" />
        </div>
        <div className="glass min-w-fit flex-[1_1_100px] !rounded-[14px] p-3">
          <div className="text-[10px] font-semibold uppercase tracking-wider text-text-tertiary">
            Протокол
          </div>
          <div className="mono text-[18px] font-bold" data-testid="protocol">
            {protocolText(current)}
          </div>
        </div>
      </div>
    </div>
  );
});

// Choosing on the full page connects and stays.
const choose = (s: ServerEntry) => void useVpnStore.getState().connect(s);

export function ServersPage() {
  const [search, setSearch] = useState('');
  const { setScroller, listProps } = useGroupList(search, null);
  useDownloadWhenEmpty();
  return (
    <div className="flex h-full min-h-0">
      <div
        ref={setScroller}
        className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-6 max-wide:p-5"
      >
        <div className="flex flex-wrap items-center gap-3">
          <h1 className="flex-auto text-[24px] font-extrabold">Выбор сервера</h1>
          <ListActions />
        </div>
        <SearchField value={search} onChange={setSearch} clearable={false} />
        <FastestRow onChoose={choose} />
        <GroupList {...listProps} onChoose={choose} />
      </div>
      <aside className="flex w-[320px] flex-none flex-col gap-3 border-l border-hairline bg-black/20 p-5 max-wide:w-[280px] max-wide:p-4">
        <div className="eyebrow">Активный сервер</div>
        <ActiveServer />
      </aside>
    </div>
  );
}
