// The resolver choices of the DNS card and the rules for what the card stores.
import type { Translate } from './translate';

export type DnsMode = 'auto' | 'cloudflare' | 'google' | 'quad9' | 'custom';

export interface DnsChoice {
  id: DnsMode;
  label: string;
  description: string;
}

// In display order.
export function dnsChoices(t: Translate): DnsChoice[] {
  return [
    { id: 'auto', label: t('Авто', 'Auto'), description: t('По умолчанию', 'Default') },
    { id: 'cloudflare', label: 'Cloudflare', description: '1.1.1.1 · DoH' },
    { id: 'google', label: 'Google', description: '8.8.8.8 · DoH' },
    { id: 'quad9', label: 'Quad9', description: '9.9.9.9 · DoH' },
    { id: 'custom', label: t('Свой', 'Custom'), description: t('IP или DoH', 'IP or DoH') },
  ];
}

// A stored mode that was never set (empty) counts as the default resolvers.
export const chosenDnsMode = (mode: string | null | undefined): string => (mode ? mode : 'auto');

// The engine reads the address as it is; the card only drops surrounding blanks.
export const normalizeDnsCustom = (text: string): string => text.trim();

export const DNS_CUSTOM_PLACEHOLDER = [
  '1.1.1.1',
  'tls://dns.quad9.net',
  'https://…/dns-query',
].join(' · ');
