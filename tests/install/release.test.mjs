// The installed release, run as a user runs it: an unprivileged uid the machine never had,
// with a home folder, session bus, display and unlocked keyring of its own, against the
// development service. Runs as root in a network and mount namespace of its own (release_test.sh),
// where the system's trust store is made to hold the service's CA as well. A release build has
// no automation, so the test sees what a user and the desktop see: the window's text and buttons
// over the accessibility bus, the tray, the service's requests and the program's files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import {
  mkdtempSync, mkdirSync, readFileSync, readdirSync, existsSync, lstatSync, chmodSync, chownSync, cpSync,
  appendFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { startService } from '../../tools/dev-service/lib/service.mjs';
import { subscriptionEntry } from '../../tools/dev-service/lib/fixtures.mjs';
import { waitFor, removeProfile, serviceControl } from '../program/harness.mjs';

const run = promisify(execFile);
const prefix = process.env.VELMORIAN_PREFIX;
const appId = process.env.VELMORIAN_APP_ID;
const core = join(prefix, 'libexec/velmorian/binaries/sing-box');
const PLAN = 'Семейный';
const START_BUTTON = 'Начать — 7 дней бесплатно';
const START_AT_LOGON = 'Запускать при старте системы';
const SLOW = { timeout: 90000, interval: 250 };
const CAPABILITY_COMMAND = 'sudo setcap cap_net_admin,cap_net_bind_service=eip';

const port = (name) => Number(new URL(process.env[name]).port || 443);

// The first uid from `from` on that neither the user nor the group database knows.
function unusedId(from) {
  for (let id = from; id < from + 1000; id++) {
    try {
      execFileSync('getent', ['passwd', String(id)]);
    } catch {
      try {
        execFileSync('getent', ['group', String(id)]);
      } catch {
        return id;
      }
    }
  }
  throw new Error('no unused uid');
}

let service;
let stateDir;
let ca;
let uid;
let home;
let env;
let coreState;
const children = [];
const scratch = [];  // the test's own folders, removed at its end
const scratchDir = (name) => {
  const dir = mkdtempSync(join(tmpdir(), `velmorian-release-${name}-`));
  scratch.push(dir);
  return dir;
};

// A process as the test's user: its own uid and gid, no supplementary groups.
function asUser(command, args, options = {}) {
  const child = spawn('setpriv', ['--reuid', String(uid), '--regid', String(uid), '--clear-groups', '--', command, ...args],
    { env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.push(child);
  return child;
}
const runAsUser = (command, args) =>
  run('setpriv', ['--reuid', String(uid), '--regid', String(uid), '--clear-groups', '--', command, ...args], { env });

// The first line of a stream that matches, once it arrives.
function lineOf(stream, match) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    const onData = (chunk) => {
      buffer += chunk;
      const found = buffer.split('\n').find((l) => match.test(l));
      if (found !== undefined) { stream.off('data', onData); resolve(found); }
    };
    stream.on('data', onData);
    stream.once('end', () => reject(new Error(`the stream ended before ${match}`)));
  });
}

const control = (method, path, body) => serviceControl(service.ports.api, ca, method, path, body);
const apiRequests = async (method, path) =>
  (await control('GET', 'requests')).filter((r) => r.host === `127.0.0.1:${service.ports.api}` &&
    r.method === method && r.path === path);

// Makes the library's default trust store (the bundle libcurl names, and the folder it lies in)
// hold the service's CA besides the system's own, in this mount namespace only.
async function trustServiceCa() {
  const bundle = (await run('curl-config', ['--ca'])).stdout.trim();
  const folder = dirname(bundle);
  const copy = scratchDir('certs');
  chmodSync(copy, 0o755);
  cpSync(folder, copy, { recursive: true, verbatimSymlinks: true });
  rmSync(join(copy, 'ca-certificates.crt'), { force: true });
  cpSync(bundle, join(copy, 'ca-certificates.crt'), { dereference: true });
  appendFileSync(join(copy, 'ca-certificates.crt'), ca);
  const hash = (await run('openssl', ['x509', '-hash', '-noout', '-in', service.caFile])).stdout.trim();
  cpSync(service.caFile, join(copy, `${hash}.0`));
  chmodSync(join(copy, `${hash}.0`), 0o644);
  await run('mount', ['--bind', copy, folder]);
}

// The TUN device node as desktops have it (udev makes it 0666; the capability, not the node's
// mode, decides who may make a device). Containers often leave it 0600: a node of the same
// device is bound over it in this mount namespace only.
async function desktopTunDevice() {
  const dir = scratchDir('dev');
  await run('mknod', ['-m', '0666', join(dir, 'tun'), 'c', '10', '200']);
  await run('mount', ['--bind', join(dir, 'tun'), '/dev/net/tun']);
}

async function startSession() {
  uid = unusedId(61000);
  home = scratchDir('home');
  const runtime = join(home, 'runtime');
  mkdirSync(runtime);
  coreState = scratchDir('core');
  for (const dir of [home, runtime, coreState]) {
    chownSync(dir, uid, uid);
    chmodSync(dir, 0o700);
  }
  // The user's entry, which the session bus insists on, only in this mount namespace.
  const files = scratchDir('db');
  chmodSync(files, 0o755);
  for (const [name, line] of [['passwd', `velmorian-test:x:${uid}:${uid}::${home}:/bin/sh`], ['group', `velmorian-test:x:${uid}:`]]) {
    writeFileSync(join(files, name), `${readFileSync(`/etc/${name}`, 'utf8')}${line}\n`, { mode: 0o644 });
    await run('mount', ['--bind', join(files, name), `/etc/${name}`]);
  }
  env = {
    PATH: process.env.PATH,
    HOME: home,
    USER: 'velmorian-test',
    LOGNAME: 'velmorian-test',
    XDG_RUNTIME_DIR: runtime,
    LANG: 'C.UTF-8',
    // The stand-in core fails as sing-box does when it may not make the TUN device.
    STAND_IN_TUN_REQUIRED: '1',
    STAND_IN_STATE_DIR: coreState,
  };
  const bus = asUser('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${runtime}/bus`, '--print-address=1']);
  env.DBUS_SESSION_BUS_ADDRESS = (await lineOf(bus.stdout, /^unix:/)).trim();
  const display = asUser('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp']);
  env.DISPLAY = `:${(await lineOf(display.stdout, /^\d+$/)).trim()}`;
  const keyring = asUser('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { stdio: ['pipe', 'ignore', 'inherit'] });
  keyring.stdin.end('test password');
  await waitFor('the keyring on the bus', async () => (await runAsUser('gdbus', ['call', '--session', '--dest',
    'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'])).stdout.includes('true'), { timeout: 20000 });
}

// One run of the installed command, with a tray on the bus to see it by; its diagnostics go to
// the test's output.
async function startProgram() {
  const watcher = asUser(process.env.VELMORIAN_SNI_WATCHER, []);
  await lineOf(watcher.stdout, /^ready$/);
  const program = asUser(join(prefix, 'bin/velmorian'), [], { stdio: ['ignore', 'ignore', 'inherit'] });
  const p = { program, watcher };
  const [, name, path] = (await lineOf(watcher.stdout, /^item /)).split(' ');
  p.item = { name, path };
  return p;
}

// Ends a run as a session's end does, with SIGTERM, and gives how the program ended: its exit
// code, or the signal that ended it.
async function stopProgram(p) {
  let how = null;
  p.program.once('exit', (code, signal) => { how = code ?? signal; });
  p.program.kill('SIGTERM');
  await waitFor('the program to end', () => how !== null, { timeout: 30000 });
  p.watcher.kill();
  return how;
}

// The cores the stand-in recorded ("<role> <pid>" a line) that still run.
function runningCores() {
  const file = join(coreState, 'starts');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => Number(l.split(' ')[1]))
    .filter((pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')));
}

// The window's text as assistive technology reads it: what is on screen, one element a line.
const shownLines = async () =>
  (await runAsUser(process.env.VELMORIAN_A11Y_READER, ['text'])).stdout.split('\n');
const shows = async (text) => (await shownLines()).some((line) => line.includes(text));

const tooltip = async (p) => (await runAsUser('gdbus', ['call', '--session', '--dest', p.item.name, '--object-path',
  p.item.path, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip'])).stdout;
// The tray menu's "connect" entry (the second), as a click on it.
const clickConnect = (p) => runAsUser('gdbus', ['call', '--session', '--dest', p.item.name, '--object-path', '/MenuBar',
  '--method', 'com.canonical.dbusmenu.Event', '2', 'clicked', '<0>', '0']);

// The page's key-value file in the application's folder under the user's configuration folder.
function appFile(name) {
  const file = join(home, '.config', appId, name);
  return existsSync(file) ? file : null;
}
const readJson = (name) => (appFile(name) ? JSON.parse(readFileSync(appFile(name), 'utf8')) : null);

// Every folder and regular file below home that is not the test's own or the keyring's, with
// what is wrong with it.
function faultyModes() {
  const theirs = new Set([home, join(home, 'runtime'), join(home, '.local'), join(home, '.local/share'),
    join(home, '.local/share/keyrings'), join(home, 'runtime/keyring')]);
  const faults = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = lstatSync(path);
      if (st.isDirectory()) {
        if (!theirs.has(path)) {
          if ((st.mode & 0o777) !== 0o700) faults.push(`${path}: folder mode ${(st.mode & 0o777).toString(8)}`);
          if (st.uid !== uid) faults.push(`${path}: folder owned by ${st.uid}`);
        }
        if (path !== join(home, '.local/share/keyrings') && path !== join(home, 'runtime/keyring')) walk(path);
      } else if (st.isFile()) {
        if ((st.mode & 0o777) !== 0o600) faults.push(`${path}: file mode ${(st.mode & 0o777).toString(8)}`);
        if (st.uid !== uid) faults.push(`${path}: file owned by ${st.uid}`);
      }
    }
  };
  walk(home);
  return faults;
}

before(async () => {
  stateDir = scratchDir('service');
  service = await startService({ stateDir, apiPort: port('VELMORIAN_API_ORIGIN'),
    ipPort: port('VELMORIAN_IP_LOOKUP_ORIGIN_1'), panelPort: port('VELMORIAN_PANEL_ORIGIN') });
  ca = readFileSync(service.caFile);
  await trustServiceCa();
  await desktopTunDevice();
  const subUrl = `https://localhost:${service.ports.api}/sub/base64`;
  await control('POST', 'fields', { path: '/launcher/version', fields: { version: '0.0.1' } });
  await control('POST', 'fields', {
    path: '/device/status', fields: { subscriptions: [{ ...subscriptionEntry(subUrl), name: PLAN, plan: PLAN }] },
  });
  await startSession();
});

after(async () => {
  for (const child of children) child.kill('SIGKILL');
  await service?.close();
  // The web engine's processes may still write for a moment after the program ended.
  for (const dir of scratch) await removeProfile(dir);
});

let first;

// A themed icon name that the prefix's hicolor theme holds, in the sizes menus and panels use.
function assertIconInPrefix(icon) {
  assert.equal(icon, appId);
  const theme = join(prefix, 'share/icons/hicolor');
  for (const size of ['48x48', '256x256', 'scalable']) {
    const ext = size === 'scalable' ? 'svg' : 'png';
    assert.ok(existsSync(join(theme, size, 'apps', `${icon}.${ext}`)), `${size} icon`);
  }
}

test('the installed desktop entry validates and its icon resolves in the prefix\'s hicolor theme', async () => {
  const entry = join(prefix, 'share/applications', `${appId}.desktop`);
  await run('desktop-file-validate', [entry]);
  const text = readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec="${prefix}/bin/velmorian"$`, 'm'));
  assertIconInPrefix(/^Icon=(.*)$/m.exec(text)?.[1]);
});

test('as a new user the installed program registers the device, opens a session and keeps the subscription', async () => {
  first = await startProgram();
  // The first start opens on the welcome screen; its main button leads to the home screen.
  await waitFor('the welcome screen', () => shows(START_BUTTON), SLOW);
  await runAsUser(process.env.VELMORIAN_A11Y_READER, ['press', START_BUTTON]);
  await waitFor(`the window to show the plan ${PLAN}`, () => shows(PLAN), SLOW);
  await waitFor('the device to register', async () => (await apiRequests('POST', '/device/register')).length === 1, SLOW);
  await waitFor('the session token request', async () => (await apiRequests('GET', '/device/session_token')).length === 1, SLOW);
  await waitFor(`the subscription ${PLAN} to be kept`, () =>
    JSON.stringify(readJson('settings.json')?.cachedSubscription ?? null).includes(PLAN), SLOW);
  const id = readJson('secure.json')?.device_id;
  assert.deepEqual((await apiRequests('POST', '/device/register'))[0].body, { device_id: id, platform: 'linux' });
  await waitFor('the session kind to be stored', () => readJson('secure.json')?.session_kind === 'device', SLOW);
  const { stdout } = await runAsUser('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
    "{'key': 'session_token'}"]);
  assert.equal(stdout.split("'/org/freedesktop/secrets/collection/").length - 1, 1, 'one token in the keyring');
  assert.match(await tooltip(first), /'Velmorian — отключено'/);
});

test('start at logon writes an autostart entry that validates, for the installed command and its icon', async () => {
  assert.ok(first, 'the first start ran');
  await runAsUser(process.env.VELMORIAN_A11Y_READER, ['press', 'Настройки']);
  await waitFor('the settings screen', () => shows(START_AT_LOGON), SLOW);
  await runAsUser(process.env.VELMORIAN_A11Y_READER, ['press', START_AT_LOGON]);
  const folder = join(home, '.config/autostart');
  const entry = await waitFor('the autostart entry', () =>
    existsSync(folder) && readdirSync(folder).filter((f) => f.endsWith('.desktop')).map((f) => join(folder, f))[0], SLOW);
  await runAsUser('desktop-file-validate', [entry]);
  const text = readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec=.*${prefix}/(bin|libexec/velmorian)/velmorian"? --minimized$`, 'm'));
  assertIconInPrefix(/^Icon=(.*)$/m.exec(text)?.[1]);
  await runAsUser(process.env.VELMORIAN_A11Y_READER, ['press', 'Главная']);
});

test('without its capability the core does not connect, and the program says how to grant it', async () => {
  assert.ok(first, 'the first start ran');
  await clickConnect(first);
  await waitFor('the tray to show the failure', async () => /ошибка подключения/.test(await tooltip(first)), SLOW);
  await waitFor('the window to show the capability command', () => shows(`${CAPABILITY_COMMAND} ${core}`), SLOW);
});

test('everything the program wrote is the user\'s own: 0600 files in 0700 folders', () => {
  assert.ok(first, 'the first start ran');
  assert.deepEqual(faultyModes(), []);
});

test('after a restart the session is kept, and with its capability the core connects', async () => {
  assert.ok(first, 'the first start ran');
  assert.equal(await stopProgram(first), 0, 'SIGTERM ends the program as a quit does');
  first = null;
  await run('setcap', ['cap_net_admin,cap_net_bind_service=eip', core]);
  // As if the cached subscription were two hours old: the start-up asks the service again, and
  // with it would come any new session request.
  const settingsFile = appFile('settings.json');
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  settings.cachedSubscription.ts = Date.now() - 2 * 3_600_000;
  writeFileSync(settingsFile, JSON.stringify(settings));
  const statusBefore = (await apiRequests('GET', '/device/status')).length;

  const again = await startProgram();
  await waitFor(`the window to show the plan ${PLAN}`, () => shows(PLAN), SLOW);
  assert.equal(await shows(START_BUTTON), false, 'no welcome screen after a restart');
  await waitFor('the subscription refresh', async () => (await apiRequests('GET', '/device/status')).length > statusBefore, SLOW);
  await clickConnect(again);
  await waitFor('the tray to show the connection', async () => {
    const shown = await tooltip(again);
    return !/отключено|подключение|ошибка/.test(shown) && /'Velmorian — /.test(shown);
  }, SLOW);
  const { stdout } = await run('ip', ['-o', 'link', 'show', 'type', 'tun']);
  assert.notEqual(stdout.trim(), '', 'the core made its TUN device');
  // Long after the start-up: the session came back from the keyring, nothing was asked anew.
  assert.equal((await apiRequests('GET', '/device/session_token')).length, 1, 'no new session was asked for');
  const id = readJson('secure.json')?.device_id;
  assert.deepEqual((await apiRequests('POST', '/device/register')).map((r) => r.body?.device_id), [id, id],
    'the same device registers at each start');
  assert.deepEqual(faultyModes(), []);

  // The session ends: the program disconnects and ends, and its core, which holds a capability
  // and so outlives a parent's death signal, ends with it.
  assert.ok(runningCores().length > 0, 'the connected core runs');
  assert.equal(await stopProgram(again), 0);
  await waitFor('the core to end', () => runningCores().length === 0, SLOW);
});
