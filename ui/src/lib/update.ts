// The update offer's statuses and the rules for reading the service's version announcement.
import { API_BASE } from './api';

export type UpdateStatus = 'idle' | 'available' | 'downloading' | 'error';

const versionParts = (v: string) =>
  v.split('.').map((part) => Number(part.replace(/[^0-9]/g, '') || '0'));

// Part by part, digits only: "1.0.0-beta" reads as 1.0.0 and "v0.3.2" as 0.3.2.
export function isNewerVersion(a: string, b: string): boolean {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// The service may announce the installer as a path on its own host.
export function absoluteApiUrl(address: string): string {
  if (/^https?:\/\//i.test(address)) return address;
  return API_BASE + (address.startsWith('/') ? address : `/${address}`);
}

// The announcement's `mandatory` flag as a yes or no. The service may send it as a boolean, a
// number or a text; only a plain yes counts, since a mandatory prompt cannot be put off.
export function readMandatory(v: unknown): boolean {
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0 && Number.isFinite(v);
  if (typeof v === 'string') return ['true', '1', 'yes'].includes(v.trim().toLowerCase());
  return false;
}
