// Window `main`: size, frame, position, minimum size, icon, the page's bridge script, and what
// the program puts into the processes behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { Program, descendants, programPath, waitFor } from './harness.mjs';

const run = promisify(execFile);

let program;
before(async () => { program = await Program.start(); });
after(async () => { await program?.stop(); });

// The program's own process, below the driver that launched it.
const ownProcess = () => descendants(program.driver.pid).find((p) => {
  try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === programPath; } catch { return false; }
});

test('the page fills a 1120×720 window of its own', async () => {
  const size = await program.exec('return [window.innerWidth, window.innerHeight]');
  assert.deepEqual(size, [1120, 720]);
});

test('the first-start screen fits the window it opens in without scrolling', async () => {
  const scroll = await waitFor('the first-start screen', () => program.exec(
    `const el = document.querySelector('[data-testid="onboarding"]');
     return el && [el.scrollWidth - el.clientWidth, el.scrollHeight - el.clientHeight];`));
  assert.deepEqual(scroll, [0, 0]);
});

// Pages of the executable's read-only data (the page's files among them) that this process has
// mapped, in kB.
const readOnlyDataKb = (pid) => {
  let kb = 0, counting = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \S+\s+(.*)$/.exec(line);
    if (head) counting = head[1] === 'r--p' && head[2] === realpathSync(programPath);
    else if (counting && line.startsWith('Rss:')) kb += Number(/(\d+)/.exec(line)[1]);
  }
  return kb;
};
// How long the process has run, in seconds.
const age = (pid) => {
  const ticks = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]);
  return Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) - ticks / 100;
};

// Once the first screen has settled the program gives its free heap back; the pages of its
// read-only data stay as they are, since the system keeps those file pages anyway.
test('the program keeps its read-only pages mapped once the first screen has settled', async () => {
  await waitFor('the first-start screen', () => program.exec(
    'return !!document.querySelector(\'[data-testid="onboarding"]\')'));
  const own = ownProcess();
  const shown = readOnlyDataKb(own);
  assert.ok(shown > 0, 'the executable\'s read-only data is mapped');
  // The settling step comes 8 s after the program's loop starts; a call through the bridge,
  // answered on the same loop, comes after it.
  await waitFor('the first screen to settle', () => age(own) > 12, { timeout: 30000 });
  assert.ok((await program.invoke('vpn_status', {})).ok);
  const settled = readOnlyDataKb(own);
  assert.ok(settled >= shown, `read-only data mapped at the first screen ${shown} kB, settled ${settled} kB`);
});

test('the window is frameless and centred on the screen', async () => {
  const x = await program.xwindow();
  // Motif hints: flags bit 1 (decorations given) with decorations 0: no system frame.
  assert.ok(x.motifHints, 'the window carries no frame hints');
  assert.equal(x.motifHints[0] & 2, 2);
  assert.equal(x.motifHints[2], 0);
  const screen = await program.exec('return [screen.width, screen.height]');
  // The X window may carry invisible resize edges around the content; centre the content.
  const edge = (x.width - 1120) / 2;
  assert.ok(edge >= 0 && edge <= 32, `edge ${edge}`);
  assert.equal(x.x + edge, (screen[0] - 1120) / 2);
  assert.equal(x.y + (x.height - 720) / 2, (screen[1] - 720) / 2);
});

test('the window cannot be made smaller than 900×620', async () => {
  await program.request('POST', `/session/${program.session}/window/rect`, { width: 400, height: 300 });
  const size = await waitFor('the resize', async () => {
    const s = await program.exec('return [window.innerWidth, window.innerHeight]');
    return s[0] !== 1120 ? s : null;
  });
  assert.deepEqual(size, [900, 620]);
  await program.request('POST', `/session/${program.session}/window/rect`, { width: 1300, height: 800 });
  await waitFor('the growth', async () => (await program.exec('return window.innerWidth')) > 900);
});

test('the page runs in a secure context on the program\'s own origin', async () => {
  const facts = await program.exec('return [location.origin, window.isSecureContext, typeof window.__VELMORIAN__.invoke, typeof window.__VELMORIAN__.listen]');
  assert.deepEqual(facts, ['velmorian://localhost', true, 'function', 'function']);
});

test('the window carries the product icon in the sizes a window manager takes', async () => {
  const { id } = await program.xwindow();
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_ICON']);
  const sizes = [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
  // Up to 128 px, the largest GTK's X backend puts into the property (a window manager scales
  // from these).
  assert.deepEqual(sizes, ['16x16', '32x32', '48x48', '64x64', '128x128']);
});

// Without a GPU the web views get the plain painter, and nothing in the program's own process
// draws with GL: the toolkit must not start the software rasteriser's threads when it opens
// the display.
test('without a GPU the program\'s own process runs no GL rasteriser threads', (t) => {
  let nodes = [];
  try { nodes = readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')); } catch {}
  if (nodes.length) return t.skip('this machine offers a render node');
  const pid = ownProcess();
  assert.ok(pid, 'the program\'s process');
  const threads = readdirSync(`/proc/${pid}/task`).map((t) => {
    try { return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; }
  });
  assert.ok(threads.length > 1, threads.join(' '));
  assert.deepEqual(threads.filter((n) => n.startsWith('llvmpipe')), []);
});

// The plain painter draws no backdrop blur: the page is told so, and its panels over the screen
// (the pickers, the legal documents) and the toasts then get an opaque ground of their own.
test('without a GPU the page draws its panels and toasts opaque', async (t) => {
  let nodes = [];
  try { nodes = readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')); } catch {}
  if (nodes.length) return t.skip('this machine offers a render node');
  assert.equal(await program.exec('return document.documentElement.dataset.compositing'), 'plain');
  const grounds = await program.exec(`
    const out = {};
    for (const name of ['vm-sheet', 'vm-toast']) {
      const probe = document.createElement('div');
      probe.className = name;
      document.body.appendChild(probe);
      out[name] = getComputedStyle(probe).backgroundColor;
      probe.remove();
    }
    return out;`);
  for (const [name, colour] of Object.entries(grounds))
    assert.match(colour, /^rgb\(\d+, \d+, \d+\)$/, `${name}: ${colour}`);
});

// The engine's allocator keeps its hardening (the cages, the heaps segregated by type) in every
// process of the program: none of them runs with one of the variables that turn it into a debug
// heap over the C library's, or that switch the cages off.
const DEBUG_HEAP = /^(Malloc|Malloc[A-Z]\w*|GIGACAGE_ENABLED|JSC_useGigacage)=/;
test('no process of the program runs the engine\'s allocator as a debug heap', async () => {
  const own = ownProcess();
  assert.ok(own, 'the program\'s process');
  const kinds = (pid) => {
    const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    if (pid === own) return 'own';
    if (exe.endsWith('/WebKitWebProcess')) return 'web';
    if (exe.endsWith('/WebKitNetworkProcess')) return 'network';
    return 'other';
  };
  const tree = () => [own, ...descendants(own)];
  await waitFor('the web and network processes', () => {
    const found = new Set(tree().map(kinds));
    return found.has('web') && found.has('network');
  });
  const offending = [];
  for (const pid of tree()) {
    const names = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((v) => DEBUG_HEAP.test(v));
    if (names.length) offending.push(`${kinds(pid)} ${pid}: ${names.join(' ')}`);
  }
  assert.deepEqual(offending, []);
  // And the cages are there: each process reserves tens of gigabytes of address space for them,
  // however its allocator was told otherwise.
  const small = tree().filter((pid) => kinds(pid) !== 'other').map((pid) => {
    const kb = Number(/^VmSize:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    return [kinds(pid), kb / 1024 / 1024];
  }).filter(([, gib]) => gib < 32);
  assert.deepEqual(small, [], 'GiB of address space');
});

// The engine's web process loads the program's module (the one built beside the executable),
// which gives that process's free heap back when the program asks once the first screen has
// settled.
test('the page\'s web process carries the program\'s module', async () => {
  const module = join(dirname(programPath), 'web-process', 'libvelmorian-web-process.so');
  const web = () => descendants(program.driver.pid).filter((p) => {
    try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0].endsWith('/WebKitWebProcess'); } catch { return false; }
  });
  await waitFor('the web process', () => web().length > 0);
  const maps = readFileSync(`/proc/${web()[0]}/maps`, 'utf8');
  assert.ok(maps.includes(` ${module}\n`), `${module} is not mapped in the web process`);
});

// The engine's overlay scroll indicator, shown when a screen taller than the window appears,
// never faded here and had the window repainted every frame; the page gives every scroll area
// a thin bar of its own, which the engine draws in the area's width.
test('a scroll area in the page carries the page\'s own 6 px bar', async () => {
  const width = await program.exec(`
    const box = document.createElement('div');
    box.style.cssText = 'position: fixed; left: 0; top: 0; width: 200px; height: 100px; overflow-y: auto';
    box.innerHTML = '<div style="height: 1000px"></div>';
    document.body.appendChild(box);
    const bar = box.offsetWidth - box.clientWidth;
    box.remove();
    return bar;`);
  assert.equal(width, 6);
});
