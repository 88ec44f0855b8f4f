// `npm test`: type-check and build dist/ (the browser tests load the built page), then every
// Vitest project (unit, then browser). JUnit XML goes to $VELMORIAN_JUNIT_DIR when it is set.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const run = (cmd, args) => spawnSync(cmd, args, { stdio: 'inherit', shell: false }).status ?? 1;

if (run('npx', ['tsc', '-p', 'tsconfig.json', '--noEmit']) !== 0) process.exit(1);
if (run('npx', ['vite', 'build', '--logLevel', 'warn']) !== 0) process.exit(1);

// The unit project first, then the browser project with few files at a time: each browser file
// runs its own Chromium, and eight of them at once on a busy machine starve the timers the
// screens' tests wait on.
const extra = process.argv.slice(2);
const junitDir = process.env.VELMORIAN_JUNIT_DIR;
function vitest(project, options = []) {
  const args = ['vitest', 'run', '--project', project, '--reporter=default', ...options];
  if (junitDir)
    args.push(
      '--reporter=junit',
      `--outputFile.junit=${join(junitDir, `ui-vitest-${project}.xml`)}`,
    );
  return run('npx', [...args, ...extra]);
}
const unit = vitest('unit');
const browser = vitest('browser', ['--maxWorkers=3', '--minWorkers=1']);
process.exit(unit !== 0 ? unit : browser);
