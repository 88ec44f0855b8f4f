// Whole-program benchmark against a floor: the program and bench/floor_window.cpp (one GTK window
// with one web view showing a one-line page, with the program's compositing choice and engine
// settings) are started
// the same way (WebKitWebDriver, this display), alternated run by run, and measured the same way:
// - process start to the page's first contentful paint;
// - idle CPU of the whole process tree over 10 s after 6 s of settling, per screen: first start,
//   home disconnected, home connected (stand-in core, traffic counters running), servers,
//   settings, and the window hidden in the tray, disconnected and connected (against the floor's
//   window hidden too), the hidden ones also a minute after hiding, each as the exact CPU time of
//   the tree's processes (see idle());
// - PSS, USS (Private_Clean + Private_Dirty) and anonymous memory of the whole process tree at the
//   end of each idle window (/proc/<pid>/smaps_rollup), and how each splits between the launched
//   process, the web process, the network process and any other (the core);
// - the page's start-up steps on the way to the first paint (navigation, response, main script,
//   DOM ready, load), from the process start;
// - the page's start-up scripts, raw and Brotli;
// - the `vpn_status` round trip through the real bridge (median of 1000 sequential calls).
// Figures only; nothing here fails on timing.
// Usage (inside a session bus, an X display and a network namespace of its own):
//   node bench/program.mjs <build-dir>
import { mkdirSync, readFileSync, readdirSync, writeFileSync, copyFileSync, chmodSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { Program, descendants, makeProfile, removeProfile, sleep, waitFor } from '../tests/program/harness.mjs';

const build = resolve(process.argv[2] ?? 'build/bench');
const programBinary = join(build, 'velmorian');
const floorBinary = join(build, 'bench/floor-window');
const dist = join(build, 'src/shell/ui-dist');
const standInCore = join(build, 'tools/stand-in-core');
const processClock = join(build, 'bench/process-clock');
const appId = 'io.velmorian.client';
const runs = Number(process.env.VELMORIAN_BENCH_RUNS ?? 3);
const SETTLE_MS = 6000;
// The hidden window's work after it went to the tray (the engine decommitting freed memory,
// collecting, checking the hidden page's process) ends within a minute; the steady figure is
// taken after that.
const HIDDEN_STEADY_MS = 60000;
const IDLE_MS = 10000;
const CONNECT_LOOPS_MS = 8000;
const USER_HZ = 100;
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const statOf = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return {
      ppid: Number(rest[1]),
      cpu: Number(rest[11]) + Number(rest[12]),
      children: Number(rest[13]) + Number(rest[14]),
      start: Number(rest[19]),
    };
  } catch {
    return null;
  }
};
// The memory figures of a process, in kB, each the sum of these fields of its smaps_rollup: PSS
// (its share of every page it maps), USS (the pages only it maps) and its anonymous memory.
const MEASURES = { pss: ['Pss'], uss: ['Private_Clean', 'Private_Dirty'], anon: ['Anonymous'] };
const memoryKb = (pid) => {
  let text = '';
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    // ended: no memory
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return Object.fromEntries(Object.entries(MEASURES).map(([m, fields]) => [m, fields.reduce((sum, f) => sum + field(f), 0)]));
};

// The launched executable (the driver's child) and everything below it.
function launched(program, binary) {
  const pid = descendants(program.driver.pid).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === binary;
    } catch {
      return false;
    }
  });
  if (!pid) throw new Error(`cannot find ${binary} below the driver`);
  return pid;
}
const tree = (root) => [root, ...descendants(root)];
const PARTS = ['app', 'web', 'network', 'other'];
function partOf(pid, root) {
  if (pid === root) return 'app';
  try {
    const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    if (exe.endsWith('WebKitWebProcess')) return 'web';
    if (exe.endsWith('WebKitNetworkProcess')) return 'network';
  } catch {
    // ended between the listing and here: counted as other, with no memory
  }
  return 'other';
}

// The CPU time of each live process of `pids` in nanoseconds (bench/process-clock: the kernel's
// sum over all its threads, ended ones included); a process that is gone has none.
function clocks(pids) {
  const out = new Map();
  const r = spawnSync(processClock, pids.map(String), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`process-clock: ${r.stderr || r.error}`);
  for (const line of r.stdout.trim().split('\n')) {
    const [pid, ns] = line.split(' ');
    if (ns !== '-') out.set(Number(pid), Number(ns));
  }
  return out;
}

// Percent of one core the tree used over IDLE_MS, after `settleMs`, and its memory (each of
// MEASURES) at the end, in all and by part. A process alive at the end counts its CPU time from the start of the window (from
// zero when it was born inside it), to the nanosecond. A process that ended inside the window,
// and any born and ended inside it, are counted from the tick figures: the CPU time their parents
// in the tree collected from them (cutime + cstime, 10 ms ticks), less what those known at the
// start had spent by then with theirs. (One reaped by a process outside the tree would be missed.)
async function idle(root, settleMs = SETTLE_MS) {
  await sleep(settleMs);
  const first = tree(root);
  const stat0 = new Map(first.map((p) => [p, statOf(p)]));
  const ns0 = clocks(first);
  const t0 = performance.now();
  await sleep(IDLE_MS);
  const seconds = (performance.now() - t0) / 1000;
  const last = tree(root);
  const stat1 = new Map(last.map((p) => [p, statOf(p)]));
  const all = [...new Set([...first, ...last])];
  const ns1 = clocks(all);
  let ns = 0;
  let reapedTicks = 0;
  for (const p of all) {
    const [was, is] = [stat0.get(p), stat1.get(p)];
    if (ns1.has(p)) ns += ns1.get(p) - (ns0.get(p) ?? 0);
    else reapedTicks -= (was?.cpu ?? 0) + (was?.children ?? 0);
    if (is) reapedTicks += is.children - (was?.children ?? 0);
  }
  ns += (Math.max(0, reapedTicks) * 1e9) / USER_HZ;
  const mem = Object.fromEntries(Object.keys(MEASURES).map((m) => [m, Object.fromEntries(PARTS.map((part) => [part, 0]))]));
  for (const p of last) {
    const kb = memoryKb(p);
    for (const m of Object.keys(MEASURES)) mem[m][partOf(p, root)] += kb[m] / 1024;
  }
  for (const m of Object.keys(MEASURES)) mem[m].total = PARTS.reduce((sum, part) => sum + mem[m][part], 0);
  return { cpu: (100 * ns) / 1e9 / seconds, mem };
}
// The memory figures of one idle window on one screen ('' for the floor's one): for each measure
// the total ("uss home") and each part ("uss home web").
function memoryFigures(screen, still) {
  const out = {};
  for (const m of Object.keys(MEASURES)) {
    const name = screen ? `${m} ${screen}` : m;
    out[name] = still.mem[m].total;
    for (const part of PARTS) out[`${name} ${part}`] = still.mem[m][part];
  }
  return out;
}

// Process start to the first contentful paint, and the page's start-up on the way there, each in
// ms from the process start: `name` prefixes the figures ("fcp home", "timeline home response").
const TIMELINE = ['navigation', 'response', 'script', 'dom ready', 'load'];
async function firstPaint(program, pid, name = '') {
  const times = await waitFor('the first contentful paint', () => program.exec(
    `const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
     if (!e) return null;
     const n = performance.getEntriesByType('navigation')[0];
     const script = performance.getEntriesByName('app-script-start')[0];
     const at = (t) => (t === undefined ? null : performance.timeOrigin + t);
     return { fcp: at(e.startTime), navigation: at(0), response: at(n?.responseEnd), script: at(script?.startTime),
              'dom ready': at(n?.domContentLoadedEventEnd), load: at(n?.loadEventEnd || undefined) };`),
  { timeout: 60000, interval: 50 });
  const start = bootMs + (statOf(pid).start * 1000) / USER_HZ;
  const key = (k) => (name ? `${k} ${name}` : k);
  const out = { [key('fcp')]: times.fcp - start };
  for (const k of TIMELINE) out[key(`timeline ${k}`)] = times[k] === null ? NaN : times[k] - start;
  return out;
}

function writeStoreFile(profile, name, values) {
  const dir = join(profile.env.XDG_CONFIG_HOME, appId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), JSON.stringify(values));
}

// A profile whose resource folder holds the stand-in core in both cores' names.
function profileWithCores(root) {
  const resources = join(root, 'resources');
  mkdirSync(join(resources, 'binaries'), { recursive: true });
  for (const core of ['sing-box', 'xray']) {
    copyFileSync(standInCore, join(resources, 'binaries', core));
    chmodSync(join(resources, 'binaries', core), 0o755);
  }
  return resources;
}

const click = (program, xpath) => waitFor(xpath, () => program.click(xpath), { timeout: 30000 });
const at = (program, path) => waitFor(path, async () => (await program.exec('return location.pathname')) === path,
  { timeout: 30000 });
const shown = (program, selector) => waitFor(selector, () => program.exec(
  'return document.querySelector(arguments[0]) !== null', selector), { timeout: 30000 });

// What the title bar's close button asks (a click through the driver would wait on the window
// it hides).
async function hideToTray(program) {
  const closed = await program.invoke('plugin:window|close', { label: 'main' });
  if (!closed.ok) throw new Error(`close: ${closed.error}`);
  await waitFor('the window to hide', async () => !(await program.visible()));
  return performance.now();
}
// The idle figure of a window hidden at `hiddenAt`, taken HIDDEN_STEADY_MS after that.
const steadyIdle = (pid, hiddenAt) => idle(pid, Math.max(0, hiddenAt + HIDDEN_STEADY_MS - performance.now()));

async function withProgram(binary, { settings, secure, env = {} } = {}, body) {
  const profile = makeProfile(env);
  if (settings) writeStoreFile(profile, 'settings.json', settings);
  if (secure) writeStoreFile(profile, 'secure.json', secure);
  if (env.VELMORIAN_RESOURCE_DIR === 'profile') profile.env.VELMORIAN_RESOURCE_DIR = profileWithCores(profile.root);
  const program = await Program.start({ profile, binary });
  try {
    const pid = launched(program, binary);
    return await body(program, pid);
  } finally {
    await program.stop();
    await removeProfile(profile.root);
  }
}

// One run of each kind; returns the figures by name.
async function floorRun() {
  return withProgram(floorBinary, {}, async (program, pid) => {
    const fcp = await firstPaint(program, pid);
    const still = await idle(pid);
    // The floor's window hidden too (SIGUSR1, bench/floor_window.cpp), for the hidden figures.
    process.kill(pid, 'SIGUSR1');
    await waitFor('the floor to hide', async () => (await program.exec('return document.visibilityState')) === 'hidden');
    const hiddenAt = performance.now();
    const hidden = await idle(pid);
    const steady = await steadyIdle(pid, hiddenAt);
    return { ...fcp, cpu: still.cpu, 'cpu hidden': hidden.cpu, 'cpu hidden steady': steady.cpu, ...memoryFigures('', still) };
  });
}

async function firstStartRun() {
  return withProgram(programBinary, {}, async (program, pid) => {
    const fcp = await firstPaint(program, pid, 'first start');
    await shown(program, '[data-testid="onboarding"]');
    const still = await idle(pid);
    return { ...fcp, 'cpu first start': still.cpu, ...memoryFigures('first start', still) };
  });
}

// A returning user: past the first-start screen, with the device id the first start stored (so
// the home screen's first paint is not also a first start's, which mints one).
const RETURNING = {
  settings: { onboardingSeen: true },
  secure: { device_id: '3f2a9c4e-1b7d-4e8a-9c65-0d4b2e7f8a13', session_kind: 'device' },
};

async function returningRun() {
  return withProgram(programBinary, RETURNING, async (program, pid) => {
    const out = await firstPaint(program, pid, 'home');
    await shown(program, 'nav');
    for (const name of ['home', 'servers', 'settings']) {
      if (name !== 'home') {
        await click(program, `//nav//a[@href='/${name}']`);
        await at(program, `/${name}`);
      }
      const still = await idle(pid);
      out[`cpu ${name}`] = still.cpu;
      Object.assign(out, memoryFigures(name, still));
    }
    const hiddenAt = await hideToTray(program);
    const hidden = await idle(pid);
    out['cpu hidden'] = hidden.cpu;
    out['cpu hidden steady'] = (await steadyIdle(pid, hiddenAt)).cpu;
    Object.assign(out, memoryFigures('hidden', hidden));
    return out;
  });
}

const VLESS = 'vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example.com#bench';

async function connectedRun() {
  return withProgram(programBinary, { settings: { onboardingSeen: true }, env: { VELMORIAN_RESOURCE_DIR: 'profile' } },
    async (program, pid) => {
      await shown(program, 'nav');
      const r = await program.invoke('vpn_connect', { payload: { vless_url: VLESS, server_label: 'bench' } });
      if (!r.ok) throw new Error(`vpn_connect: ${r.error}`);
      await shown(program, '[data-testid="tunnel"][data-phase="connected"]');
      // The orb's and the tunnel's loops run for their first 8 s after connecting
      // (ui/src/lib/motion.ts); the figure is the connection's steady cost after them.
      await sleep(CONNECT_LOOPS_MS);
      const still = await idle(pid);
      const times = await program.execAsync(
        `const done = arguments[arguments.length - 1];
         (async () => {
           const b = window.__VELMORIAN__;
           for (let i = 0; i < 200; i++) await b.invoke('vpn_status', {});
           const t = [];
           for (let i = 0; i < 1000; i++) {
             const s = performance.now();
             for (let k = 0; k < 5; k++) await b.invoke('vpn_status', {});
             t.push((performance.now() - s) / 5);
           }
           return t;
         })().then(done, (e) => done(String(e)));`);
      // The connection goes on while the window waits in the tray.
      const hiddenAt = await hideToTray(program);
      const hidden = await idle(pid);
      const steady = await steadyIdle(pid, hiddenAt);
      return {
        'cpu home connected': still.cpu,
        ...memoryFigures('home connected', still),
        'vpn_status round trip': median(times),
        'cpu hidden connected': hidden.cpu,
        'cpu hidden connected steady': steady.cpu,
        ...memoryFigures('hidden connected', hidden),
      };
    });
}

// The scripts index.html loads before the first screen, raw and Brotli-compressed.
function startScripts() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const main = /<script[^>]*src="\/?(assets\/[^"]+\.js)"/.exec(html)?.[1];
  const sizes = (f) => {
    const raw = readFileSync(join(dist, f));
    return { raw: raw.length, br: brotliCompressSync(raw, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length };
  };
  const all = files.map(sizes).reduce((a, b) => ({ raw: a.raw + b.raw, br: a.br + b.br }), { raw: 0, br: 0 });
  const js = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  return { main: sizes(main), start: all, startFiles: files.length, chunks: js.length };
}

for (const f of [programBinary, floorBinary, standInCore, processClock])
  if (!existsSync(f)) throw new Error(`missing ${f}: build the bench preset first`);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average before: ${load()}; ${runs} alternated run(s) of each, medians`);

const samples = {};
const floorSamples = {};
const add = (to, figures) => {
  for (const [k, v] of Object.entries(figures)) (to[k] ??= []).push(v);
};
for (let i = 0; i < runs; i++) {
  for (const run of [firstStartRun, returningRun, connectedRun]) {
    add(floorSamples, await floorRun());
    try {
      add(samples, await run());
    } catch (e) {
      console.log(`(${run.name} failed: ${e.message})`);
    }
  }
}

const floorOf = (k) => median(floorSamples[k] ?? []);
const floorFcp = floorOf('fcp');
const floorCpu = floorOf('cpu');
const floorHiddenCpu = floorOf('cpu hidden');
const floorSteadyCpu = floorOf('cpu hidden steady');
const ratio = (v, f) => (f > 0 ? `${(v / f).toFixed(2)} x` : '—');
const rows = [['figure', 'program', 'floor', 'ratio', 'goal']];
const row = (name, value, unit, floorValue, goal, digits = 0) =>
  rows.push([name, `${value.toFixed(digits)} ${unit}`, `${floorValue.toFixed(digits)} ${unit}`, ratio(value, floorValue), goal]);
const m = (k) => median(samples[k] ?? []);

row('start -> first contentful paint, first start', m('fcp first start'), 'ms', floorFcp, '<= 1.15 x');
row('start -> first contentful paint, home', m('fcp home'), 'ms', floorFcp, '<= 1.15 x');
for (const [name, key, goal] of [
  ['idle CPU, first-start screen', 'cpu first start', 'floor + 0.1'],
  ['idle CPU, home disconnected', 'cpu home', 'floor + 0.1'],
  ['idle CPU, home connected', 'cpu home connected', '<= 2 %'],
  ['idle CPU, servers', 'cpu servers', 'floor + 0.1'],
  ['idle CPU, settings', 'cpu settings', 'floor + 0.1'],
]) row(name, m(key), '%', floorCpu, goal, 2);
for (const [name, key] of [
  ['idle CPU, hidden in the tray (floor hidden too)', 'cpu hidden'],
  ['idle CPU, hidden in the tray, connected (floor hidden too)', 'cpu hidden connected'],
]) row(name, m(key), '%', floorHiddenCpu, '0 %', 2);
for (const [name, key] of [
  ['idle CPU, a minute in the tray (floor hidden too)', 'cpu hidden steady'],
  ['idle CPU, a minute in the tray, connected (floor hidden too)', 'cpu hidden connected steady'],
]) row(name, m(key), '%', floorSteadyCpu, '0 %', 2);
const screens = [
  ['first-start screen', 'first start'],
  ['home disconnected', 'home'],
  ['home connected', 'home connected'],
  ['servers', 'servers'],
  ['settings', 'settings'],
  ['hidden in the tray', 'hidden'],
  ['hidden in the tray, connected', 'hidden connected'],
];
const MEASURE_NAMES = { pss: 'PSS', uss: 'USS', anon: 'Anonymous' };
const MEASURE_GOALS = { pss: '', uss: '<= 1.10 x', anon: '' };
for (const measure of Object.keys(MEASURES))
  for (const [name, screen] of screens)
    row(`${MEASURE_NAMES[measure]}, ${name}`, m(`${measure} ${screen}`), 'MB', floorOf(measure), MEASURE_GOALS[measure], 1);
const s = startScripts();
rows.push(['main script, raw / Brotli', `${(s.main.raw / 1024).toFixed(1)} / ${(s.main.br / 1024).toFixed(1)} KiB`, '—', '—', '']);
rows.push([`scripts loaded at start (${s.startFiles} of ${s.chunks}), raw / Brotli`,
  `${(s.start.raw / 1024).toFixed(1)} / ${(s.start.br / 1024).toFixed(1)} KiB`, '—', '—', '']);
rows.push(['vpn_status round trip', `${m('vpn_status round trip').toFixed(3)} ms`, '—', '—', '<= 0.3 ms']);

const print = (table) => {
  const widths = table[0].map((_, c) => Math.max(...table.map((r) => r[c].length)));
  for (const r of table) console.log(r.map((cell, c) => cell.padEnd(widths[c])).join('  '));
};
print(rows);
// Where each memory figure's megabytes are (medians of each part, so they need not add up to the
// total's median exactly).
for (const measure of Object.keys(MEASURES)) {
  const parts = [[`${MEASURE_NAMES[measure]} by process, MB`, ...PARTS]];
  parts.push(['floor', ...PARTS.map((part) => floorOf(`${measure} ${part}`).toFixed(1))]);
  for (const [name, screen] of screens) parts.push([name, ...PARTS.map((part) => m(`${measure} ${screen} ${part}`).toFixed(1))]);
  console.log('');
  print(parts);
}
// Where the time to the first paint goes: each step of the page's start-up, in ms from the
// process start.
const timeline = [['start-up, ms from process start', ...TIMELINE, 'first paint']];
const steps = (key) => [...TIMELINE.map((k) => key(`timeline ${k}`)), key('fcp')];
timeline.push(['floor', ...steps((k) => k).map((k) => floorOf(k).toFixed(0))]);
for (const screen of ['first start', 'home']) timeline.push([screen, ...steps((k) => `${k} ${screen}`).map((k) => m(k).toFixed(0))]);
console.log('');
print(timeline);
console.log(`load average after: ${load()}`);
