// What the program keeps running while its window waits hidden in the tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { Program, descendants, programPath, waitFor } from './harness.mjs';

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
// figures every few seconds and tells the engine's processes when the machine runs short. The
// program leaves it as the engine sets it up.
const MONITOR = 'PressureMonitor';

test('the engine watches the system\'s memory, as it does by default', async () => {
  const program = await Program.start();
  try {
    await waitFor('the monitor thread', () => programThreads(program).includes(MONITOR));
  } finally {
    await program.stop();
  }
});
