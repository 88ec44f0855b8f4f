import { useState } from 'react';
import { Server } from 'lucide-react';
import { chosenDnsMode, DNS_CUSTOM_PLACEHOLDER, dnsChoices, normalizeDnsCustom } from '../lib/dns';
import { useT } from '../stores/lang';
import { useVpnStore } from '../stores/vpn';
import { RowBody } from './SettingsRows';
import { saving } from './stored-switch';

export function DnsCard() {
  const t = useT();
  const mode = chosenDnsMode(useVpnStore((s) => s.dnsMode));
  // Taken from the store once, when the card is shown; typing alone stores nothing.
  const [text, setText] = useState(() => useVpnStore.getState().dnsCustom);
  const commit = () => saving(useVpnStore.getState().setDnsCustom(normalizeDnsCustom(text)));

  return (
    <div className="glass p-4" data-testid="dns-card">
      <div className="mb-3 flex items-center gap-3">
        <RowBody
          icon={<Server size={18} aria-hidden />}
          title={t('DNS-резолвер', 'DNS resolver')}
          subtitle={t('DoH обходит блокировку DNS в РФ', 'DoH resists DNS blocking')}
        />
      </div>
      <div className="grid grid-cols-5 gap-2">
        {dnsChoices(t).map((c) => {
          const chosen = c.id === mode;
          return (
            <button
              key={c.id}
              type="button"
              title={c.description}
              aria-pressed={chosen}
              data-dns={c.id}
              onClick={() => saving(useVpnStore.getState().setDnsMode(c.id))}
              className={`rounded-[12px] border px-2 py-2 text-center transition-colors ${
                chosen
                  ? 'border-accent bg-accent-dim text-accent'
                  : 'border-hairline bg-white/[0.03] hover:bg-white/[0.06]'
              }`}
            >
              <span className="block text-[13px] font-semibold">{c.label}</span>
              <span className="block truncate text-[10px] text-text-tertiary">{c.description}</span>
            </button>
          );
        })}
      </div>
      {mode === 'custom' && (
        <input
          type="text"
          spellCheck={false}
          value={text}
          placeholder={DNS_CUSTOM_PLACEHOLDER}
          aria-label={t('Свой DNS-сервер', 'Custom DNS server')}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
          }}
          className="mono mt-3 w-full rounded-[12px] border border-hairline bg-white/[0.04] px-3 py-2 text-[13px] outline-none focus:border-accent"
        />
      )}
    </div>
  );
}
