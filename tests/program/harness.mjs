// Whole-program test harness: runs the real executable under WebKitWebDriver with its own XDG
// folders (the caller provides the X display and the session bus: xvfb-run, dbus-run-session),
// optionally with a StatusNotifierWatcher on that bus, or on a Wayland compositor of its own
// instead of the X display, and talks to the driver's HTTP API.

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync, readdirSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { crc32, deflateSync, inflateSync } from 'node:zlib';

export const programPath = process.env.VELMORIAN_PROGRAM;
const watcherPath = process.env.VELMORIAN_SNI_WATCHER;
const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Lines a child prints, with a way to wait for one.
function lines(child) {
  const seen = [];
  const waiters = [];
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      seen.push(line);
      for (const w of [...waiters]) if (w.match(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
    }
  });
  return {
    seen,
    next(match, timeout = 15000) {
      const found = seen.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { match, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error('timed out waiting for a line')), timeout);
      });
    },
  };
}

// Every live process below `root` (children, grandchildren, ...).
// The process among the driver's descendants that runs `binary` (the program the driver started).
export function programProcess(program, binary) {
  return descendants(program.driver.pid).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === binary;
    } catch {
      return false;
    }
  });
}

export function descendants(root) {
  const parents = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const text = readFileSync(`/proc/${d}/stat`, 'utf8');
      parents.set(Number(d), Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const out = [];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents)
      if (!out.includes(pid) && (ppid === root || out.includes(ppid))) { out.push(pid); grew = true; }
  }
  return out;
}

// A user's folders (home, XDG data, config, cache, runtime) in a fresh temporary folder, and the
// environment that points at them. Pass it to Program.start to run the program in it more than
// once; the caller removes it with removeProfile.
export function makeProfile(extraEnv = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmorian-program-'));
  const runtime = join(root, 'runtime');
  for (const d of ['data', 'config', 'cache', 'runtime']) mkdirSync(join(root, d));
  chmodSync(runtime, 0o700);
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: runtime,
    HOME: root,
    MESA_SHADER_CACHE_DISABLE: 'true',
    // No accessibility bus in these sessions: activating it would stall for two minutes.
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    ...extraEnv,
  };
  return { root, env };
}

export async function removeProfile(root) {
  // The web processes may still write their caches for a moment after the session ends.
  for (let i = 0; i < 25; i++) {
    try {
      rmSync(root, { recursive: true, force: true });
      return;
    } catch {
      await sleep(200);
    }
  }
}

// The live processes of a process group (zombies have ended).
export function groupMembers(group) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const text = readFileSync(`/proc/${d}/stat`, 'utf8');
      const [state, , pgrp] = text.slice(text.lastIndexOf(')') + 2).split(' ');
      if (Number(pgrp) === group && state !== 'Z') out.push(Number(d));
    } catch {}
  }
  return out;
}

// Whether a process still runs (a zombie has ended).
function running(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2, text.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// A headless Wayland compositor of the test's own (Debian's weston, desktop shell, drawing with
// its software renderer so that it can take screenshots), listening in the profile's runtime
// folder, with its debug protocol on so that the test can read what it shows. Resolves with the
// process and the environment that puts a program on it instead of the X display.
export async function startWeston(env) {
  const socket = `velmorian-wayland-${process.pid}`;
  const log = join(env.XDG_RUNTIME_DIR, 'weston.log');
  const weston = spawn('weston', ['--backend=headless-backend.so', '--use-pixman', `--socket=${socket}`,
    '--width=1920', '--height=1080', '--idle-time=0', '--debug', `--log=${log}`], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => weston.once('exit', resolve));
  // Whatever becomes of the run (a start that fails, a test that throws), the compositor ends
  // with the test's process.
  const end = () => weston.kill();
  process.once('exit', end);
  weston.once('exit', () => process.off('exit', end));
  const waylandEnv = { ...env, WAYLAND_DISPLAY: socket, GDK_BACKEND: 'wayland' };
  delete waylandEnv.DISPLAY;
  await waitFor('the compositor', async () => {
    if (weston.exitCode !== null) throw new Error(`weston ended: ${readFileSync(log, 'utf8')}`);
    await run('weston-debug', ['-l'], { env: waylandEnv, timeout: 5000 });
    return true;
  });
  return { weston, exited, env: waylandEnv };
}

// The top-level windows the compositor shows, from its scene graph (`weston-debug scene-graph`):
// each with its title and its rectangle on the output (with the margins of its shadow, where
// it has one). A window that is unmapped or minimised is in no layer, so not listed.
export async function westonWindows(env) {
  const { stdout } = await run('weston-debug', ['scene-graph'], { env, timeout: 10000 });
  const windows = [];
  let current = null;
  for (const line of stdout.split('\n')) {
    const view = /^\s*View \d+ \(.*top-level window '([^']*)'/.exec(line);
    const place = /^\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/.exec(line);
    if (view) windows.push((current = { title: view[1], rect: null }));
    else if (/^\s*(View|Layer|Output) /.test(line)) current = null;
    else if (current && place) {
      const [x0, y0, x1, y1] = place.slice(1).map(Number);
      current.rect = { x0, y0, x1, y1 };
    }
  }
  return windows;
}

// An 8-bit RGB or RGBA PNG (as weston's screenshooter writes them) as {width, height, channels,
// pixels}.
function decodePng(png) {
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || ![2, 6].includes(body[9]) || body[12] !== 0) throw new Error('unexpected PNG form');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const add = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + i] = (x + add) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// What the compositor's output shows now, through weston's screenshooter (which writes its
// picture into its working folder).
export async function westonScreenshot(env) {
  const folder = mkdtempSync(join(tmpdir(), 'velmorian-screenshot-'));
  try {
    await run('weston-screenshooter', [], { env, cwd: folder, timeout: 10000 });
    const [file] = readdirSync(folder).filter((f) => f.endsWith('.png'));
    if (!file) throw new Error('the screenshooter wrote no picture');
    return decodePng(readFileSync(join(folder, file)));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export class Program {
  // Without a profile the run gets a fresh one of its own, removed by stop().
  // `binary` runs another executable the same way (the benchmark's floor window).
  // `wayland` runs it on a weston of its own (startWeston) instead of the X display.
  static async start({ watcher = false, args = [], profile = null, binary = programPath, wayland = false } = {}) {
    if (!binary) throw new Error('VELMORIAN_PROGRAM is not set');
    const p = new Program();
    p.ownsProfile = !profile;
    ({ root: p.root, env: p.env } = profile ?? makeProfile());
    if (wayland) ({ weston: p.weston, exited: p.westonExited, env: p.env } = await startWeston(p.env));
    if (watcher) await p.startWatcher();
    p.port = await freePort();
    // The driver leads a process group of its own, which the program it launches and whatever
    // that starts belong to, also once their parent has gone (a program that restarted itself):
    // stop() ends the whole group.
    p.driver = spawn('WebKitWebDriver', [`--port=${p.port}`], {
      env: p.env,
      stdio: ['ignore', 'ignore', 'inherit'],
      detached: true,
    });
    p.group = p.driver.pid;
    p.base = `http://127.0.0.1:${p.port}`;
    await waitFor('the driver', async () => (await fetch(`${p.base}/status`)).ok);
    const session = await p.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    });
    p.session = session.sessionId;
    await p.request('POST', `/session/${p.session}/timeouts`, { script: 20000 });
    await waitFor('the page', async () => (await p.exec('return document.readyState')) === 'complete');
    return p;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  exec(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  execAsync(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // One call through the page's bridge: {ok: true, json} with the reply as JSON text, or
  // {ok: false, error} with the rejection's value.
  invoke(cmd, args) {
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELMORIAN__.invoke(arguments[0], arguments[1]).then(
         (v) => done({ ok: true, json: JSON.stringify(v) }),
         (e) => done({ ok: false, error: e }));`,
      cmd,
      args,
    );
  }

  // The text of the first element that matches a CSS selector when a user can see it: laid out
  // inside the window, not transparent or hidden, and not covered at its centre by another
  // element (so it must take pointer events); null otherwise. (The driver's own element text leaves out the text of elements that
  // clip their overflow, such as one-line labels with an ellipsis.)
  shownText(selector) {
    return this.exec(
      `const el = document.querySelector(arguments[0]);
       if (!el) return null;
       const r = el.getBoundingClientRect();
       if (r.width <= 0 || r.height <= 0 || r.right <= 0 || r.bottom <= 0 ||
           r.left >= innerWidth || r.top >= innerHeight) return null;
       for (let e = el; e; e = e.parentElement) {
         const style = getComputedStyle(e);
         if (style.visibility !== 'visible' || Number(style.opacity) === 0) return null;
       }
       const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
       const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
       const top = document.elementFromPoint(x, y);
       if (!top || !(el === top || el.contains(top))) return null;
       return el.innerText;`,
      selector,
    );
  }

  // Clicks the first element that an XPath expression finds, through the driver, the way a
  // pointer would (the driver refuses an element that is hidden or covered).
  async click(xpath) {
    const found = await this.request('POST', `/session/${this.session}/element`, { using: 'xpath', value: xpath });
    await this.request('POST', `/session/${this.session}/element/${Object.values(found)[0]}/click`, {});
    return true;
  }

  // The window's current picture as PNG bytes, as the X server shows it (the driver's own
  // screenshot never answers while the engine paints without a GPU).
  async screenshot() {
    const { id } = await this.xwindow();
    const { stdout } = await run('xwd', ['-silent', '-id', id], { encoding: 'buffer', maxBuffer: 1 << 28 });
    return pngFromXwd(stdout);
  }

  async visible() {
    const r = await this.invoke('plugin:window|is_visible', {});
    if (!r.ok) throw new Error(r.error);
    return JSON.parse(r.json);
  }

  // The X window of the program's main window (title "Velmorian").
  async xwindow() {
    const { stdout } = await run('xwininfo', ['-root', '-tree']);
    const line = stdout.split('\n').find((l) => /"Velmorian": \(/.test(l));
    if (!line) throw new Error('no X window titled Velmorian');
    const id = line.trim().split(/\s+/)[0];
    const info = (await run('xwininfo', ['-id', id])).stdout;
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
    const props = (await run('xprop', ['-id', id, '_MOTIF_WM_HINTS'])).stdout;
    return {
      id,
      x: field('Absolute upper-left X'),
      y: field('Absolute upper-left Y'),
      width: field('Width'),
      height: field('Height'),
      motifHints: props.includes('=') ? props.split('=')[1].split(',').map((s) => Number(s.trim())) : null,
    };
  }

  // A StatusNotifierWatcher (a panel's tray) on the test's bus, once it owns its name.
  async startWatcher() {
    this.watcher = spawn(watcherPath, [], { env: this.env, stdio: ['ignore', 'pipe', 'inherit'] });
    this.watcherLines = lines(this.watcher);
    await this.watcherLines.next((l) => l === 'ready');
  }

  // Ends the watcher, as a panel that quits; resolves once it has gone.
  async stopWatcher() {
    const gone = new Promise((resolve) => this.watcher.once('exit', resolve));
    this.watcher.kill();
    await gone;
    this.watcher = null;
  }

  async trayItem() {
    const line = await this.watcherLines.next((l) => l.startsWith('item '));
    const [, name, path] = line.split(' ');
    return { name, path };
  }

  gdbus(...args) {
    return run('gdbus', ['call', '--session', ...args], { env: this.env });
  }

  // The program's windows as the compositor shows them, and its output's picture (a Wayland
  // run only).
  shownOnWayland() {
    return westonWindows(this.env);
  }
  screenshotOfWayland() {
    return westonScreenshot(this.env);
  }

  // Starts the executable once more, as a user would, and resolves with its exit code.
  // `extraEnv` adds to the run's environment (a launcher's activation token).
  launchAgain(args = [], extraEnv = {}) {
    return new Promise((resolve) => {
      const child = spawn(programPath, args, { env: { ...this.env, ...extraEnv }, stdio: 'inherit' });
      const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
      child.on('exit', (code, signal) => { clearTimeout(timer); resolve(code ?? signal); });
    });
  }

  // Ends the session and then, for certain, everything the run started: the driver's process
  // group and any descendant that left it. Ending the session does not always end the program,
  // and a leftover would hold the bus name and take the next run's launch as a second instance,
  // so this fails when anything of the run is still there after the kill.
  async stop() {
    try {
      if (this.session) await this.request('DELETE', `/session/${this.session}`);
    } catch {}
    const leftovers = () => [
      ...new Set([
        ...(this.group ? groupMembers(this.group) : []),
        ...(this.driver ? descendants(this.driver.pid) : []),
      ]),
    ];
    const launched = leftovers();
    if (this.group) {
      try { process.kill(-this.group, 'SIGKILL'); } catch {}
    }
    for (const pid of launched) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    this.watcher?.kill();
    if (this.weston) {
      this.weston.kill();
      await this.westonExited;
    }
    // A next run in the same profile must not meet this one's processes (or its bus name).
    try {
      await waitFor('the program to end', () => leftovers().length === 0 && launched.every((pid) => !running(pid)), { timeout: 20000 });
    } finally {
      if (this.ownsProfile) await removeProfile(this.root);
    }
  }
}

// One call of the development service's control API (/__control/<path>) on its API port, whose
// CA the caller gives; resolves with the parsed answer.
export function serviceControl(port, ca, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: `/__control/${path}`, method, ca,
      headers: { 'content-type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`control ${path}: ${res.statusCode}`));
        else resolve(JSON.parse(Buffer.concat(chunks).toString()));
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// An X window dump (xwd's ZPixmap of a true-colour visual) as an RGB PNG.
export function pngFromXwd(xwd) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] =
    [0, 2, 4, 5, 7, 11, 12].map(field);
  const masks = [14, 15, 16].map((i) => field(i) >>> 0);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`xwd: format ${format}, ${bitsPerPixel} bits a pixel`);
  const pixels = headerSize + field(19) * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * 4;
      const value = byteOrder ? xwd.readUInt32BE(at) : xwd.readUInt32LE(at);
      masks.forEach((mask, c) => { raw[row + 1 + x * 3 + c] = (value & mask) >>> shift(mask); });
    }
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits a channel, RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
