import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import type {
  DeviceMeta,
  DeviceNameInfo,
  InstalledApp,
  PingResult,
  TrafficCounters,
  VpnStatus,
} from './index';
import { freshApp } from '../../test/support/fresh';

// npm test runs from ui/.
const fixture = (name: string) =>
  readFileSync(join(process.cwd(), 'test/fixtures/bridge', name), 'utf8');
const records = <T>(name: string): T[] => JSON.parse(fixture(name));

describe('bridge records', () => {
  it('every vpn://status record is applied field by field', async () => {
    const a = await freshApp();
    await a.vpn.getState().attach();
    const applied = records<VpnStatus>('vpn_status.json').map((r) => {
      a.d.emit('vpn://status', r);
      const { phase, startedAt, error } = a.vpn.getState();
      return { phase, startedAt, error };
    });
    expect(applied).toEqual([
      { phase: 'disconnected', startedAt: null, error: null },
      { phase: 'connecting', startedAt: null, error: null },
      { phase: 'connected', startedAt: 1767225600000, error: null },
      {
        phase: 'error',
        startedAt: null,
        error:
          'sing-box остановился (exit code: 1): FATAL[0000] start service: initialize inbound[0]: configure tun interface: operation not permitted',
      },
    ]);
  });

  it('the vpn_status reply and the device name reply hydrate the stores', async () => {
    const status = records<VpnStatus>('vpn_status.json')[2];
    const [name] = records<DeviceNameInfo>('device_name.json');
    const a = await freshApp({ replies: { vpn_status: status, get_device_name: name } });
    await a.vpn.getState().hydrate();
    await a.device.getState().hydrate();
    expect(a.vpn.getState()).toMatchObject({ phase: 'connected', startedAt: 1767225600000 });
    expect(a.device.getState().deviceName).toBe('Linux workstation');
  });

  it('an unknown phase from a newer back end reads as disconnected', async () => {
    const a = await freshApp();
    a.vpn
      .getState()
      .applyStatus({ phase: 'paused', server_label: null, started_at_ms: 'x', error: 5 } as never);
    expect(a.vpn.getState()).toMatchObject({ phase: 'disconnected', startedAt: null, error: null });
  });
});

describe('bridge records read by the screens', () => {
  it('the device description names this computer in the device list', async () => {
    const [meta] = records<DeviceMeta>('device_meta.json');
    const a = await freshApp({ replies: { get_device_meta: meta } });
    a.device.setState({ deviceId: '6f1c2f0e-4d2b-4c4e-9a51-1f0d3b7f8a10' });
    const { thisDeviceEntry } = await import('../stores/device-list');
    expect(await thisDeviceEntry()).toMatchObject({
      device_name: 'ThinkPad T14 Gen 3',
      platform: 'linux',
      os_version: 'Debian GNU/Linux 12 (bookworm)',
    });
  });

  it('installed applications become picker rows keyed by their program name', async () => {
    const { pickerRows } = await import('../lib/split');
    expect(pickerRows(records<InstalledApp>('installed_apps.json'))).toEqual([
      { name: 'Telegram Desktop', id: 'telegram-desktop', path: '/usr/bin/telegram-desktop' },
      {
        name: 'Counter-Strike 2',
        id: 'cs2',
        path: '/home/user/.local/share/Steam/steamapps/common/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2',
      },
    ]);
  });

  it('probe results set the latency of the matching server and leave an unanswered one as it was', async () => {
    const a = await freshApp({
      replies: { ping_servers: records<PingResult>('ping_results.json') },
    });
    const entry = (id: string, host: string) =>
      ({ id, host, port: 443, name: id, pingMs: 77 }) as never;
    a.servers.setState({ list: [entry('nl', 'nl-1.example.net'), entry('x', '203.0.113.7')] });
    await a.servers.getState().pingAll();
    expect(a.servers.getState().list.map((e) => e.pingMs)).toEqual([42, 77]);
  });

  it('counter records give the totals', async () => {
    const [, counters] = records<TrafficCounters>('traffic.json');
    const a = await freshApp({ replies: { vpn_traffic: counters } });
    const { useTrafficStore } = await import('../stores/traffic');
    useTrafficStore.getState().start();
    await vi.waitFor(() =>
      expect(useTrafficStore.getState()).toMatchObject({ upTotal: 1048576, downTotal: 73400320 }),
    );
    useTrafficStore.getState().stop();
    expect(a.d.callsOf('vpn_traffic').length).toBeGreaterThan(0);
  });

  it('progress events set the download percentage, the unknown size included', async () => {
    const a = await freshApp();
    a.d.handle('download_and_install_update', () => new Promise(() => {}));
    const { useUpdateStore } = await import('../stores/update');
    useUpdateStore.setState({ url: 'https://127.0.0.1:8443/download/Velmorian-setup.exe' });
    void useUpdateStore.getState().install();
    await vi.waitFor(() => expect(a.d.listenerCount('update://progress')).toBeGreaterThan(0));
    const seen = records<number>('update_progress.json').map((p) => {
      a.d.emit('update://progress', p);
      return useUpdateStore.getState().progress;
    });
    expect(seen).toEqual([0, 57, 100, -1]);
  });

  it('log lines of the engine and the cores read into the digest', async () => {
    const { digestLog } = await import('../lib/logs');
    const lines = records<string>('vpn_log.json');
    const digest = digestLog(lines.map((line, id) => ({ id, line })));
    expect(digest.events.map((e) => e.level)).toEqual([
      'info',
      'info',
      'success',
      'success',
      'error',
    ]);
    expect(digest.events[0].text).toBe('Подключение к серверу «NL-1» · VLESS');
    expect(digest.stats.proxy).toBe(1);
    expect(digest.errorCount).toBe(1);
  });
});
