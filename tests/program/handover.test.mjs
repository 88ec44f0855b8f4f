// A launch while an older release of the program still runs (an upgrade under a running
// window): that release takes the hand-over in its own form, without the launch's activation
// token, and the launch still ends with 0 instead of failing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { makeProfile, programPath, removeProfile, waitFor } from './harness.mjs';

test('a launch hands over to an older running release in that release\'s form', async () => {
  const profile = makeProfile();
  const older = spawn(process.env.VELMORIAN_OLDER_INSTANCE, [process.env.VELMORIAN_APP_ID],
    { env: profile.env, stdio: ['ignore', 'pipe', 'inherit'] });
  const seen = [];
  older.stdout.on('data', (chunk) => seen.push(...chunk.toString().split('\n').filter(Boolean)));
  try {
    await waitFor('the older release to own its name', () => seen.includes('ready'));
    const code = await new Promise((resolve) => {
      const child = spawn(programPath, ['--minimized'],
        { env: { ...profile.env, DESKTOP_STARTUP_ID: 'velmorian-test_TIME42' }, stdio: 'inherit' });
      child.on('exit', (c, signal) => resolve(c ?? signal));
    });
    assert.equal(code, 0);
    await waitFor('the hand-over', () => seen.some((l) => l.startsWith('second-instance')));
    assert.match(seen.find((l) => l.startsWith('second-instance')), /^second-instance \S+ --minimized$/);
  } finally {
    older.kill();
    await removeProfile(profile.root);
  }
});
