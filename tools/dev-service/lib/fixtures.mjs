// Deterministic answers of the development service: one new device with a trial, an active
// subscription, plans with a discount, devices, payments, support tickets, a Telegram link code
// and one e-mail account. Nothing here is random, so tests can compare whole answers.
import { createHash } from 'node:crypto';

export const OFFERED_VERSION = '0.3.3';
export const INSTALLER_PATH = `/downloads/velmorian-setup-${OFFERED_VERSION}.exe`;
// The one e-mail account of the development service (a fixture, not a product secret).
export const EMAIL_ACCOUNT = { email: 'demo@velmorian.test', password: 'demo password' };
export const SUBSCRIPTION_FORMS = ['plain', 'base64', 'json', 'links'];

export const products = [
  { id: 1, name: 'Месяц', description: '1 месяц, 3 устройства', price_rub: 199, stars: 120, days: 30, connections: 3, sort_order: 1, is_active: 1 },
  { id: 2, name: 'Полгода', description: '6 месяцев, 3 устройства', price_rub: 999, stars: 600, days: 180, connections: 3, sort_order: 2, is_active: 1 },
  { id: 3, name: 'Год', description: '12 месяцев, 5 устройств', price_rub: 1690, stars: 1000, days: 365, connections: 5, sort_order: 3 },
  { id: 4, name: 'Архивный', description: 'снят с продажи', price_rub: 99, stars: 60, days: 7, connections: 1, sort_order: 4, is_active: 0 },
];

// The share links of the subscription: two VLESS servers, one Hysteria2 server, and entries the
// interface must drop (another scheme, the short Hysteria2 form).
export function shareLinks() {
  return [
    'vless://6f1c2a34-8b9d-4e0f-a1b2-c3d4e5f60718@127.0.0.1:4431?security=reality&type=tcp&sni=www.example.com&fp=chrome&flow=xtls-rprx-vision&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2#%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt',
    'vless://6f1c2a34-8b9d-4e0f-a1b2-c3d4e5f60718@127.0.0.1:4432?security=reality&type=tcp&sni=www.example.com&fp=chrome&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2#NL%20-%20Amsterdam',
    'hysteria2://dev-password@127.0.0.1:4433?sni=localhost#Finland%2C%20Helsinki',
    'trojan://x@127.0.0.1:4434#dropped',
    'hy2://dev-password@127.0.0.1:4435#dropped%20short%20form',
  ];
}

// A subscription of `count` VLESS servers over twelve countries (round-robin), each at a loopback
// address of its own (127.1.x.y), for measuring long lists and latency rounds over many targets.
const MANY_COUNTRIES = [
  ['DE', 'Frankfurt'], ['NL', 'Amsterdam'], ['GB', 'London'], ['US', 'New York'], ['SG', 'Singapore'], ['JP', 'Tokyo'],
  ['CA', 'Toronto'], ['FR', 'Paris'], ['PL', 'Warsaw'], ['SE', 'Stockholm'], ['FI', 'Helsinki'], ['CH', 'Zurich'],
];
export const MAX_SERVERS = 65536;
export function manyShareLinks(count) {
  const links = [];
  for (let i = 0; i < count; i++) {
    const [code, town] = MANY_COUNTRIES[i % MANY_COUNTRIES.length];
    const host = `127.1.${i >> 8}.${i & 255}`;
    const name = encodeURIComponent(`${code} - ${town} ${Math.floor(i / MANY_COUNTRIES.length) + 1}`);
    links.push(`vless://6f1c2a34-8b9d-4e0f-a1b2-c3d4e5f60718@${host}:443?security=reality&type=tcp&sni=www.example.com&fp=chrome#${name}`);
  }
  return links;
}

export function subscriptionBody(form, count = null) {
  const links = count === null ? shareLinks() : manyShareLinks(count);
  switch (form) {
    case 'plain': return links.join('\r\n') + '\r\n';
    case 'base64': return Buffer.from(['# Velmorian development subscription', ...links].join('\n')).toString('base64');
    case 'json': return JSON.stringify(links);
    case 'links': return JSON.stringify({ name: 'dev', links });
    default: return null;
  }
}

// The subscription's sing-box configuration, for the SFA user agent.
export function singBoxConfig() {
  return {
    log: { level: 'info' },
    dns: { servers: [{ tag: 'remote', address: 'https://1.1.1.1/dns-query' }] },
    outbounds: [
      { type: 'selector', tag: 'proxy', outbounds: ['de-frankfurt', 'nl-amsterdam'] },
      { type: 'vless', tag: 'de-frankfurt', server: '127.0.0.1', server_port: 4431, uuid: '6f1c2a34-8b9d-4e0f-a1b2-c3d4e5f60718', flow: 'xtls-rprx-vision',
        tls: { enabled: true, server_name: 'www.example.com', utls: { enabled: true, fingerprint: 'chrome' },
          reality: { enabled: true, public_key: 'Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw', short_id: '6ba85179e30d4fc2' } } },
      { type: 'vless', tag: 'nl-amsterdam', server: '127.0.0.1', server_port: 4432, uuid: '6f1c2a34-8b9d-4e0f-a1b2-c3d4e5f60718',
        tls: { enabled: true, server_name: 'www.example.com', utls: { enabled: true, fingerprint: 'chrome' },
          reality: { enabled: true, public_key: 'Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw', short_id: '6ba85179e30d4fc2' } } },
      { type: 'direct', tag: 'direct' },
    ],
    route: { rules: [{ ip_is_private: true, outbound: 'direct' }], final: 'proxy' },
  };
}

export function subscriptionEntry(subUrl) {
  return {
    id: 501, active: true, days_left: 27, expire_at: '2027-01-11T12:00:00Z', name: 'Месяц', plan: 'Месяц',
    source: 'device', category: 'vpn', payment_rub: 199, stars_paid: 0,
    sub_url: subUrl, subscription_url: subUrl, config_url: subUrl,
  };
}

export function devices(deviceId) {
  return [
    { hwid: deviceId || '00000000-0000-4000-8000-000000000001', deviceModel: 'Desktop', platform: 'windows', osVersion: '10.0.22631', createdAt: '2026-12-01T09:30:00Z' },
    { hwid: 'c0ffee00-0000-4000-8000-000000000002', deviceModel: 'Pixel 8', platform: 'android', osVersion: '15', createdAt: '2026-11-20T18:05:00Z' },
  ];
}

export function tickets() {
  return [
    { id: 11, status: 'closed', created_at: '2026-12-02T10:00:00Z', messages: [
      { sender: 'user', message: 'Не подключается к Франкфурту', created_at: '2026-12-02T10:00:00Z' },
      { sender: 'admin', message: 'Обновите подписку, пожалуйста.', created_at: '2026-12-02T10:05:00Z' },
    ] },
    { id: 12, status: 'open', created_at: '2026-12-10T08:00:00Z', messages: [
      { sender: 'user', message: 'Как добавить второе устройство?', created_at: '2026-12-10T08:00:00Z' },
      { sender: 'admin', message: 'Откройте «Устройства».', attachment_url: 'https://127.0.0.1:8443/files/devices.png', attachment_name: 'devices.png', created_at: '2026-12-10T08:03:00Z' },
    ] },
  ];
}

export const IP_ANSWERS = {
  first: { ip: '203.0.113.10', country_code: 'RU' },
  second: { ip: '203.0.113.10', country: 'RU' },
};

// The installer offered by the version answer: fixed bytes, the same on every run.
export function installerBytes() {
  const blocks = [];
  let seed = Buffer.from('velmorian development installer');
  for (let i = 0; i < 2048; i++) {
    seed = createHash('sha256').update(seed).digest();
    blocks.push(seed);
  }
  return Buffer.concat(blocks);
}
