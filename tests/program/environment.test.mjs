// What the programs the program starts find in their environment: the user's, as the program was
// started with it, never what the program sets for its web engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Program, descendants, makeProfile, programPath, removeProfile, waitFor } from './harness.mjs';

// A process's environment as it was started with it; the entries `skip` names are left out.
const environment = (text, separator, skip = []) => text.split(separator)
  .filter((e) => e && !skip.some((name) => e.startsWith(`${name}=`))).sort();
const startEnvironment = (pid, skip) => environment(readFileSync(`/proc/${pid}/environ`, 'utf8'), '\0', skip);
// What one environment has that the other has not, both ways.
const difference = (seen, expected) => ({
  extra: seen.filter((e) => !expected.includes(e)),
  missing: expected.filter((e) => !seen.includes(e)),
});
const SAME = { extra: [], missing: [] };

// The shell sets PWD to its folder; the desktop's launcher names the entry it started.
const SET_BY_THE_LAUNCH = ['PWD', 'GIO_LAUNCHED_DESKTOP_FILE', 'GIO_LAUNCHED_DESKTOP_FILE_PID'];

let profile;
let program;
let probeOut;
before(async () => {
  profile = makeProfile();
  // The desktop's handler of probe links: a program that writes down its environment.
  const applications = join(profile.env.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  probeOut = join(profile.root, 'probe.env');
  const probe = join(profile.root, 'probe.sh');
  writeFileSync(probe, `#!/bin/sh\n/usr/bin/env > '${probeOut}.part' && mv '${probeOut}.part' '${probeOut}'\n`);
  chmodSync(probe, 0o755);
  writeFileSync(join(applications, 'velmorian-probe.desktop'),
    `[Desktop Entry]\nType=Application\nName=Probe\nExec=${probe} %u\nMimeType=x-scheme-handler/velmorian-probe;\n`);
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/velmorian-probe=velmorian-probe.desktop\n');
  program = await Program.start({ profile });
});
after(async () => {
  await program?.stop();
  // A restarted program is nobody's child here: it is found by its profile.
  for (const pid of programsOfThisProfile()) try { process.kill(pid, 'SIGKILL'); } catch {}
  await removeProfile(profile.root);
});

function programsOfThisProfile() {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === programPath &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${profile.root}`);
    } catch {
      return false;
    }
  });
}

const ownProcess = () => descendants(program.driver.pid).find((p) => {
  try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === programPath; } catch { return false; }
});

test('a link opens in a program with the environment the program was started with', async () => {
  const own = ownProcess();
  assert.ok(own, 'the program\'s process');
  const opened = await program.invoke('open_external', { url: 'velmorian-probe://check' });
  assert.equal(opened.ok, true, opened.error);
  await waitFor('the link\'s handler', () => existsSync(probeOut));
  assert.deepEqual(difference(environment(readFileSync(probeOut, 'utf8'), '\n', SET_BY_THE_LAUNCH),
    startEnvironment(own, SET_BY_THE_LAUNCH)), SAME);
});

// A restart starts the next program as the user started the first: what that one starts in turn
// then also gets the user's environment.
test('the restarted program is started with the first program\'s environment', async () => {
  const first = ownProcess();
  assert.ok(first, 'the program\'s process');
  const before = startEnvironment(first);
  // The reply may not come back: the program ends as it answers.
  await program.invoke('plugin:process|restart', {}).catch(() => {});
  const next = await waitFor('the restarted program', () => programsOfThisProfile().find((pid) => pid !== first));
  assert.deepEqual(difference(startEnvironment(next), before), SAME);
});
