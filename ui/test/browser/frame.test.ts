import { describe, expect, it } from 'vitest';
import { pastFirstStart, textWhen, useBrowser, violations } from './harness';

const openPage = useBrowser();
const open: typeof openPage = (config, ...rest) => openPage(pastFirstStart(config), ...rest);
const NAV = ['Главная', 'Серверы', 'Раздельный туннель', 'Магазин', 'Настройки', 'Аккаунт', 'Логи'];
const NAV_EN = ['Home', 'Servers', 'Split tunnel', 'Store', 'Settings', 'Account', 'Logs'];
const status = (phase: string) => ({ phase, server_label: null, started_at_ms: null, error: null });

describe('window frame in Chromium', () => {
  it('first start: the sidebar around the spinner, one minted device id, then the screen', async () => {
    const p = await open({ holds: ['vpn_status'] });
    const { page } = p;
    // The screens wait for the VPN state; the frame is there already, the spinner in its place.
    await page.waitForFunction(() => (window as any).__double__.callsOf('vpn_status').length === 1);
    const nav = page.getByRole('navigation', { name: 'sidebar' });
    await nav.waitFor();
    await page.getByRole('main').getByRole('progressbar').waitFor();
    expect(await page.getByTestId('status-text').innerText()).toBe('Velmorian · Не защищены');
    expect(await page.getByTestId('status-card').count()).toBe(0);
    await p.double((d) => d.release('vpn_status'));
    await page.getByTestId('status-card').waitFor();
    expect(await page.getByRole('progressbar').count()).toBe(0);
    expect(await nav.getByRole('link').allInnerTexts()).toEqual([
      ...NAV,
      expect.stringContaining('Velmorian'),
    ]);
    expect(await nav.getByRole('link', { name: 'Главная' }).getAttribute('aria-current')).toBe(
      'page',
    );
    for (const name of NAV.slice(1))
      expect(
        await nav.getByRole('link', { name, exact: true }).getAttribute('aria-current'),
      ).toBeNull();
    // The brand block names the platform the host reports.
    expect(await textWhen(page.getByTestId('version-line'), '0.3.2 · Linux')).toBe('0.3.2 · Linux');
    expect(await page.getByTestId('name-line').innerText()).toBe('Velmorian');
    expect(await page.getByTestId('plan-line').innerText()).toBe('Без подписки');
    const saved = await p.double((d) => ({
      secure: d.saved['secure.json'],
      ids: d.callsOf('generate_device_id').length,
    }));
    expect(saved).toEqual({
      secure: { device_id: '00000000-0000-4000-8000-000000000001' },
      ids: 1,
    });
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('status texts follow vpn://status in Russian and English', async () => {
    for (const [lang, texts] of [
      ['ru', ['Не защищены', 'Подключение…', 'Защищено', 'Не защищены']],
      ['en', ['Not protected', 'Connecting…', 'Protected', 'Not protected']],
    ] as const) {
      // Without automatic reconnects the error phase reads as itself, not as the next attempt.
      const p = await open({ stores: { 'settings.json': { lang, autoReconnect: false } } });
      const bar = p.page.getByTestId('status-text');
      await bar.waitFor();
      const seen: string[] = [];
      const phases = [null, 'connecting', 'connected', 'error'];
      for (const [i, phase] of phases.entries()) {
        if (phase)
          await p.double(
            (d, ph) =>
              d.emit('vpn://status', {
                phase: ph,
                server_label: null,
                started_at_ms: null,
                error: null,
              }),
            phase,
          );
        seen.push((await textWhen(bar, `Velmorian · ${texts[i]}`)).replace('Velmorian · ', ''));
      }
      expect(seen).toEqual(texts);
      expect(await p.page.getByTestId('status-dot').getAttribute('data-phase')).toBe('error');
      const labels = await p.page
        .getByRole('navigation', { name: 'sidebar' })
        .getByRole('link')
        .allInnerTexts();
      expect(labels.slice(0, 7)).toEqual(lang === 'en' ? NAV_EN : NAV);
      // The window buttons' labels are Russian in both languages.
      await p.page.getByRole('button', { name: 'Свернуть' }).waitFor();
      await p.page.close();
    }
  });

  it('window buttons call the window operations; the middle one follows the maximised state', async () => {
    const p = await open();
    const { page } = p;
    await page.getByRole('button', { name: 'Свернуть' }).click();
    await page.getByRole('button', { name: 'Развернуть' }).click();
    await p.double((d) =>
      d.emit('window://resized', { width: 1920, height: 1080, maximized: true }),
    );
    await page.getByRole('button', { name: 'Восстановить' }).click();
    await p.double((d) =>
      d.emit('window://resized', { width: 1120, height: 720, maximized: false }),
    );
    await page.getByRole('button', { name: 'Развернуть' }).waitFor();
    await page.getByRole('button', { name: 'Закрыть' }).click();
    // The double records a call at once and carries it out on its next timer turn.
    await expect.poll(() => p.double((d) => d.window.closed)).toBe(1);
    const w = await p.double((d) => ({
      ...d.window,
      cmds: d.calls
        .map((c: { cmd: string }) => c.cmd)
        .filter((c: string) => c.startsWith('plugin:window|')),
    }));
    expect(w).toMatchObject({ minimized: 1, maximized: false, closed: 1, dragging: 0 });
    expect(w.cmds.filter((c: string) => c !== 'plugin:window|is_maximized')).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
    await page.close();
  });

  it('drag regions start dragging; their controls do not', async () => {
    const p = await open();
    const bar = p.page.getByTestId('status-text');
    await bar.waitFor();
    const box = (await p.page.locator('header').boundingBox())!;
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.getByRole('button', { name: 'Свернуть' }).click();
    expect(await p.double((d) => d.window.dragging)).toBe(1);
    await p.page.close();
  });

  it('a back end that cannot tell the VPN state still gets the window frame and its status events', async () => {
    const p = await open({ errors: { vpn_status: 'state unavailable' } });
    const bar = p.page.getByTestId('status-text');
    await bar.waitFor();
    expect(await bar.innerText()).toBe('Velmorian · Не защищены');
    expect(p.console).toContain('[bootstrap] failed state unavailable');
    await p.double((d, s) => d.emit('vpn://status', s), status('connected'));
    expect(await textWhen(bar, 'Velmorian · Защищено')).toBe('Velmorian · Защищено');
    await p.page.close();
  });

  it('a stale deep link lands on "/", and the cached account shows in the card', async () => {
    const p = await open(
      {
        stores: {
          'settings.json': {
            theme: 'blue',
            cachedSubscription: {
              user: { id: 3, username: 'neo', email: 'n@x' },
              email: 'n@x',
              subscription: { active: true, plan: 'Год', expire_at: null, source: 'subscription' },
              subscriptionUrl: 'https://sub/1',
              ts: Date.now(),
            },
          },
        },
      },
      '/old/deep/link',
    );
    await p.page.getByTestId('avatar').waitFor();
    expect(await p.page.evaluate(() => location.pathname)).toBe('/');
    expect(await p.page.getByTestId('avatar').innerText()).toBe('N');
    expect(await p.page.getByTestId('name-line').innerText()).toBe('@neo');
    expect(await p.page.getByTestId('plan-line').innerText()).toBe('Год');
    expect(
      await p.page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      ),
    ).toBe('#4da8ff');
    await p.page.close();
  });
});
