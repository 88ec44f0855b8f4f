// Benchmarks of the whole program (figures only; nothing here fails on timing):
// - process start to the page's first contentful paint, under Xvfb;
// - `vpn_status` round trip through the real bridge, median of 1000 sequential calls;
// - PSS of all the program's processes 5 s after start, with accelerated compositing on and
//   off, side by side with a Chromium --app window showing the same built page.
// Usage (inside a session bus and an X display): node bench/program.mjs <build-dir>
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, existsSync, rmSync, chmodSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve } from 'node:path';
import { Program, sleep, waitFor } from '../tests/program/harness.mjs';

const build = resolve(process.argv[2] ?? 'build/bench');
const binary = join(build, 'velmorian');
const dist = join(build, 'src/shell/ui-dist');
const ticks = 100;  // USER_HZ on Linux
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pids = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
const stat = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), start: Number(rest[19]) };
  } catch { return null; }
};
const exeOf = (pid) => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return ''; } };
const startMs = (pid) => bootMs + (stat(pid).start * 1000) / ticks;

// The process and every descendant.
function tree(root) {
  const all = pids().map((pid) => ({ pid, s: stat(pid) })).filter((p) => p.s);
  const out = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!out.includes(p.pid) && out.includes(p.s.ppid)) { out.push(p.pid); grew = true; }
  }
  return out;
}
function pssKb(root) {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      total += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return total;
}
// The program the driver launched (other copies of the same binary may run elsewhere).
const programPid = (parent) => pids().find((pid) => exeOf(pid) === binary && stat(pid)?.ppid === parent);

function freshEnv(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmorian-bench-'));
  for (const d of ['data', 'config', 'cache', 'runtime']) mkdirSync(join(root, d));
  chmodSync(join(root, 'runtime'), 0o700);
  return {
    root,
    env: {
      ...process.env, HOME: root, XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CACHE_HOME: join(root, 'cache'), XDG_RUNTIME_DIR: join(root, 'runtime'), ...extra,
    },
  };
}

async function stopTree(child, pid) {
  const members = pid ? tree(pid) : [];
  child.kill('SIGTERM');
  for (const p of members) { try { process.kill(p, 'SIGKILL'); } catch {} }
  await sleep(500);
}

const compositing = { on: {}, off: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } };

// First paint and round trip through WebKitWebDriver (the program runs with --automation).
async function driven(mode) {
  Object.assign(process.env, compositing[mode]);
  if (mode === 'on') delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  const program = await Program.start();
  try {
    const pid = programPid(program.driver.pid);
    if (!pid) throw new Error('cannot find the program the driver started');
    await program.request('POST', `/session/${program.session}/timeouts`, { script: 300000 });
    const paint = await waitFor('a paint entry', () => program.exec(
      `const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
              || performance.getEntriesByType('paint').find((p) => p.name === 'first-paint');
       return e ? [performance.timeOrigin + e.startTime, e.name] : null;`));
    const firstPaint = paint[0] - startMs(pid);
    // The page's clock is coarse (about 1 ms), so each of the 1000 samples is the mean of a
    // batch of 5 sequential calls; the figure is the median of those samples.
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
    return { firstPaint, paintEntry: paint[1], roundTrip: median(times) };
  } finally {
    await program.stop();
  }
}

// PSS 5 s after a plain start of the program (as a user starts it).
async function programPss(mode) {
  const { root, env } = freshEnv(compositing[mode]);
  if (mode === 'on') delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  await sleep(5000);
  const kb = pssKb(child.pid);
  await stopTree(child, child.pid);
  rmSync(root, { recursive: true, force: true });
  return kb;
}

// The same built page in a Chromium --app window, served over loopback HTTP.
async function chromiumPss() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/' || !extname(path)) path = '/index.html';
    const file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file)) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { root, env } = freshEnv();
  const child = spawn('chromium', [
    `--app=http://127.0.0.1:${server.address().port}/`, `--user-data-dir=${join(root, 'chromium')}`,
    '--window-size=1120,720', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run',
  ], { env, stdio: 'ignore' });
  await sleep(5000);
  const kb = pssKb(child.pid);
  await stopTree(child, child.pid);
  server.close();
  rmSync(root, { recursive: true, force: true });
  return kb;
}

const mb = (kb) => (kb / 1024).toFixed(1);
const runs = Number(process.env.VELMORIAN_BENCH_RUNS ?? 3);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average before: ${load()}; ${runs} run(s) of each, medians`);
const rows = [];
for (const mode of ['on', 'off']) {
  const d = [];
  const kb = [];
  for (let i = 0; i < runs; i++) {
    d.push(await driven(mode));
    kb.push(await programPss(mode));
  }
  rows.push({
    mode,
    firstPaint: median(d.map((x) => x.firstPaint)),
    paintEntry: d[0].paintEntry,
    roundTrip: median(d.map((x) => x.roundTrip)),
    kb: median(kb),
  });
}
const chromiumRuns = [];
for (let i = 0; i < runs; i++) chromiumRuns.push(await chromiumPss());
const chromium = median(chromiumRuns);
for (const r of rows) {
  console.log(`compositing ${r.mode}: start to ${r.paintEntry} ${r.firstPaint.toFixed(0)} ms (goal <= 300); ` +
              `vpn_status round trip ${r.roundTrip.toFixed(3)} ms (goal <= 0.3); ` +
              `PSS after 5 s ${mb(r.kb)} MB = ${(r.kb / chromium).toFixed(2)} x Chromium (goal <= 0.6)`);
}
console.log(`Chromium --app, same page: PSS after 5 s ${mb(chromium)} MB`);
console.log(`load average after: ${load()}`);
