// Traffic figures as the screens show them.

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

// A byte amount as value and unit: whole bytes, one decimal above (".0" dropped).
export function formatBytes(amount: number): { value: string; unit: string } {
  if (!(amount >= 1)) return { value: '0', unit: UNITS[0] };
  let i = 0;
  while (i < UNITS.length - 1 && amount >= 1024 ** (i + 1)) i++;
  if (i === 0) return { value: String(Math.round(amount)), unit: UNITS[0] };
  return { value: (amount / 1024 ** i).toFixed(1).replace(/\.0$/, ''), unit: UNITS[i] };
}

// 0 without traffic, 1 from 8192 KiB/s combined on, on a logarithmic scale.
export function orbActivity(bytesPerSecond: number): number {
  const kib = Math.max(0, bytesPerSecond) / 1024;
  return Math.min(1, Math.log10(1 + kib) / Math.log10(8193));
}

export const HISTORY_POINTS = 60;

// The sparkline's line and its filled area on a 0..100 × 0..height view box.
export function sparklinePaths(
  data: number[],
  height: number,
): { line: string; area: string } | null {
  if (data.length < 2) return null;
  const max = Math.max(1, ...data);
  const pts = data.map(
    (v, i) =>
      `${((i * 100) / (data.length - 1)).toFixed(1)} ${(height - (v / max) * (height - 2) - 1).toFixed(1)}`,
  );
  const line = `M ${pts.join(' L ')}`;
  return { line, area: `${line} L 100 ${height} L 0 ${height} Z` };
}
