// Screen changes and long server lists through the real program (WebKitWebDriver, this machine's
// painting): a click in the sidebar until the next screen is drawn in full, and on the servers
// screen with 50 and 5000 servers in the cached list: start until the list is shown, a search
// keystroke with the groups closed and with every group open, and the opening of every group.
// Each figure is taken in the page, from the event to the frame after the one that shows its
// result. Figures only; JSC_useJIT in the environment reaches the engine (to compare).
// Usage: node bench/screens.mjs <build-dir>   (in a display and a session bus of its own)
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Program, makeProfile, removeProfile, waitFor } from '../tests/program/harness.mjs';
import { manyServers } from '../ui/test/support/many-servers.js';

const build = resolve(process.argv[2] ?? 'build/bench');
const binary = join(build, 'velmorian');
const runs = Number(process.env.VELMORIAN_BENCH_RUNS ?? 3);
// "screens" or "lists" runs only those figures.
const only = process.env.BENCH_ONLY;
const appId = 'io.velmorian.client';
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: runs `act`, then resolves with {sync, frame}: the time until `act` and the layout
// it leaves are done (script + layout), and the time until the frame after the one in which
// `ready` first holds has been drawn. (Both are spliced in as function bodies: the page's policy
// admits no string evaluation of its own.)
const timedBoth = (program, act, ready) =>
  program.execAsync(`
    const done = arguments[arguments.length - 1];
    const ready = () => { ${ready} };
    const t0 = performance.now();
    (() => { ${act} })();
    void document.body.offsetHeight;
    const sync = performance.now() - t0;
    const check = () => {
      if (ready())
        requestAnimationFrame(() => setTimeout(() => done({ sync, frame: performance.now() - t0 }), 0));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);`);
const timed = async (program, act, ready) => (await timedBoth(program, act, ready)).frame;

// A screen is drawn in full once its route tree is the only one and is no longer fading in.
const routeShown = (path) => `
  const trees = document.querySelectorAll('[data-route]');
  return trees.length === 1 && trees[0].dataset.route === ${JSON.stringify(path)} &&
    getComputedStyle(trees[0]).opacity === '1';`;
const clickNav = (path) => `document.querySelector('nav a[href="${path}"]').click();`;

const typeSearch = (text) => `
  const input = document.querySelector('input[type="search"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event('input', { bubbles: true }));
  window.__typed = ${JSON.stringify(text)};`;
const searchApplied = `return document.querySelector('input[type="search"]').value === window.__typed;`;

function settings(count) {
  return {
    onboardingSeen: true,
    cachedServers: { list: manyServers(count), ts: Date.now(), clientConfig: null },
  };
}

async function withProgram(count, body) {
  const profile = makeProfile();
  const dir = join(profile.env.XDG_CONFIG_HOME, appId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings(count)));
  const started = performance.now();
  const program = await Program.start({ profile, binary });
  try {
    return await body(program, started);
  } finally {
    await program.stop();
    await removeProfile(profile.root);
  }
}

const SCREENS = ['/servers', '/', '/settings', '/split', '/', '/logs', '/servers', '/shop', '/'];

async function screenChanges() {
  return withProgram(3, async (program) => {
    await waitFor('the screens', () => program.exec(routeShown('/')), { timeout: 60000 });
    const out = {};
    let from = '/';
    for (const to of SCREENS) {
      // The screen's script arrives with its first visit; the figure is taken on the second.
      for (let i = 0; i < 2; i++) {
        const ms = await timed(program, clickNav(to), routeShown(to));
        if (i === 1 || !out[`${from} -> ${to}`]) out[`${from} -> ${to}`] = ms;
        if (i === 0) await timed(program, clickNav(from), routeShown(from));
      }
      from = to;
    }
    return out;
  });
}

async function lists(count) {
  return withProgram(count, async (program, started) => {
    await waitFor('the home screen', () => program.exec(routeShown('/')), { timeout: 120000 });
    const out = {};
    out['start -> home shown'] = performance.now() - started;
    // Of which the page's own part: its script evaluated until the released screens' first commit
    // (the start-up's reads of the settings file, the cached list among them).
    out['  of which page script -> screens released'] = await program.exec(`
      const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN;
      return at('screen-first-render') - at('app-script-start');`);
    out['home -> servers list shown'] = await timed(
      program,
      clickNav('/servers'),
      `return !!document.querySelector('[data-testid="group"]') && (() => { ${routeShown('/servers')} })();`,
    );
    out['start -> list shown'] = out['start -> home shown'] + out['home -> servers list shown'];
    // Close every group (the current server's starts open).
    await program.exec(`document.querySelectorAll('button[aria-expanded="true"]').forEach((b) => b.click());`);
    const keystrokes = async (label) => {
      const sync = [];
      const frame = [];
      for (const text of ['F', 'Fr', 'Fra', 'Fran', 'Fra', 'Fr', 'F', '']) {
        const t = await timedBoth(program, typeSearch(text), searchApplied);
        sync.push(t.sync);
        frame.push(t.frame);
      }
      out[`search keystroke, ${label} (script + layout)`] = median(sync);
      out[`search keystroke, ${label} (to the next frame drawn)`] = median(frame);
    };
    await keystrokes('groups closed');
    // Opening every group, header by header from the top, each brought into view first.
    const codes = await program.exec(`return [...document.querySelectorAll('[data-testid="group"]')].length`);
    let opening = 0;
    let openingFrames = 0;
    for (let i = 0; i < 400; i++) {
      const closed = await program.exec(`
        const b = document.querySelector('button[aria-expanded="false"]');
        if (!b) return false;
        b.scrollIntoView({ block: 'start' });
        return true;`);
      if (!closed) {
        const more = await program.exec(`
          let el = document.querySelector('[data-testid="groups"]');
          while (el && getComputedStyle(el).overflowY !== 'auto') el = el.parentElement;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return false;
          el.scrollTop += el.clientHeight;
          return true;`);
        if (!more) break;
        await timed(program, '', 'return true;');
        continue;
      }
      const t = await timedBoth(
        program,
        `const b = document.querySelector('button[aria-expanded="false"]'); window.__opened = b.closest('[data-testid="group"]').dataset.code; b.click();`,
        `return !!document.querySelector('[data-testid="group"][data-code="' + window.__opened + '"] [data-testid="server-row"]');`,
      );
      opening += t.sync;
      openingFrames += t.frame;
    }
    out['opening every group (script + layout, sum of the clicks)'] = opening;
    out['opening every group (to the next frame drawn, sum of the clicks)'] = openingFrames;
    out['groups drawn at start (count)'] = codes;
    await keystrokes('all groups open');
    return out;
  });
}

console.log(`load average before: ${load()}; JSC_useJIT=${process.env.JSC_useJIT ?? '(program default)'}; ${runs} run(s), medians`);
const samples = {};
const add = (prefix, figures) => {
  for (const [k, v] of Object.entries(figures)) (samples[`${prefix}${k}`] ??= []).push(v);
};
for (let r = 0; r < runs; r++) {
  for (const [prefix, run] of [
    ['', screenChanges],
    ['50 servers: ', () => lists(50)],
    ['5000 servers: ', () => lists(5000)],
  ].filter(([prefix]) => !only || (only === 'screens' ? prefix === '' : prefix !== ''))) {
    try {
      add(prefix, await run());
    } catch (e) {
      console.log(`(${prefix || 'screen changes'} failed: ${e.message})`);
    }
  }
}
const fmt = (k) => {
  const v = median(samples[k]);
  return k.endsWith('(count)') ? String(v) : `${v.toFixed(0)} ms`;
};
for (const k of Object.keys(samples)) console.log(`${k.padEnd(60)} ${fmt(k).padStart(9)}   (${samples[k].map((v) => v.toFixed(0)).join(', ')})`);
for (const k of Object.keys(samples).filter((k) => k.startsWith('50 servers: ') && !k.endsWith('(count)'))) {
  const other = k.replace('50 servers: ', '5000 servers: ');
  if (samples[other]) console.log(`5000 / 50, ${k.slice(12).padEnd(48)} ${(median(samples[other]) / median(samples[k])).toFixed(2)} x`);
}
console.log(`load average after: ${load()}`);
