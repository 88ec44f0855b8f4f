#!/usr/bin/env node
// Starts the development service and prints one JSON line with its ports, the CA file to trust
// and the update signing key's public half; runs until SIGINT or SIGTERM.
// A subscription address with ?servers=N answers N generated servers (twelve countries, one
// loopback address each) instead of the usual links.
//
//   node server.mjs [--state DIR] [--api-port N] [--ip-port N] [--panel-port N]
// Port 0 picks a free port (tests). The state folder keeps the CA and keys between runs.
import { parseArgs } from 'node:util';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startService } from './lib/service.mjs';

const { values } = parseArgs({
  options: {
    state: { type: 'string', default: join(tmpdir(), 'velmorian-dev-service') },
    'api-port': { type: 'string', default: '8443' },
    'ip-port': { type: 'string', default: '8444' },
    'panel-port': { type: 'string', default: '7777' },
  },
});

const service = await startService({
  stateDir: values.state,
  apiPort: Number(values['api-port']),
  ipPort: Number(values['ip-port']),
  panelPort: Number(values['panel-port']),
});
process.stdout.write(JSON.stringify({ ready: true, ports: service.ports, caFile: service.caFile, updatePublicKey: service.updatePublicKey }) + '\n');
const stop = () => service.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
