// The harness's own promise: a run's stop() leaves nothing of it behind, whatever the program did.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { Program, makeProfile, removeProfile, waitFor, programPath } from './harness.mjs';

// Live copies of the executable that run in this profile (their HOME is its folder).
function copiesIn(root) {
  const exe = realpathSync(programPath);
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (realpathSync(`/proc/${d}/exe`) !== exe) continue;
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z') continue;
      const env = readFileSync(`/proc/${d}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${root}`)) out.push(Number(d));
    } catch {}
  }
  return out;
}

test('a program that restarted itself, away from the driver, is ended with its run', async () => {
  const profile = makeProfile();
  try {
    const program = await Program.start({ profile });
    const first = copiesIn(profile.root);
    assert.equal(first.length, 1);
    // The fresh copy's parent exits at once: it is nobody's descendant any more.
    void program.invoke('plugin:process|restart', {}).catch(() => {});
    await waitFor('the restarted copy', () => {
      const now = copiesIn(profile.root);
      return now.length === 1 && now[0] !== first[0];
    });
    await program.stop();
    assert.deepEqual(copiesIn(profile.root), []);
  } finally {
    for (const pid of copiesIn(profile.root)) process.kill(pid, 'SIGKILL');
    await removeProfile(profile.root);
  }
});
