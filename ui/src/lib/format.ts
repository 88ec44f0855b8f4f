// Date and plural formatters shared by the screens (Russian forms).

const DAY_MS = 86_400_000;

const readable = (text: string | null | undefined): number | null => {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
};

export function formatDate(text: string | null | undefined): string {
  if (!text) return '—';
  const t = readable(text);
  if (t === null) return text;
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function daysUntil(
  text: string | null | undefined,
  now: number = Date.now(),
): number | null {
  const t = readable(text);
  if (t === null) return null;
  const left = t - now;
  return left <= 0 ? 0 : Math.ceil(left / DAY_MS);
}

export function pluralRu(n: number, one: string, few: string, many: string): string {
  const m = Math.abs(n) % 100;
  const k = m % 10;
  if (m > 10 && m < 20) return many;
  if (k > 1 && k < 5) return few;
  if (k === 1) return one;
  return many;
}

export function formatPeriod(months: number): string {
  if (months >= 12 && months % 12 === 0) {
    const y = months / 12;
    return `${y} ${pluralRu(y, 'год', 'года', 'лет')}`;
  }
  return `${months} ${pluralRu(months, 'месяц', 'месяца', 'месяцев')}`;
}

export const formatDays = (n: number) => `${n} ${pluralRu(n, 'день', 'дня', 'дней')}`;
export const formatDevices = (n: number) =>
  `${n} ${pluralRu(n, 'устройство', 'устройства', 'устройств')}`;

export const isFutureDate = (
  text: string | null | undefined,
  now: number = Date.now(),
): boolean => {
  const t = readable(text);
  return t !== null && t > now;
};
