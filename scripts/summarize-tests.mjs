// Reads every JUnit XML file in a folder and prints "N passed, N failed" over all of them.
// Exits 1 when a case failed or when no case ran at all.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
for (const name of readdirSync(dir)) {
  if (!name.endsWith('.xml')) continue;
  const xml = readFileSync(join(dir, name), 'utf8');
  // A case is either self-closing or has a body; a failing body holds <failure or <error.
  const re = /<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g;
  for (const m of xml.matchAll(re)) {
    const body = m[2] ?? '';
    const head = m[0].slice(0, m[0].indexOf('>') + 1);
    if (/<skipped\b/.test(body) || /\bstatus="(notrun|disabled)"/.test(head)) continue;
    if (/<(failure|error)\b/.test(body)) failed++;
    else passed++;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
