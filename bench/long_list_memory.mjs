// The program's own memory with a long server list: the program started with a cached list of
// 50 and of 5000 servers (loopback listeners of this benchmark, on distinct addresses), then six
// latency rounds over the whole list through the page's bridge, as the servers screen asks for
// them. Prints the launched process's private memory (clean and dirty pages only it maps) after
// start and a few seconds after the first and the sixth round, its descriptors after the rounds, and the
// reported figures' median and maximum. The home screen also measures every server on its own
// interval, so a figure may catch one of its rounds under way (more descriptors then). Figures
// only.
// Usage (inside a session bus, an X display and a network namespace of its own):
//   node bench/long_list_memory.mjs <build-dir>
import {
  mkdirSync,
  readFileSync,
  readdirSync,
  writeFileSync,
  existsSync,
} from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import * as harness from "../tests/program/harness.mjs";

const { Program, makeProfile, programProcess, removeProfile, sleep, waitFor } =
  harness;

const build = resolve(process.argv[2] ?? "build/bench");
const programBinary = join(build, "velmorian");
const appId = "io.velmorian.client";
const SIZES = (process.env.VELMORIAN_LIST_SIZES ?? "50,5000")
  .split(",")
  .map(Number);
const ROUNDS = 6;
const SETTLE_MS = 12000; // past the program's own hand-back of start-up memory (8 s)
// What the program holds at rest after a round, once its reply has gone (it hands the round's
// memory back a second after answering).
const AFTER_ROUND_MS = 3000;

const load = () =>
  readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const privateMb = (pid) => {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (name) =>
    Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)[1]);
  return (kb("Private_Clean") + kb("Private_Dirty")) / 1024;
};
const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

async function listeners(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const host = `127.0.${1 + Math.floor(i / 250)}.${1 + (i % 250)}`;
    const server = createServer((socket) => socket.destroy());
    await new Promise((ok, fail) =>
      server.once("error", fail).listen(0, host, 511, ok),
    );
    out.push({ server, host, port: server.address().port });
  }
  return out;
}

function entry({ host, port }, i) {
  const name = `DE Frankfurt ${i}`;
  return {
    id: `${host}:${port}#${name}`,
    host,
    port,
    uuid: "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11",
    rawUrl: `vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@${host}:${port}?security=reality&type=tcp&sni=www.example.com&fp=chrome#${encodeURIComponent(name)}`,
    label: name,
    country: "DE",
    city: `Frankfurt ${i}`,
    flagEmoji: "🇩🇪",
    security: "reality",
    transport: "tcp",
    sni: "www.example.com",
    fp: "chrome",
  };
}

async function run(count) {
  const targets = await listeners(count);
  const profile = makeProfile();
  const dir = join(profile.env.XDG_CONFIG_HOME, appId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "settings.json"),
    JSON.stringify({
      onboardingSeen: true,
      cachedServers: {
        list: targets.map(entry),
        ts: Date.now(),
        clientConfig: null,
      },
    }),
  );
  const program = await Program.start({ profile, binary: programBinary });
  try {
    const pid = programProcess(program, programBinary);
    await waitFor(
      "the sidebar",
      () => program.exec(`return document.querySelector('nav') !== null`),
      { timeout: 60000 },
    );
    await sleep(SETTLE_MS);
    const out = { start: privateMb(pid) };
    const args = { targets: targets.map(({ host, port }) => ({ host, port })) };
    for (let round = 1; round <= ROUNDS; round++) {
      const r = await program.invoke("ping_servers", args);
      if (!r.ok) throw new Error(`ping_servers: ${r.error}`);
      if (round === 1 || round === ROUNDS) {
        await sleep(AFTER_ROUND_MS);
        const ms = JSON.parse(r.json)
          .map((x) => x.ms)
          .filter((x) => x !== null)
          .sort((a, b) => a - b);
        out[`figures ${round}`] = ms.length
          ? `median ${ms[Math.floor(ms.length / 2)]} ms, max ${ms.at(-1)} ms (${ms.length} of ${count})`
          : "none";
        out[`round ${round}`] = privateMb(pid);
      }
    }
    out.descriptors = descriptors(pid);
    return out;
  } finally {
    await program.stop();
    await removeProfile(profile.root);
    for (const { server } of targets) server.close();
  }
}

if (!existsSync(programBinary))
  throw new Error(`missing ${programBinary}: build the bench preset first`);
console.log(`load average before: ${load()}`);
const results = {};
for (const count of SIZES) {
  try {
    results[count] = await run(count);
    const r = results[count];
    console.log(
      `${count} servers: private memory after start ${r.start.toFixed(1)} MB, after round 1 ${r["round 1"].toFixed(1)} MB, after round ${ROUNDS} ${r[`round ${ROUNDS}`].toFixed(1)} MB; descriptors after the rounds ${r.descriptors}`,
    );
    console.log(
      `  reported figures, round 1: ${r["figures 1"]}; round ${ROUNDS}: ${r[`figures ${ROUNDS}`]}`,
    );
  } catch (e) {
    console.log(`${count} servers: failed: ${e.message}`);
  }
}
const [small, large] = [results[SIZES[0]], results[SIZES.at(-1)]];
if (small && large && SIZES.length > 1)
  console.log(
    `private memory at ${SIZES.at(-1)} against ${SIZES[0]} servers: after start ${(large.start / small.start).toFixed(2)} x, after round ${ROUNDS} ${(large[`round ${ROUNDS}`] / small[`round ${ROUNDS}`]).toFixed(2)} x (goal <= 1.5 x)`,
  );
console.log(`load average after: ${load()}`);
