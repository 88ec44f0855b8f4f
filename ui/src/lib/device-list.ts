// The subscription's devices as the service lists them, and the texts of their failures.

export interface DeviceEntry {
  hwid: string;
  device_name: string;
  platform: string;
  os_version?: string;
  created_at?: string;
  // Left out by toDeviceEntry; markCurrent fills it in.
  is_current?: boolean;
}

// One device of GET /launcher/hwid_devices; every field may be missing.
export interface ApiHwidDevice {
  hwid?: string;
  deviceModel?: string;
  platform?: string;
  osVersion?: string;
  createdAt?: string;
}

export interface HwidDevicesAnswer {
  ok?: boolean;
  error?: string;
  devices?: ApiHwidDevice[] | null;
}

export const deviceErrorTexts: Record<string, string> = {
  rate_limited: 'Слишком часто. Подождите немного.',
  vpn_user_not_found: 'VPN-пользователь не найден.',
  delete_failed: 'Не удалось удалить устройство.',
};

// The table's text for a code, else the code itself; no code gives an empty text.
export function deviceErrorText(code: unknown): string {
  if (typeof code !== 'string' || code === '') return '';
  return Object.prototype.hasOwnProperty.call(deviceErrorTexts, code)
    ? deviceErrorTexts[code]
    : code;
}

export function normalizePlatform(text: string | null | undefined): string {
  const given = typeof text === 'string' ? text : '';
  const p = given.toLowerCase();
  if (p.includes('android')) return 'android';
  if (['ios', 'iphone', 'ipad', 'mac', 'apple'].some((w) => p.includes(w)))
    return p.includes('mac') ? 'macos' : 'ios';
  if (p.includes('windows')) return 'windows';
  if (p.includes('linux')) return 'linux';
  return given === '' ? 'unknown' : given;
}

const text = (v: unknown): string | undefined =>
  typeof v === 'string' && v !== '' ? v : undefined;

export function toDeviceEntry(d: ApiHwidDevice): DeviceEntry {
  const platform = normalizePlatform(d.platform);
  return {
    hwid: typeof d.hwid === 'string' ? d.hwid : '',
    device_name: text(d.deviceModel) ?? platform,
    platform,
    os_version: text(d.osVersion),
    created_at: text(d.createdAt),
  };
}

export function markCurrent(list: DeviceEntry[], ownId: string): DeviceEntry[] {
  return list.map((e) => (e.is_current === undefined ? { ...e, is_current: e.hwid === ownId } : e));
}

// Entries that "remove all" would unbind: neither marked current nor carrying the own id.
// The entries a removal can name: not this computer, and listed with an id.
export const removableOthers = (list: DeviceEntry[], ownId: string | null) =>
  list.filter((e) => !e.is_current && e.hwid !== '' && e.hwid !== ownId);

export const isPhonePlatform = (platform: string) =>
  platform.includes('android') || platform.includes('ios');
