import { describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

async function reportApp() {
  const a = await freshApp();
  return { ...a, ...(await import('./support-report')) };
}

describe('support report from the stores', () => {
  it('reads the connection, the split selection and the host platform when it is called', async () => {
    const a = await reportApp();
    const server = { label: '', country: 'DE', city: 'Frankfurt' } as never;
    a.vpn.setState({ phase: 'connected', currentServer: server });
    a.split.setState({
      mode: 'exclude',
      domains: ['a.example', 'b.example'],
      apps: ['a.exe', 'b.exe', 'c.exe', 'd.exe'].map((process, i) => ({
        id: process,
        name: process,
        process,
        color: '#888888',
        mark: process.charAt(0),
        enabled: i !== 1,
      })),
    });
    // Before the host has named its platform the report keeps the program's own word.
    expect(a.buildSupportReport()).toContain('\nПлатформа: Windows\n');

    await a.log.getState().attach();
    await vi.waitFor(() => expect(a.buildSupportReport()).toContain('\nПлатформа: Linux\n'));
    a.log.setState({
      entries: [
        {
          id: 0,
          line: '[sing-box] +0300 2026-12-15 22:31:07 INFO [1 0ms] outbound/direct[direct]: outbound connection to x:80',
        },
      ],
    });
    const report = a.buildSupportReport().split('\n');
    expect(report.slice(4, 9)).toEqual([
      'Статус: подключено',
      'Сервер: Германия — Frankfurt',
      'Раздельный туннель: кроме выбранных (3 прил.)',
      'Активность: через VPN 0, напрямую 1, DNS 0, блокировок 0',
      'Ошибок: 0',
    ]);
    expect(report.at(-1)).toContain('outbound/direct[direct]');
  });

  it('counts the applications the user chose, not the process names behind them', async () => {
    const a = await reportApp();
    // Firefox alone: one entry that stands for three process names.
    a.split.setState({
      mode: 'include',
      apps: a.split.getState().apps.map((app) => ({ ...app, enabled: app.id === 'firefox' })),
    });
    expect(a.buildSupportReport()).toContain('\nРаздельный туннель: только выбранные (1 прил.)\n');
  });

  it('without split tunnelling or a current server', async () => {
    const a = await reportApp();
    const report = a.buildSupportReport();
    expect(report).toContain('\nСервер: —\n');
    expect(report).toContain('\nРаздельный туннель: выключен\n');
    expect(report).toContain('\nСтатус: отключено\n');
  });
});
