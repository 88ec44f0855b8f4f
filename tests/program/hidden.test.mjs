// What the program keeps running while its window waits hidden in the tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { Program, descendants, makeProfile, programPath, removeProfile, waitFor } from './harness.mjs';

// The names of the threads of the program's own process (the driver's child that runs it).
function programThreads(program) {
  const pid = descendants(program.driver.pid).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === programPath;
    } catch {
      return false;
    }
  });
  assert.ok(pid, 'the program process below the driver');
  return readdirSync(`/proc/${pid}/task`).map((t) => {
    try {
      return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  });
}

// The engine's system-memory monitor: a thread of its own that reads the machine's memory
// figures every few seconds, whether anyone looks at the window or not.
const MONITOR = 'PressureMonitor';

test('the engine polls no system memory figures, unless asked to', async () => {
  const quiet = await Program.start();
  try {
    assert.equal(await quiet.exec('return document.readyState'), 'complete');
    const threads = programThreads(quiet);
    assert.ok(!threads.includes(MONITOR), [...new Set(threads)].join(', '));
  } finally {
    await quiet.stop();
  }
  // The same look finds the monitor where the environment keeps it.
  const profile = makeProfile({ WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR: '0' });
  const kept = await Program.start({ profile });
  try {
    await waitFor('the monitor thread', () => programThreads(kept).includes(MONITOR));
  } finally {
    await kept.stop();
    await removeProfile(profile.root);
  }
});
