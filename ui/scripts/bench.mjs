// Front-end benchmark: production bundle size (raw and Brotli-compressed with the `brotli`
// CLI, as the host embeds it) and the time from page load to the shell's first render in
// Debian's Chromium against the bridge double. Prints figures; never fails on timing.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { serveDist } from './static-server.mjs';
import { launchChromium } from './chromium.mjs';
import { installBridgeDouble } from '../test/support/bridge-double.js';

const ui = fileURLToPath(new URL('..', import.meta.url));
const dist = join(ui, 'dist');
const LOADS = Number(process.env.UI_BENCH_LOADS ?? 21);

if (
  spawnSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: ui, stdio: 'inherit' })
    .status !== 0
)
  process.exit(1);

const brotliSize = (file) => execFileSync('brotli', ['-q', '11', '-c', file]).length;
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const mainScript = html.match(/<script type="module"[^>]*src="\/([^"]+)"/)[1];
const styleSheet = html.match(/<link rel="stylesheet"[^>]*href="\/([^"]+)"/)[1];
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
const row = (label, rel) => {
  const f = join(dist, rel);
  const raw = statSync(f).size;
  const br = brotliSize(f);
  console.log(
    `${label.padEnd(14)} ${rel.padEnd(34)} raw ${kib(raw).padStart(10)}   brotli ${kib(br).padStart(9)}`,
  );
  return { raw, br };
};
console.log('bundle (dist/):');
const main = row('main script', mainScript);
const css = row('style sheet', styleSheet);
let totalBr = main.br + css.br;
// Flag pictures: one file per region, counted together.
const pictures = { files: 0, raw: 0, br: 0 };
for (const name of readdirSync(join(dist, 'assets'))) {
  const rel = `assets/${name}`;
  if (rel === mainScript || rel === styleSheet) continue;
  if (name.endsWith('.svg')) {
    const f = join(dist, rel);
    pictures.files++;
    pictures.raw += statSync(f).size;
    pictures.br += brotliSize(f);
    continue;
  }
  totalBr += row('lazy chunk', rel).br;
}
if (pictures.files > 0) {
  console.log(
    `${'pictures'.padEnd(14)} ${`assets/*.svg (${pictures.files} files)`.padEnd(34)} raw ${kib(pictures.raw).padStart(10)}   brotli ${kib(pictures.br).padStart(9)}`,
  );
  totalBr += pictures.br;
}
totalBr += row('page', 'index.html').br;
console.log(`all files, brotli: ${kib(totalBr)}`);

// Timings depend on how busy the machine is; say so next to them.
console.log(
  `machine: ${cpus().length} CPUs, load average ${loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')}`,
);
const server = await serveDist(dist);
const browser = await launchChromium();
// Past the first start: the first-start screen would stand in for the shell being timed.
const init = `(${installBridgeDouble.toString()})(window, ${JSON.stringify({ stores: { 'settings.json': { onboardingSeen: true } } })});`;
const samples = [];
try {
  for (let i = 0; i < LOADS; i++) {
    const page = await browser.context.newPage();
    await page.addInitScript(init);
    await page.goto(server.origin + '/');
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
          const poll = () =>
            at('shell-first-render') !== undefined
              ? resolve({ shell: at('shell-first-render'), script: at('app-script-start') })
              : setTimeout(poll, 5);
          poll();
        }),
    );
    samples.push(ms);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
// The first load also warms Chromium's caches; report it apart.
const [first, ...rest] = samples;
const stats = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return `median ${v[Math.floor(v.length / 2)].toFixed(1)} ms, min ${v[0].toFixed(1)} ms, max ${v[v.length - 1].toFixed(1)} ms`;
};
console.log(
  `page load -> shell first render (navigation start to the shell's first commit), ${rest.length} warm loads: ${stats(rest.map((s) => s.shell))}`,
);
console.log(
  `  of which navigation start -> main script evaluated: ${stats(rest.map((s) => s.script))}`,
);
console.log(
  `  and main script evaluated -> shell first render (boot stages over the bridge): ${stats(rest.map((s) => s.shell - s.script))}`,
);
console.log(`first (cold) load: shell first render ${first.shell.toFixed(1)} ms`);
