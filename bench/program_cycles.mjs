// Memory of the whole program over connect/disconnect cycles: the real executable (window, web
// view, tray, engine) with the stand-in core, each cycle a `vpn_connect` and a `vpn_disconnect`
// sent through the page's bridge, as the interface sends them. Prints the program process's
// resident size and PSS at the start and every 100 cycles, and the growth per cycle from the
// first checkpoint on (the caches and pools have filled by then). Figures only.
// Usage (inside a session bus, an X display and a network namespace of its own):
//   node bench/program_cycles.mjs <build-dir> [cycles]   (default 1000; each takes about 1 s)
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Program, descendants, makeProfile, removeProfile, waitFor } from '../tests/program/harness.mjs';

const build = resolve(process.argv[2] ?? 'build/bench');
const cycles = Number(process.argv[3] ?? 1000);
const binary = join(build, 'velmorian');
const VLESS =
  'vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example.com#bench';

const status = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const pss = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
const threads = (pid) => Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const profile = makeProfile();
const dir = join(profile.env.XDG_CONFIG_HOME, 'io.velmorian.client');
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, 'settings.json'), JSON.stringify({ onboardingSeen: true }));
const resources = join(profile.root, 'resources');
mkdirSync(join(resources, 'binaries'), { recursive: true });
for (const core of ['sing-box', 'xray']) {
  copyFileSync(join(build, 'tools/stand-in-core'), join(resources, 'binaries', core));
  chmodSync(join(resources, 'binaries', core), 0o755);
}
profile.env.VELMORIAN_RESOURCE_DIR = resources;

const program = await Program.start({ profile, binary });
try {
  const exe = (p) => { try { return readlinkSync(`/proc/${p}/exe`); } catch { return null; } };
  const pid = descendants(program.driver.pid).find((p) => exe(p) === binary);
  if (!pid) throw new Error(`cannot find ${binary} below the driver`);
  await waitFor('the home screen', () => program.exec("return document.querySelector('nav') !== null"), { timeout: 30000 });
  const points = [];
  const sample = (cycle) => {
    const p = { cycle, rss: status(pid, 'VmRSS'), pss: pss(pid), threads: threads(pid) };
    points.push(p);
    console.log(`  ${p.cycle}: resident ${p.rss} kB, PSS ${p.pss} kB, ${p.threads} threads`);
  };
  console.log('cycle: memory of the program process');
  sample(0);
  const begun = performance.now();
  for (let done = 0; done < cycles; done++) {
    const connected = await program.invoke('vpn_connect', { payload: { vless_url: VLESS, server_label: 'bench' } });
    if (!connected.ok || JSON.parse(connected.json).phase !== 'connected')
      throw new Error(`cycle ${done}: vpn_connect answered ${JSON.stringify(connected)}`);
    const disconnected = await program.invoke('vpn_disconnect', {});
    if (!disconnected.ok) throw new Error(`cycle ${done}: vpn_disconnect failed: ${disconnected.error}`);
    if ((done + 1) % 100 === 0 || done + 1 === cycles) sample(done + 1);
  }
  const seconds = (performance.now() - begun) / 1000;
  console.log(`${cycles} connect/disconnect cycles of the whole program in ${seconds.toFixed(0)} s`);
  if (points.length > 2) {
    const a = points[1];
    const b = points.at(-1);
    const span = b.cycle - a.cycle;
    console.log(`per cycle from cycle ${a.cycle} to ${b.cycle}: resident ${((b.rss - a.rss) / span).toFixed(2)} kB, ` +
      `PSS ${((b.pss - a.pss) / span).toFixed(2)} kB`);
  }
} finally {
  await program.stop();
  await removeProfile(profile.root);
}
