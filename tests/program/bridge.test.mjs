// The command bridge of the real program: exact replies, refusals, the page policy, and
// hostile calls that must still be answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { Program, waitFor, sleep } from './harness.mjs';

let program;
before(async () => { program = await Program.start(); });
after(async () => { await program?.stop(); });

test('vpn_status answers the disconnected status byte for byte', async () => {
  const r = await program.invoke('vpn_status', {});
  assert.deepEqual(r, {
    ok: true,
    json: '{"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null}',
  });
  const extra = await program.invoke('vpn_status', { state: 1, other: 'x' });
  assert.equal(extra.json, r.json);
});

test('names outside the command table answer "Command … not found" with the name as sent', async () => {
  for (const name of ['vpn_statuss', 'VPN_STATUS', 'vpn_status ', 'nothing', 'plugin']) {
    assert.deepEqual(await program.invoke(name, {}), { ok: false, error: `Command ${name} not found` });
  }
});

test('a missing or byte-body argument answers its exact text', async () => {
  assert.deepEqual(await program.invoke('open_external', {}), {
    ok: false,
    error: 'invalid args `url` for command `open_external`: command open_external missing required key url',
  });
  const raw = await program.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__VELMORIAN__.invoke('open_external', new Uint8Array([1, 2])).then(
       (v) => done({ ok: true, v }), (e) => done({ ok: false, error: e }));`);
  assert.deepEqual(raw, {
    ok: false,
    error: 'invalid args `url` for command `open_external`: command open_external expected a value for key url but the IPC call used a bytes payload',
  });
});

test('the log facility is refused and writes nothing', async () => {
  const marker = `marker-${Date.now()}`;
  assert.deepEqual(await program.invoke('plugin:log|log', { level: 3, message: marker }), {
    ok: false,
    error: 'plugin:log|log is not allowed for window main',
  });
  const data = program.env.XDG_DATA_HOME;
  for (const app of readdirSync(data)) {
    const file = join(data, app, 'logs', 'Velmorian.log');
    if (existsSync(file)) assert.ok(!readFileSync(file, 'utf8').includes(marker));
  }
  // Granted operations do run; one that is not in the table is refused like the log.
  assert.deepEqual(await program.invoke('plugin:os|platform', {}), { ok: true, json: '"linux"' });
  assert.deepEqual(await program.invoke('plugin:window|set_title', { title: 'x' }), {
    ok: false,
    error: 'plugin:window|set_title is not allowed for window main',
  });
});

test('a script from a foreign origin does not run', async () => {
  let requests = 0;
  const server = createServer((req, res) => {
    requests += 1;
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end('window.__foreign = true;');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/x.js`;
  try {
    const result = await program.execAsync(
      `const done = arguments[arguments.length - 1];
       const violations = [];
       document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective || e.violatedDirective));
       const outside = document.createElement('script');
       outside.src = arguments[0];
       const inline = document.createElement('script');
       inline.textContent = 'window.__inline = true;';
       document.head.append(outside, inline);
       setTimeout(() => done({ violations, foreign: window.__foreign === true, inline: window.__inline === true }), 1500);`,
      url);
    assert.equal(result.foreign, false);
    assert.equal(result.inline, false);
    assert.ok(result.violations.length >= 2, JSON.stringify(result.violations));
    for (const d of result.violations) assert.match(d, /^(script-src|script-src-elem|default-src)/);
    assert.equal(requests, 0);
  } finally {
    server.close();
  }
});

test('hostile calls are answered and leave the bridge working', async () => {
  const results = await program.execAsync(
    `const done = arguments[arguments.length - 1];
     const b = window.__VELMORIAN__;
     const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: typeof e }));
     Promise.all([
       settle(b.invoke('vpn_status', { n: 1n })),            // not JSON at all
       settle(b.invoke({ toString() { return 'vpn_status'; } }, {})),
       settle(b.invoke('vpn_status', 'not an object')),
       settle(b.invoke('', {})),
       settle(b.invoke('plugin:window|', {})),
       settle(b.invoke('plugin:|', {})),
       settle(b.invoke('open_external', { url: 12 })),
       settle(b.invoke('x'.repeat(100000), {})),
       settle(b.invoke('vpn_status', { f: () => 1 })),       // dropped the way JSON drops it
     ]).then(done);`);
  assert.equal(results.length, 9);
  assert.equal(results.pop().ok, true);
  assert.deepEqual(results[0], { ok: false, e: 'string' });
  assert.equal(results[1].ok, true);        // the name is read as text
  assert.equal(results[2].ok, true);        // vpn_status reads no argument
  for (const r of results.slice(3)) assert.deepEqual(r, { ok: false, e: 'string' });
  // The message handler itself, without the page's wrapper: anything posted gets one answer.
  const direct = await program.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window.webkit.messageHandlers.velmorian;
     const deep = '{"cmd":"vpn_status","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
     const settle = (v) => Promise.resolve().then(() => h.postMessage(v)).then((r) => typeof r, (e) => 'rejected');
     Promise.all([settle('not json'), settle(deep), settle(42), settle(null), settle({ cmd: 7 }),
                  settle('{"cmd":"vpn_status"}')]).then(done);`);
  assert.deepEqual(direct, ['string', 'string', 'string', 'string', 'string', 'string']);
  // Many calls in flight: each answered once, in any order.
  const many = await program.execAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(Array.from({ length: 300 }, () => window.__VELMORIAN__.invoke('vpn_status', {})))
       .then((all) => done(all.filter((s) => s.phase === 'disconnected').length), (e) => done(String(e)));`);
  assert.equal(many, 300);
});

test('events reach the listeners of the page until they unlisten', async () => {
  const got = await program.execAsync(
    `const done = arguments[arguments.length - 1];
     const seen = [];
     const off = window.__VELMORIAN__.listen('test://ping', (m) => seen.push(m));
     window.__VELMORIAN__.invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 1 } })
       .then(() => new Promise((r) => setTimeout(r, 300)))
       .then(() => { off(); return window.__VELMORIAN__.invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 2 } }); })
       .then(() => setTimeout(() => done(seen), 300), (e) => done(String(e)));`);
  assert.deepEqual(got, [{ event: 'test://ping', payload: { n: 1 } }]);
});
