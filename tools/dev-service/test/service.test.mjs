import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPublicKey, verify } from 'node:crypto';
import { startService } from '../lib/service.mjs';
import { shareLinks } from '../lib/fixtures.mjs';

let service;
let ca;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'dev-service-test-'));
  service = await startService({ stateDir: dir, apiPort: 0, ipPort: 0, panelPort: 0 });
  ca = readFileSync(service.caFile);
});
after(async () => {
  await service.close();
  rmSync(dir, { recursive: true, force: true });
});

function fetchText(host, port, path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host, servername: host === '127.0.0.1' ? undefined : host, port, path, method, headers, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.end(typeof body === 'string' ? body : JSON.stringify(body));
    else req.end();
  });
}
const api = async (path, opts) => {
  const r = await fetchText('127.0.0.1', service.ports.api, path, opts);
  return { status: r.status, json: JSON.parse(r.body.toString() || 'null') };
};
const control = (path, body) => api(`/__control/${path}`, { method: 'POST', body: body ?? {} });
const D = { 'X-Device-Id': '7d9c3a10-5b2e-4f61-9a8d-0c1e2f3a4b5c', 'Content-Type': 'application/json' };

test('device flow: register, status with trial, plans and subscription, session token', async () => {
  await control('reset');
  const reg = await api('/device/register', { method: 'POST', headers: D, body: { device_id: D['X-Device-Id'], platform: 'linux' } });
  assert.equal(reg.json.is_new, true);
  assert.equal(reg.json.trial_days_left, 3);
  const st = await api('/device/status', { headers: D });
  assert.equal(st.json.trial_active, true);
  assert.equal(st.json.discount, 15);
  assert.ok(st.json.products.vpn.length >= 3);
  assert.equal(st.json.subscriptions[0].active, true);
  assert.match(st.json.sub_url, new RegExp(`^https://localhost:${service.ports.api}/sub/`));
  const tok = await api('/device/session_token', { headers: D });
  assert.equal(tok.json.ok, true);
  assert.ok(tok.json.session_token);
  const init = await api('/launcher/init', { headers: { ...D, Authorization: `Bearer ${tok.json.session_token}` } });
  assert.equal(init.status, 200);
  assert.equal(init.json.user.id, 42);
});

test('launcher operations need a session token the service issued', async () => {
  await control('reset');
  for (const path of ['/launcher/init', '/launcher/hwid_devices', '/launcher/support/history']) {
    const r = await api(path, { headers: { ...D, Authorization: 'Bearer made-up' } });
    assert.equal(r.status, 401, path);
  }
  const v = await api('/launcher/version');
  assert.equal(v.status, 200);
});

test('account screens: devices, deleting one, support history and sending, telegram link, payments', async () => {
  await control('reset');
  const login = await api('/auth/email/login', { method: 'POST', body: { email: 'demo@velmorian.test', password: 'demo password' } });
  assert.equal(login.json.ok, true);
  const T = { ...D, Authorization: `Bearer ${login.json.session_token}` };
  const bad = await api('/auth/email/login', { method: 'POST', body: { email: 'demo@velmorian.test', password: 'wrong' } });
  assert.deepEqual(bad.json, { ok: false, error: 'Неверный email или пароль' });

  const list = await api('/launcher/hwid_devices', { headers: T });
  assert.equal(list.json.devices.length, 2);
  const del = await api('/launcher/hwid_devices/delete', { method: 'POST', headers: T, body: { hwid: list.json.devices[1].hwid } });
  assert.equal(del.json.ok, true);
  assert.equal((await api('/launcher/hwid_devices', { headers: T })).json.devices.length, 1);
  assert.equal((await api('/launcher/hwid_devices/delete_all', { method: 'POST', headers: T, body: {} })).json.ok, true);
  assert.equal((await api('/launcher/hwid_devices', { headers: T })).json.devices.length, 0);

  assert.equal((await api('/launcher/support', { method: 'POST', headers: T, body: { message: 'Привет' } })).json.ok, true);
  const hist = await api('/launcher/support/history', { headers: T });
  // The sent message ends the open ticket's conversation; the closed one is untouched.
  const open = hist.json.tickets.find((t) => t.status !== 'closed');
  assert.equal(open.messages.at(-1).message, 'Привет');
  assert.equal(open.messages.at(-1).sender, 'user');
  assert.ok(open.created_at);
  assert.equal(hist.json.tickets.filter((t) => t.status === 'closed')[0].messages.length, 2);

  const link = await api('/device/link_tg/request', { method: 'POST', headers: D, body: {} });
  assert.equal(link.json.code, '482913');
  const polls = [];
  for (let i = 0; i < 3; i++) polls.push((await api('/device/link_tg/poll', { headers: D })).json.linked);
  assert.deepEqual(polls, [false, false, true]);

  const card = await api('/device/buy', { method: 'POST', headers: D, body: { price_id: 1, method: 'yookassa' } });
  assert.ok(card.json.payment_url);
  const stars = await api('/device/buy', { method: 'POST', headers: D, body: { price_id: 2, method: 'telegram_stars' } });
  assert.ok(stars.json.invoice_link);
});

test('subscription address in all four body forms carries the same links; SFA gets sing-box JSON', async () => {
  const port = service.ports.api;
  const wanted = shareLinks();
  const lines = (t) => t.split(/\r?\n/).map((l) => l.trim()).filter((l) => l.includes('://'));
  const plain = (await fetchText('localhost', port, '/sub/plain')).body.toString();
  assert.deepEqual(lines(plain), wanted);
  const b64 = (await fetchText('localhost', port, '/sub/base64')).body.toString();
  assert.deepEqual(lines(Buffer.from(b64, 'base64').toString()), wanted);
  assert.deepEqual(JSON.parse((await fetchText('localhost', port, '/sub/json')).body), wanted);
  assert.deepEqual(JSON.parse((await fetchText('localhost', port, '/sub/links')).body).links, wanted);
  const sfa = await fetchText('localhost', port, '/sub/base64', { headers: { 'User-Agent': 'SFA/1.13.12 (Velmorian; sing-box)' } });
  const text = sfa.body.toString().trim();
  assert.ok(text.startsWith('{') && text.includes('"outbounds"') && text.includes('"route"'));
});

test('a subscription address with ?servers=N lists N servers over twelve countries, each at a loopback address of its own', async () => {
  const port = service.ports.api;
  const links = JSON.parse((await fetchText('localhost', port, '/sub/json?servers=5000')).body);
  assert.equal(links.length, 5000);
  const hosts = new Set(links.map((l) => new URL(l.slice(0, l.indexOf('#'))).hostname));
  assert.equal(hosts.size, 5000);
  assert.ok([...hosts].every((h) => h.startsWith('127.')));
  const countries = new Set(links.map((l) => decodeURIComponent(l.slice(l.indexOf('#') + 1)).slice(0, 2)));
  assert.equal(countries.size, 12);
  const b64 = (await fetchText('localhost', port, '/sub/base64?servers=50')).body.toString();
  assert.equal(Buffer.from(b64, 'base64').toString().split('\n').filter((l) => l.startsWith('vless://')).length, 50);
  // Without the knob, the usual links; a count that is not a number is refused.
  assert.deepEqual(JSON.parse((await fetchText('localhost', port, '/sub/json')).body), shareLinks());
  assert.equal((await fetchText('localhost', port, '/sub/json?servers=many')).status, 400);
});

test('both IP-lookup services answer on their paths', async () => {
  const first = JSON.parse((await fetchText('127.0.0.1', service.ports.ip, '/?_=1')).body);
  assert.equal(typeof first.ip, 'string');
  assert.equal(first.country_code.length, 2);
  const second = JSON.parse((await fetchText('localhost', service.ports.ip, '/geoip?_=1')).body);
  assert.equal(second.country.length, 2);
});

test('the offered installer verifies against the signing key the service prints', async () => {
  const v = await api('/launcher/version');
  assert.equal(v.json.version, '0.3.3');
  const bytes = (await fetchText('127.0.0.1', service.ports.api, v.json.win_url)).body;
  const sig = (await fetchText('127.0.0.1', service.ports.api, `${v.json.win_url}.sig`)).body;
  assert.equal(sig.length, 64);
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(service.updatePublicKey, 'hex').toString('base64url') }, format: 'jwk' });
  assert.equal(verify(null, bytes, key, sig), true);
  const flipped = Buffer.from(bytes);
  flipped[100] ^= 1;
  assert.equal(verify(null, flipped, key, sig), false);
});

test('control: next answer fails, 401 once, slow answer, set fields, reset', async () => {
  await control('reset');
  await control('fail-next', { status: 503, body: { ok: false, error: 'maintenance' } });
  assert.deepEqual(await api('/launcher/version'), { status: 503, json: { ok: false, error: 'maintenance' } });
  assert.equal((await api('/launcher/version')).status, 200);

  await control('unauthorized-once');
  assert.equal((await api('/device/status', { headers: D })).status, 401);
  assert.equal((await api('/device/status', { headers: D })).status, 200);

  await control('slow-next', { ms: 300 });
  const t0 = Date.now();
  await api('/launcher/version');
  assert.ok(Date.now() - t0 >= 290);

  await control('fields', { path: '/launcher/version', fields: { version: '9.9.9', mandatory: true } });
  const changed = await api('/launcher/version');
  assert.equal(changed.json.version, '9.9.9');
  assert.equal(changed.json.mandatory, true);
  await control('reset');
  assert.equal((await api('/launcher/version')).json.version, '0.3.3');
});

test('echo returns headers in their order and spelling', async () => {
  const r = await api('/__control/echo', { method: 'POST', headers: { 'X-Custom-Thing': 'a  b', Accept: 'text/plain, */*' }, body: 'raw text' });
  const names = r.json.headers.map(([n]) => n);
  assert.ok(names.indexOf('X-Custom-Thing') < names.indexOf('Accept'));
  assert.deepEqual(r.json.headers.find(([n]) => n === 'X-Custom-Thing'), ['X-Custom-Thing', 'a  b']);
  assert.equal(r.json.body, 'raw text');
});
