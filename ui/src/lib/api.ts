// The service's REST API, reached through the host's HTTP facility.
import { httpFetch } from '../shell';

declare const __VELMORIAN_API_BASE__: string;
export const API_BASE: string = __VELMORIAN_API_BASE__;

export interface RequestOptions {
  method?: string;
  token?: string | null;
  deviceId?: string | null;
  body?: unknown;
  // The endpoint's answer bound (ANSWER_LIMITS), the default one when absent.
  maxLength?: number;
}

// The longest answer the interface reads from each kind of endpoint, in characters of its text.
// An answer beyond is refused before it is parsed: a hostile or broken service must not hold up
// the page with megabytes of JSON. Every bound is well below the HTTP facility's own 32 MB.
export const ANSWER_LIMITS = {
  default: 1 << 20,
  supportHistory: 16 << 20,
  subscription: 8 << 20,
} as const;

export const answerTooLarge = (limit: number) =>
  `Ответ сервера слишком большой (больше ${Math.round(limit / (1 << 20))} МБ)`;

const tooLong = (body: unknown, limit: number) => typeof body === 'string' && body.length > limit;

export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;
  constructor(status: number, message: string, body: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function parseAnswer(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Some answers come wrapped as {response, ...} with at most two siblings; those are unwrapped.
export function unwrapEnvelope(answer: unknown): unknown {
  if (isRecord(answer) && 'response' in answer && Object.keys(answer).length <= 3)
    return answer.response;
  return answer;
}

const textForm = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

export async function apiRequest<T = unknown>(
  path: string,
  options: RequestOptions = {},
): Promise<T> {
  const method = options.method ?? 'GET';
  const headers: Record<string, string> = {
    Accept: 'application/json',
    'Content-Type': 'application/json',
  };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.deviceId) headers['X-Device-Id'] = options.deviceId;
  const res = await httpFetch({
    method,
    url: API_BASE + path,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  console.info(`[api] ${method} ${path} →${res.status}`);
  const limit = options.maxLength ?? ANSWER_LIMITS.default;
  if (tooLong(res.body, limit)) throw new ApiError(res.status, answerTooLarge(limit), null);
  const answer = unwrapEnvelope(parseAnswer(res.body));
  if (res.status < 200 || res.status > 299) {
    const message =
      isRecord(answer) && 'error' in answer ? textForm(answer.error) : `HTTP ${res.status}`;
    throw new ApiError(res.status, message, answer);
  }
  return answer as T;
}

// Answer records; every field may be missing.
export interface ApiUser {
  id?: number;
  email?: string;
  full_name?: string;
  username?: string;
}
export interface ApiProduct {
  id?: number | string;
  name?: string;
  description?: string;
  price_rub?: number;
  stars?: number;
  days?: number;
  connections?: number;
  sort_order?: number;
  is_active?: number | boolean;
}
export interface ApiSubscriptionEntry {
  active?: boolean;
  days_left?: number;
  expire_at?: string;
  name?: string;
  plan?: string;
  source?: string;
  sub_url?: string | null;
  subscription_url?: string | null;
  config_url?: string | null;
  id?: number | string;
  category?: string;
  payment_rub?: number;
  stars_paid?: number;
}
export interface DeviceStatusAnswer {
  user?: ApiUser;
  sub_url?: string;
  subscriptions?: ApiSubscriptionEntry[];
  trial_active?: boolean;
  trial_end?: string;
  trial_days_left?: number;
  discount?: number;
  products?: { vpn?: ApiProduct[] };
  linked_telegram_id?: number;
}
export interface RegisterAnswer {
  is_new?: boolean;
  trial_days_left?: number;
}
export interface SessionTokenAnswer {
  ok?: boolean;
  session_token?: string;
  error?: string;
}
export interface InitAnswer {
  ok?: boolean;
  discount?: number;
  products?: { vpn?: ApiProduct[] };
  prices?: unknown[];
  subscriptions?: ApiSubscriptionEntry[];
  subscription_url?: string;
  subscription?: {
    active?: boolean;
    plan?: string | null;
    expire_at?: string | null;
    source?: string;
  };
  user?: ApiUser;
  email?: string;
}
export interface OkAnswer {
  ok?: boolean;
  error?: string;
}

export type BuyMethod = 'yookassa' | 'telegram_stars';

export const serviceApi = {
  deviceRegister: (deviceId: string, platform = 'windows') =>
    apiRequest<RegisterAnswer>('/device/register', {
      method: 'POST',
      deviceId,
      body: { device_id: deviceId, platform },
    }),
  deviceStatus: (deviceId: string) =>
    apiRequest<DeviceStatusAnswer>('/device/status', { deviceId }),
  deviceSessionToken: (deviceId: string) =>
    apiRequest<SessionTokenAnswer>('/device/session_token', { deviceId }),
  deviceBuy: (deviceId: string, priceId: number | string, method: BuyMethod) =>
    apiRequest('/device/buy', { method: 'POST', deviceId, body: { price_id: priceId, method } }),
  deviceLinkTgRequest: (deviceId: string) =>
    apiRequest('/device/link_tg/request', { method: 'POST', deviceId, body: {} }),
  deviceLinkTgPoll: (deviceId: string) => apiRequest('/device/link_tg/poll', { deviceId }),
  emailLogin: (email: string, password: string) =>
    apiRequest<SessionTokenAnswer>('/auth/email/login', {
      method: 'POST',
      body: { email, password },
    }),
  init: (token: string, deviceId: string) =>
    apiRequest<InitAnswer>('/launcher/init', { token, deviceId }),
  launcherVersion: () => apiRequest('/launcher/version'),
  hwidDevices: (token: string, deviceId: string) =>
    apiRequest('/launcher/hwid_devices', { token, deviceId }),
  hwidDeviceDelete: (token: string, deviceId: string, hwid: string) =>
    apiRequest<OkAnswer>('/launcher/hwid_devices/delete', {
      method: 'POST',
      token,
      deviceId,
      body: { hwid },
    }),
  hwidDeviceDeleteAll: (token: string, deviceId: string) =>
    apiRequest<OkAnswer>('/launcher/hwid_devices/delete_all', {
      method: 'POST',
      token,
      deviceId,
      body: {},
    }),
  supportHistory: (token: string, deviceId: string) =>
    apiRequest('/launcher/support/history', {
      token,
      deviceId,
      maxLength: ANSWER_LIMITS.supportHistory,
    }),
  supportSend: (token: string, deviceId: string, text: string) =>
    apiRequest<OkAnswer>('/launcher/support', {
      method: 'POST',
      token,
      deviceId,
      body: { message: text },
    }),
  fetchSubscription: (url: string, options?: SubscriptionRequestOptions) =>
    fetchSubscription(url, options),
  fetchClientConfig: (url: string, options?: SubscriptionRequestOptions) =>
    fetchClientConfig(url, options),
};

// Subscription documents: the share-link list and the sing-box configuration, fetched from the
// subscription address with the device's description in the headers.
export interface SubscriptionRequestOptions {
  hwid?: string | null;
  platform?: string | null;
  osVersion?: string | null;
  model?: string | null;
  userAgent?: string | null;
}

export const DEFAULT_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
export const CONFIG_USER_AGENT = 'SFA/1.13.12 (Velmorian; sing-box)';
export const DEVICE_LIMIT_TEXT =
  'Лимит устройств исчерпан или устройство заблокировано. Удалите неиспользуемое устройство в Telegram-боте.';

const filled = (v: string | null | undefined): v is string => typeof v === 'string' && v !== '';

function deviceHeaders(o: SubscriptionRequestOptions): Record<string, string> {
  const h: Record<string, string> = {};
  if (filled(o.hwid)) h['x-hwid'] = o.hwid;
  if (filled(o.platform)) h['x-device-os'] = o.platform;
  if (filled(o.osVersion)) h['x-ver-os'] = o.osVersion;
  if (filled(o.model)) h['x-device-model'] = o.model;
  return h;
}

export async function fetchSubscription(
  url: string,
  options: SubscriptionRequestOptions = {},
): Promise<string> {
  const res = await httpFetch({
    method: 'GET',
    url,
    headers: {
      Accept: 'text/plain, */*',
      'User-Agent': filled(options.userAgent) ? options.userAgent : DEFAULT_USER_AGENT,
      ...deviceHeaders(options),
    },
  });
  if (res.status < 200 || res.status > 299) {
    const body = typeof res.body === 'string' ? res.body : '';
    const message =
      res.status === 401 || res.status === 403
        ? DEVICE_LIMIT_TEXT
        : body !== ''
          ? body.slice(0, 200)
          : `HTTP ${res.status}`;
    throw new ApiError(res.status, message, body);
  }
  if (tooLong(res.body, ANSWER_LIMITS.subscription))
    throw new ApiError(res.status, answerTooLarge(ANSWER_LIMITS.subscription), null);
  return res.body;
}

// The configuration is optional: anything but a usable document gives null.
export async function fetchClientConfig(
  url: string,
  options: SubscriptionRequestOptions = {},
): Promise<string | null> {
  try {
    const res = await httpFetch({
      method: 'GET',
      url,
      headers: {
        Accept: 'application/json, text/plain, */*',
        'User-Agent': CONFIG_USER_AGENT,
        ...deviceHeaders(options),
      },
    });
    if (res.status < 200 || res.status > 299) return null;
    if (tooLong(res.body, ANSWER_LIMITS.subscription)) return null;
    const text = typeof res.body === 'string' ? res.body.trim() : '';
    return text.startsWith('{') && text.includes('"outbounds"') && text.includes('"route"')
      ? text
      : null;
  } catch {
    return null;
  }
}
