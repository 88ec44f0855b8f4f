// Reference results for the URL parser's differential test: reads the corpus named on the
// command line and prints, for each input, how the URL and URLSearchParams built into Node see
// it, as one JSON array.
import { readFileSync } from 'node:fs';

const lines = readFileSync(process.argv[2], 'utf8').split('\n');
const results = [];
for (const line of lines) {
  if (line === '' || line.startsWith('#')) continue;
  const input = line.startsWith('"') ? JSON.parse(line) : line;
  let url;
  try {
    url = new URL(input);
  } catch {
    results.push({ input, ok: false });
    continue;
  }
  results.push({
    input,
    ok: true,
    href: url.href,
    scheme: url.protocol.slice(0, -1),
    username: url.username,
    password: url.password,
    host: url.hostname,
    port: url.port,
    query: [...new URLSearchParams(url.search)],
  });
}
process.stdout.write(JSON.stringify(results));
