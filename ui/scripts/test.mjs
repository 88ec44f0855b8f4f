// `npm test`: type-check and build dist/ (the browser tests load the built page), then every
// Vitest project (unit + browser). JUnit XML goes to $VELMORIAN_JUNIT_DIR when it is set.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const run = (cmd, args) => spawnSync(cmd, args, { stdio: 'inherit', shell: false }).status ?? 1;

if (run('npx', ['tsc', '-p', 'tsconfig.json', '--noEmit']) !== 0) process.exit(1);
if (run('npx', ['vite', 'build', '--logLevel', 'warn']) !== 0) process.exit(1);

const args = ['vitest', 'run', '--reporter=default'];
const junitDir = process.env.VELMORIAN_JUNIT_DIR;
if (junitDir) args.push('--reporter=junit', `--outputFile.junit=${join(junitDir, 'ui-vitest.xml')}`);
process.exit(run('npx', [...args, ...process.argv.slice(2)]));
