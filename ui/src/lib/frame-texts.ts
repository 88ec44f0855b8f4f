// Texts of the window frame (sidebar, top bar, brand block), as pure functions of the stores' values.
import type { VpnPhase } from '../backend';
import type { ApiUser } from './api';
import { countryName } from './countries';
import type { SubscriptionSummary } from './plans';
import type { Translate } from './translate';
import { PRODUCT_NAME } from './app-info';

// The part of a server entry the status line shows.
export interface CurrentServer {
  country?: string | null;
  city?: string | null;
}

// `reconnectAttempt`: the automatic attempt under way or next after a drop, 0 when none.
export function statusText(
  phase: VpnPhase,
  server: CurrentServer | null,
  t: Translate,
  reconnectAttempt = 0,
): string {
  if (reconnectAttempt > 0 && phase !== 'connected') {
    return t(
      `Переподключение… попытка ${reconnectAttempt}`,
      `Reconnecting… attempt ${reconnectAttempt}`,
    );
  }
  if (phase === 'connecting') return t('Подключение…', 'Connecting…');
  if (phase === 'connected') {
    if (!server) return t('Защищено', 'Protected');
    const country = countryName(server.country ?? null);
    return server.city ? `${country} — ${server.city}` : country;
  }
  return t('Не защищены', 'Not protected');
}

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function avatarLetter(user: ApiUser | undefined, email: string | null): string {
  const source = [user?.full_name, user?.username, email].map(trimmed).find((s) => s !== '');
  return (source ?? PRODUCT_NAME).charAt(0).toUpperCase();
}

export function nameLine(user: ApiUser | undefined): string {
  if (trimmed(user?.full_name)) return user!.full_name!;
  if (trimmed(user?.username)) return `@${user!.username}`;
  return PRODUCT_NAME;
}

export function planLine(summary: SubscriptionSummary | null, t: Translate): string {
  if (summary?.active) return summary.plan || t('Премиум', 'Premium');
  return t('Без подписки', 'No subscription');
}

// "/" is active only on itself; the others also for the paths below them.
export function isNavActive(current: string, item: string): boolean {
  if (item === '/') return current === '/';
  return current === item || current.startsWith(item + '/');
}

// The build's platform as the brand block names it ("0.3.2 · Linux").
const PLATFORM_WORDS: Record<string, string> = {
  windows: 'Windows',
  linux: 'Linux',
  macos: 'macOS',
  darwin: 'macOS',
};

export function platformWord(platform: string | null | undefined): string {
  const p = (platform ?? '').trim().toLowerCase();
  if (p === '') return '';
  return PLATFORM_WORDS[p] ?? p.charAt(0).toUpperCase() + p.slice(1);
}

export function versionLine(version: string, platform: string | null | undefined): string {
  const word = platformWord(platform);
  return word ? `${version} · ${word}` : version;
}
