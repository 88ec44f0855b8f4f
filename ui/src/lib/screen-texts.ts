// Texts and choices of the home and server screens, as pure functions of the stores' values.
import { countryName } from './countries';
import { formatDate } from './format';
import type { SubscriptionSummary } from './plans';
import type { ServerEntry } from './servers';

export const NO_SERVER = 'Сервер не выбран';

// The server button and the "Сервер" tile: country, then the city when there is one.
export function displayServerName(server: ServerEntry | null): string {
  if (!server) return NO_SERVER;
  const country = countryName(server.country ?? null);
  return server.city ? `${country} — ${server.city}` : country;
}

// In lists and panels: the city, else the label, else the host.
export const listName = (s: ServerEntry) => s.city || s.label || s.host;

const two = (n: number) => String(n).padStart(2, '0');

// Time since the connect as H:MM:SS with at least two digits each; hours are not limited.
export function elapsedText(startedAt: number | null, now: number, connected: boolean): string {
  if (!connected || startedAt === null) return '00:00:00';
  const total = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}

export const SERVICE_UNREACHED = 'Нет связи с сервисом';

// What a subscription card says in place of the offer to buy when no subscription is known because
// the service could not be reached; choosing it tries again.
export const unreachedCard = (serviceError: string) => ({
  title: SERVICE_UNREACHED,
  line: `${serviceError} · Повторить`,
});

// `serviceError`: why the last refresh got no account. Without a known subscription that is what
// the card says, and choosing it tries again ("retry"); a known one stays as it was.
export function subscriptionCard(
  summary: SubscriptionSummary | null,
  subscriptionUrl: string | null,
  serviceError: string | null = null,
): { title: string; line: string; target: string } {
  if (!summary && serviceError) return { ...unreachedCard(serviceError), target: 'retry' };
  const active = !!summary?.active;
  return {
    title: active ? 'Подписка активна' : 'Оформить подписку',
    line: active
      ? summary!.expire_at
        ? `Действует до ${formatDate(summary!.expire_at)}`
        : summary!.plan || 'Премиум'
      : 'Доступ ко всем серверам без ограничений',
    target: active && subscriptionUrl ? '/profile' : '/shop',
  };
}

// Whether the orb may connect at all: an active subscription with an address.
export const canConnect = (summary: SubscriptionSummary | null, subscriptionUrl: string | null) =>
  !!summary?.active && !!subscriptionUrl;

export const CONNECT_UNAVAILABLE = 'Подключение недоступно — купите подписку';

export const countsLine = (groups: number, servers: number) =>
  `${groups} стран · ${servers} серверов`;

export const protocolText = (s: ServerEntry) => (s.transport ? s.transport.toUpperCase() : 'VLESS');
