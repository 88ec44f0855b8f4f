// First start against the development service, then a second start of the same profile: the
// program mints a device id and keeps it, registers the device, opens a launcher session whose
// token goes to the keyring, and shows the plan of the active subscription in its window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, readdirSync, existsSync, statSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { startService } from '../../tools/dev-service/lib/service.mjs';
import { subscriptionEntry } from '../../tools/dev-service/lib/fixtures.mjs';
import { Program, makeProfile, removeProfile, serviceControl, waitFor } from './harness.mjs';

const run = promisify(execFile);
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
// Plan names the fixtures never use, so the line on screen can only come from this run's answer.
const FIRST_PLAN = 'Семейный';
const LATER_PLAN = 'Семейный+';
const START_BUTTON = "//button[normalize-space()='Начать — 7 дней бесплатно']";
const SLOW = { timeout: 90000, interval: 250 };

// The service has to listen where the build's origins point (cmake/settings.cmake): the API and
// the subscription host share one port, the two lookups another.
const origin = (name) => new URL(process.env[name]);
const ports = (() => {
  const [api, sub, panel, ip1, ip2] = ['VELMORIAN_API_ORIGIN', 'VELMORIAN_SUBSCRIPTION_ORIGIN',
    'VELMORIAN_PANEL_ORIGIN', 'VELMORIAN_IP_LOOKUP_ORIGIN_1', 'VELMORIAN_IP_LOOKUP_ORIGIN_2'].map(origin);
  if (api.hostname !== '127.0.0.1' || sub.hostname !== 'localhost' || api.port !== sub.port || ip1.port !== ip2.port)
    throw new Error('the build\'s origins do not follow the development service\'s layout');
  return { api: Number(api.port || 443), panel: Number(panel.port || 443), ip: Number(ip1.port || 443) };
})();

let service;
let stateDir;
let ca;
let profile;
let keyring;
let program;

const control = (method, path, body) => serviceControl(service.ports.api, ca, method, path, body);

// A fresh service state whose status answer carries the subscription under a plan name of the
// test's choosing. It announces no newer version: an update offer would cover the window.
async function serveWithPlan(name) {
  const subUrl = `https://localhost:${service.ports.api}/sub/base64`;
  await control('POST', 'reset');
  await control('POST', 'fields', { path: '/launcher/version', fields: { version: '0.0.1' } });
  await control('POST', 'fields', {
    path: '/device/status',
    fields: { subscriptions: [{ ...subscriptionEntry(subUrl), name, plan: name }] },
  });
}

// The service API's requests so far (not the subscription downloads or the lookups).
async function apiRequests() {
  const all = await control('GET', 'requests');
  return all.filter((r) => r.host === `127.0.0.1:${service.ports.api}`);
}
const header = (r, name) => r.headers.find(([k]) => k.toLowerCase() === name)?.[1];
const named = (list, method, path) => list.filter((r) => r.method === method && r.path === path);

// Every request under /device/ names the kept id, and no request names another device.
function sameDeviceEverywhere(requests, id) {
  for (const r of requests) {
    const sent = header(r, 'x-device-id');
    if (sent !== undefined || r.path.startsWith('/device/')) assert.equal(sent, id, `${r.method} ${r.path}`);
  }
}

// The page's key-value files live in the application's folder under XDG_CONFIG_HOME.
function appFile(name) {
  const config = profile.env.XDG_CONFIG_HOME;
  const dir = readdirSync(config).find((d) => existsSync(join(config, d, name)));
  return dir ? join(config, dir, name) : null;
}
const readJson = (name) => {
  const file = appFile(name);
  return file ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

// The program's own folders and its log file, with their permission bits: they hold the device
// id, the cached subscription and the log, so only the user may enter or read them.
function privatePaths() {
  const id = basename(dirname(appFile('secure.json')));
  const data = join(profile.env.XDG_DATA_HOME, id);
  return {
    [data]: 0o700,
    [join(profile.env.XDG_CONFIG_HOME, id)]: 0o700,
    [join(profile.env.XDG_CACHE_HOME, id)]: 0o700,
    [join(data, 'logs')]: 0o700,
    [join(data, 'logs', 'Velmorian.log')]: 0o600,
  };
}
const modes = (paths) => Object.fromEntries(Object.keys(paths).map((p) => [p, statSync(p).mode & 0o777]));

// Every regular file below a folder whose text contains `needle`.
function filesContaining(dir, needle) {
  const hits = [];
  for (const entry of readdirSync(dir, { recursive: true })) {
    const file = join(dir, entry);
    try {
      if (statSync(file).isFile() && readFileSync(file).includes(needle)) hits.push(entry);
    } catch {}
  }
  return hits;
}

// The account card's plan line, as shown in the window; a mismatch names what it showed.
async function planLineIs(plan) {
  const shown = await program.shownText('[data-testid="plan-line"]');
  if (shown !== plan) throw new Error(`the plan line shows ${JSON.stringify(shown)}`);
  return true;
}

async function startKeyring() {
  // Unlocked with a password on standard input, for this profile only, on the test's own bus.
  keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: profile.env, stdio: ['pipe', 'ignore', 'inherit'] });
  keyring.stdin.end('test password');
  await waitFor('the keyring on the bus', async () => {
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
      'org.freedesktop.secrets'], { env: profile.env });
    return stdout.includes('true');
  }, { timeout: 20000, interval: 200 });
}

// How many items of the keyring on the test's bus carry this key attribute.
async function keyringItems(key) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
    `{'key': '${key}'}`], { env: profile.env });
  return stdout.split("'/org/freedesktop/secrets/collection/").length - 1;
}

// A failing test leaves a picture of the window beside its output, named after the test.
const onScreen = (name, body) => async () => {
  try {
    await body();
  } catch (e) {
    if (program) {
      const file = join(process.cwd(), `first_start-${name}-failure.png`);
      await program.screenshot().then((png) => writeFileSync(file, png), () => {});
      e.message += ` (window: ${file})`;
    }
    throw e;
  }
};

before(async () => {
  stateDir = mkdtempSync(join(tmpdir(), 'velmorian-first-start-service-'));
  service = await startService({ stateDir, apiPort: ports.api, ipPort: ports.ip, panelPort: ports.panel });
  ca = readFileSync(service.caFile);
  profile = makeProfile({ VELMORIAN_DEV_CA_FILE: service.caFile });
  await startKeyring();
});

after(async () => {
  await program?.stop();
  keyring?.kill();
  await service?.close();
  if (profile) await removeProfile(profile.root);
  if (stateDir) rmSync(stateDir, { recursive: true, force: true });
});

test('the first start mints and keeps a device id, registers it, opens a session and shows the plan', onScreen('first', async () => {
  await serveWithPlan(FIRST_PLAN);
  assert.equal(appFile('secure.json'), null, 'a fresh profile has no stored device id');

  program = await Program.start({ profile });
  // A first start opens on the welcome screen; its main button leads to the home screen.
  await waitFor('the first-start screen\'s main button', () => program.click(START_BUTTON), SLOW);
  await waitFor(`the plan line to show ${FIRST_PLAN}`, () => planLineIs(FIRST_PLAN), SLOW);

  const secure = readJson('secure.json');
  assert.match(secure?.device_id ?? '', UUID_V4);
  const id = secure.device_id;

  await waitFor('the session token request', async () =>
    named(await apiRequests(), 'GET', '/device/session_token').length > 0, SLOW);
  await waitFor('the session kind to be stored', async () => readJson('secure.json')?.session_kind === 'device', SLOW);

  const requests = await apiRequests();
  const register = named(requests, 'POST', '/device/register');
  assert.equal(register.length, 1);
  assert.deepEqual(register[0].body, { device_id: id, platform: 'linux' });
  assert.ok(named(requests, 'GET', '/device/status').length >= 1);
  assert.equal(named(requests, 'GET', '/device/session_token').length, 1);
  sameDeviceEverywhere(requests, id);

  // The token the service issued went to the keyring, and into no file of the profile in clear.
  const stored = await program.invoke('plugin:secret|get', { key: 'session_token' });
  assert.equal(stored.ok, true, stored.error);
  const token = JSON.parse(stored.json);
  assert.match(token ?? '', /^dev-device-session-\d+$/);
  assert.equal(await keyringItems('session_token'), 1);
  assert.deepEqual(filesContaining(profile.root, token), []);
  assert.deepEqual(modes(privatePaths()), privatePaths());
}));

test('a second start of the same profile reuses the device id and the stored session', onScreen('second', async () => {
  assert.ok(program, 'the first start ran');
  const id = readJson('secure.json').device_id;
  await program.stop();
  program = null;

  // As if the cached subscription were two hours old: the start-up refreshes it from the service.
  const settingsFile = appFile('settings.json');
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  assert.equal(typeof settings.cachedSubscription?.ts, 'number');
  settings.cachedSubscription.ts = Date.now() - 2 * 3_600_000;
  writeFileSync(settingsFile, JSON.stringify(settings));

  await serveWithPlan(LATER_PLAN);
  // As an earlier version left them: open to everyone. The start narrows them again.
  for (const [path, mode] of Object.entries(privatePaths())) chmodSync(path, mode === 0o700 ? 0o755 : 0o644);

  program = await Program.start({ profile });
  await waitFor(`the plan line to show ${LATER_PLAN}`, () => planLineIs(LATER_PLAN), SLOW);

  assert.equal(readJson('secure.json').device_id, id);
  assert.equal(await program.exec('return document.querySelector(\'[data-testid="onboarding"]\') === null'), true,
    'the first-start screen is not shown again');
  const requests = await apiRequests();
  const register = named(requests, 'POST', '/device/register');
  assert.equal(register.length, 1);
  assert.equal(register[0].body?.device_id, id);
  assert.ok(named(requests, 'GET', '/device/status').length >= 1);
  sameDeviceEverywhere(requests, id);
  // The token came back from the keyring: no new session was asked for.
  assert.deepEqual(named(requests, 'GET', '/device/session_token'), []);
  assert.deepEqual(modes(privatePaths()), privatePaths());
}));
