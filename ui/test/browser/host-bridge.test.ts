// The built page over the host's own bridge script (src/shell/bridge.cpp), so the front end's
// shell module and the host agree on invoke replies, rejections and event delivery.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { pastFirstStart, textWhen, useBrowser } from './harness';

const source = readFileSync(new URL('../../../src/shell/bridge.cpp', import.meta.url), 'utf8');
const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"'));
const openPage = useBrowser();
const open: typeof openPage = (config, ...rest) => openPage(pastFirstStart(config), ...rest);

describe('page over the host bridge script', () => {
  it('boots, reads vpn_status, follows delivered events and calls the window operations', async () => {
    expect(script).toContain('__VELMORIAN__');
    const p = await open({}, '/', undefined, script);
    const bar = p.page.getByTestId('status-text');
    await bar.waitFor();
    expect(await bar.innerText()).toBe('Velmorian · Не защищены');
    const reply = await p.page.evaluate(() =>
      (window as any).__VELMORIAN__.invoke('vpn_status', {}).then(JSON.stringify),
    );
    expect(reply).toBe(
      '{"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null}',
    );
    await p.page.evaluate(() =>
      (window as any).__VELMORIAN__.__deliver('vpn://status', {
        phase: 'connecting',
        server_label: null,
        started_at_ms: null,
        error: null,
      }),
    );
    expect(await textWhen(bar, 'Velmorian · Подключение…')).toBe('Velmorian · Подключение…');
    await p.page.getByRole('button', { name: 'Свернуть' }).click();
    await p.page.waitForFunction(() => (window as any).__double__.window.minimized === 1);
    expect(await p.double((d) => d.callsOf('plugin:window|minimize')[0].args)).toEqual({
      label: 'main',
    });
    // The device id was minted and stored through the same bridge.
    expect(await p.double((d) => d.saved['secure.json'])).toEqual({
      device_id: '00000000-0000-4000-8000-000000000001',
    });
    expect(p.pageErrors).toEqual([]);
    await p.page.close();
  });

  it('a rejected command reaches the page as its text', async () => {
    const p = await open({ errors: { vpn_status: 'state unavailable' } }, '/', undefined, script);
    await p.page.getByTestId('status-text').waitFor();
    expect(p.console).toContain('[bootstrap] failed state unavailable');
    await p.page.close();
  });
});
