// Log flood: the program connected through the stand-in core, which writes N log lines a second
// (its flood step), against the same program connected to a quiet core:
// - click to screen: from the sidebar click (a real click through the driver) to the first frame
//   drawn with the next screen's content, home <-> servers, several times each way;
// - the web process's CPU over 10 s with the logs page closed (on the home screen);
// - the lines a second that reached the page over that time, to see that the flood did.
// Figures only; nothing here fails on timing.
// Usage (inside a session bus, an X display and a network namespace of its own):
//   node bench/log_flood.mjs <build-dir>
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { join, resolve } from "node:path";
import { spawnSync } from "node:child_process";
import {
  Program,
  descendants,
  programProcess,
  makeProfile,
  removeProfile,
  sleep,
  waitFor,
} from "../tests/program/harness.mjs";

const build = resolve(process.argv[2] ?? "build/bench");
const programBinary = join(build, "velmorian");
const standInCore = join(build, "tools/stand-in-core");
const processClock = join(build, "bench/process-clock");
const appId = "io.velmorian.client";
const RATES = (process.env.VELMORIAN_FLOOD_RATES ?? "0,8000")
  .split(",")
  .map(Number);
const CLICKS = Number(process.env.VELMORIAN_FLOOD_CLICKS ?? 8);
// The orb's and the tunnel's loops run for their first 8 s after connecting (ui/src/lib/motion.ts);
// the figures are taken after them.
const CONNECT_LOOPS_MS = 8000;
const SETTLE_MS = 2000;
const CPU_MS = 10000;
const VLESS =
  "vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example.com#bench";
const STARTED = "+0000 2025-01-01 00:00:00 INFO sing-box started (0.00s)";
const SCREENS = {
  "/servers": `//h1[text()='Выбор сервера']`,
  "/": `//*[@data-testid='status-card']`,
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const load = () =>
  readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function webProcess(root) {
  return descendants(root).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, "utf8")
        .split("\0")[0]
        .endsWith("WebKitWebProcess");
    } catch {
      return false;
    }
  });
}
function cpuNs(pid) {
  const r = spawnSync(processClock, [String(pid)], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`process-clock: ${r.stderr || r.error}`);
  const ns = r.stdout.trim().split(" ")[1];
  if (ns === "-") throw new Error(`process ${pid} is gone`);
  return Number(ns);
}

function profileFor(rate) {
  const profile = makeProfile({
    STAND_IN_SINGBOX_SCRIPT:
      rate > 0 ? `out:${STARTED};flood:${rate}` : `out:${STARTED}`,
  });
  const dir = join(profile.env.XDG_CONFIG_HOME, appId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "settings.json"),
    JSON.stringify({ onboardingSeen: true }),
  );
  const resources = join(profile.root, "resources");
  mkdirSync(join(resources, "binaries"), { recursive: true });
  for (const core of ["sing-box", "xray"]) {
    copyFileSync(standInCore, join(resources, "binaries", core));
    chmodSync(join(resources, "binaries", core), 0o755);
  }
  profile.env.VELMORIAN_RESOURCE_DIR = resources;
  return profile;
}

// Milliseconds from the click on the sidebar link to `path` until a frame was drawn with that
// screen's content. The page notes the moment itself (Date.now(), the same clock as ours here),
// so the driver's own round trips through a busy page do not count.
async function clickToScreen(program, path) {
  await program.exec(
    `window.__shownAt = undefined;
     const path = arguments[0], xpath = arguments[1];
     const shown = () => location.pathname === path &&
       document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const look = () => {
       if (shown()) requestAnimationFrame(() => requestAnimationFrame(() => { window.__shownAt = Date.now(); }));
       else requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    path,
    SCREENS[path],
  );
  const clickedAt = Date.now();
  await program.click(`//nav//a[@href='${path}']`);
  const shownAt = await waitFor(
    `the screen ${path}`,
    () => program.exec("return window.__shownAt ?? null"),
    {
      timeout: 60000,
      interval: 50,
    },
  );
  return shownAt - clickedAt;
}

async function run(rate) {
  const profile = profileFor(rate);
  const program = await Program.start({ profile, binary: programBinary });
  try {
    await waitFor(
      "the sidebar",
      () => program.exec(`return document.querySelector('nav') !== null`),
      { timeout: 30000 },
    );
    const r = await program.invoke("vpn_connect", {
      payload: { vless_url: VLESS, server_label: "bench" },
    });
    if (!r.ok) throw new Error(`vpn_connect: ${r.error}`);
    await waitFor(
      "connected",
      () =>
        program.exec(
          `return document.querySelector('[data-testid="tunnel"][data-phase="connected"]') !== null`,
        ),
      { timeout: 60000 },
    );
    await sleep(CONNECT_LOOPS_MS + SETTLE_MS);
    const root = programProcess(program, programBinary);
    const web = webProcess(root);
    // A count of the lines that reach the page, beside the program's own listener.
    await program.exec(`window.__floodLines = 0;
      window.__VELMORIAN__.listen('vpn://log', () => { window.__floodLines++; });`);
    // The web process's CPU on the home screen, the logs page closed.
    const ns0 = cpuNs(web);
    const t0 = performance.now();
    await sleep(CPU_MS);
    const seconds = (performance.now() - t0) / 1000;
    const cpu = (100 * (cpuNs(web) - ns0)) / 1e9 / seconds;
    const lines = (await program.exec("return window.__floodLines")) / seconds;
    const clicks = { "/servers": [], "/": [] };
    for (let i = 0; i < CLICKS; i++)
      for (const path of ["/servers", "/"])
        clicks[path].push(await clickToScreen(program, path));
    return { cpu, lines, clicks };
  } finally {
    await program.stop();
    await removeProfile(profile.root);
  }
}

for (const f of [programBinary, standInCore, processClock])
  if (!existsSync(f))
    throw new Error(`missing ${f}: build the bench preset first`);
console.log(
  `load average before: ${load()}; ${CLICKS} clicks each way per rate`,
);
const rows = [
  [
    "lines/s",
    "reached the page",
    "web process CPU, logs closed",
    "click -> servers (median / max)",
    "click -> home (median / max)",
  ],
];
const results = {};
for (const rate of RATES) {
  try {
    const r = await run(rate);
    results[rate] = r;
    const both = (xs) =>
      `${median(xs).toFixed(0)} / ${Math.max(...xs).toFixed(0)} ms`;
    rows.push([
      String(rate),
      `${r.lines.toFixed(0)} /s`,
      `${r.cpu.toFixed(1)} %`,
      both(r.clicks["/servers"]),
      both(r.clicks["/"]),
    ]);
  } catch (e) {
    rows.push([String(rate), `failed: ${e.message}`, "", "", ""]);
  }
}
const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
for (const r of rows)
  console.log(r.map((cell, c) => cell.padEnd(widths[c])).join("  "));
const quiet = results[RATES[0]];
for (const rate of RATES.slice(1)) {
  const loud = results[rate];
  if (!quiet || !loud) continue;
  const all = (r) => [...r.clicks["/servers"], ...r.clicks["/"]];
  const ratio = (pick) => (median(pick(loud)) / median(pick(quiet))).toFixed(2);
  console.log(
    `click-to-screen at ${rate} lines/s against ${RATES[0]} (goal <= 2 x): median of all clicks ${ratio(all)} x, ` +
      `to servers ${ratio((r) => r.clicks["/servers"])} x, to home ${ratio((r) => r.clicks["/"])} x; ` +
      `web process CPU ${loud.cpu.toFixed(1)} % (goal < 30 %)`,
  );
}
console.log(`load average after: ${load()}`);
