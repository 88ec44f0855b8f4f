import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { DeviceNameInfo, VpnStatus } from './index';
import { freshApp } from '../../test/support/fresh';

// npm test runs from ui/.
const fixture = (name: string) => readFileSync(join(process.cwd(), 'test/fixtures/bridge', name), 'utf8');

describe('bridge records', () => {
  it('every vpn://status record is applied field by field', async () => {
    const a = await freshApp();
    await a.vpn.getState().attach();
    const records: VpnStatus[] = JSON.parse(fixture('vpn_status.json'));
    const applied = records.map((r) => {
      a.d.emit('vpn://status', r);
      const { phase, startedAt, error } = a.vpn.getState();
      return { phase, startedAt, error };
    });
    expect(applied).toEqual([
      { phase: 'disconnected', startedAt: null, error: null },
      { phase: 'connecting', startedAt: null, error: null },
      { phase: 'connected', startedAt: 1767225600000, error: null },
      { phase: 'error', startedAt: null, error: 'Не удалось запустить sing-box: exit code 1' },
    ]);
  });

  it('the vpn_status reply and the device name reply hydrate the stores', async () => {
    const status: VpnStatus = JSON.parse(fixture('vpn_status.json'))[2];
    const name: DeviceNameInfo = JSON.parse(fixture('device_name.json'));
    const a = await freshApp({ replies: { vpn_status: status, get_device_name: name } });
    await a.vpn.getState().hydrate();
    await a.device.getState().hydrate();
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', startedAt: 1767225600000 });
    expect(a.device.getState().deviceName).toBe('Linux workstation');
  });

  it('an unknown phase from a newer back end reads as disconnected', async () => {
    const a = await freshApp();
    a.vpn.getState().applyStatus({ phase: 'paused', server_label: null, started_at_ms: 'x', error: 5 } as never);
    expect(a.vpn.getState()).toMatchObject({ phase: 'disconnected', startedAt: null, error: null });
  });
});
