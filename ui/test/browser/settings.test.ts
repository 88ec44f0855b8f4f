import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const open = useBrowser();

const settingsFile = (extra: Record<string, unknown> = {}) => ({ onboardingSeen: true, ...extra });
const openSettings = (
  config: Parameters<typeof open>[0] = {},
  extra: Record<string, unknown> = {},
) => open({ ...config, stores: { 'settings.json': settingsFile(extra) } }, '/settings');

const toggle = (page: Page, name: string) => page.getByRole('switch', { name, exact: true });
const checked = async (page: Page, name: string) =>
  (await toggle(page, name).getAttribute('aria-checked')) === 'true';
const file = (p: OpenedPage) => p.double((d) => d.stores['settings.json']);
const savedFile = (p: OpenedPage) => p.double((d) => d.saved['settings.json'] ?? {});
// Polls a condition on the double (the page's policy forbids evaluating strings inside it).
async function waitFor(p: OpenedPage, fn: (d: any) => boolean, timeoutMs = 5000) {
  const until = Date.now() + timeoutMs;
  while (!(await p.double(fn))) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${fn.toString()}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

describe('settings screen in Chromium', () => {
  it('connection and routing switches show the stored options, change them and save them', async () => {
    const p = await openSettings({}, { autoconnect: true, bypassRu: false });
    const { page } = p;
    await page.getByRole('heading', { name: 'Настройки' }).waitFor();
    const names = [
      'Автоподключение',
      'Kill Switch',
      'Авто-переподключение',
      'Обходить российские сайты',
      'BitTorrent в обход VPN',
    ];
    expect(await Promise.all(names.map((n) => checked(page, n)))).toEqual([
      true,
      false,
      true,
      false,
      true,
    ]);

    for (const n of names) await toggle(page, n).click();
    await waitFor(p, (d) => d.saved['settings.json']?.bittorrentBypass === false);
    expect(await savedFile(p)).toMatchObject({
      autoconnect: false,
      killswitch: true,
      autoReconnect: false,
      bypassRu: true,
      bittorrentBypass: false,
    });
    expect(await Promise.all(names.map((n) => checked(page, n)))).toEqual([
      false,
      true,
      false,
      true,
      false,
    ]);
    // The options reach nothing but the store until the next connect.
    expect(
      await p.double((d) => d.callsOf('vpn_connect').length + d.callsOf('vpn_disconnect').length),
    ).toBe(0);
    const stored = await file(p);
    await page.close();

    // A new run reads them back.
    const q = await open({ stores: { 'settings.json': stored } }, '/settings');
    await q.page.getByRole('heading', { name: 'Настройки' }).waitFor();
    await q.page.waitForFunction(
      () =>
        document.querySelector('[aria-label="Kill Switch"]')?.getAttribute('aria-checked') ===
        'true',
    );
    expect(await Promise.all(names.map((n) => checked(q.page, n)))).toEqual([
      false,
      true,
      false,
      true,
      false,
    ]);
    expect(await violations(q)).toEqual([]);
    expect(q.pageErrors).toEqual([]);
    await q.page.close();
  });

  it('the routing warning follows the phase', async () => {
    const p = await openSettings();
    const { page } = p;
    await page.getByRole('heading', { name: 'Настройки' }).waitFor();
    const warning = page.getByTestId('routing-warning');
    expect(await warning.count()).toBe(0);
    const status = (phase: string) =>
      p.double(
        (d, ph) =>
          d.emit('vpn://status', {
            phase: ph,
            server_label: null,
            started_at_ms: ph === 'connected' ? Date.now() : null,
            error: null,
          }),
        phase,
      );
    await status('connecting');
    expect(await textWhen(warning, 'Изменения применятся при следующем подключении.')).toBe(
      'Изменения применятся при следующем подключении.',
    );
    await status('connected');
    await warning.waitFor();
    await status('disconnected');
    await warning.waitFor({ state: 'detached' });
    await page.close();
  });

  it('start at logon: reads the facility, switches with a toast, keeps its state on a refusal', async () => {
    const p = await openSettings({
      replies: {
        'plugin:autostart|is_enabled': true,
        'plugin:autostart|disable': null,
        'plugin:autostart|enable': null,
      },
    });
    const { page } = p;
    const name = 'Запускать при старте системы';
    await page.waitForFunction(
      (n) => document.querySelector(`[aria-label="${n}"]`)?.getAttribute('aria-checked') === 'true',
      name,
    );
    await toggle(page, name).click();
    await page.getByText('Автозапуск выключен').waitFor();
    expect(await checked(page, name)).toBe(false);
    await toggle(page, name).click();
    await page.getByText('Автозапуск включён').waitFor();
    expect(await checked(page, name)).toBe(true);
    expect(
      await p.double((d) =>
        d.calls.map((c: any) => c.cmd).filter((c: string) => c.startsWith('plugin:autostart')),
      ),
    ).toEqual([
      'plugin:autostart|is_enabled',
      'plugin:autostart|disable',
      'plugin:autostart|enable',
    ]);
    await page.close();

    const q = await openSettings({
      errors: {
        'plugin:autostart|is_enabled': 'no session bus',
        'plugin:autostart|enable': 'autostart folder is read-only',
      },
    });
    await q.page.getByRole('heading', { name: 'Настройки' }).waitFor();
    await toggle(q.page, name).click();
    await q.page.getByText('autostart folder is read-only').waitFor();
    expect(await checked(q.page, name)).toBe(false);
    // The failed read said nothing.
    expect(await q.page.getByText('no session bus').count()).toBe(0);
    await q.page.close();
  });

  it('minimise to tray is stored without a save of its own; notifications stay on', async () => {
    const p = await openSettings({}, { minimizeToTray: false });
    const { page } = p;
    await page.waitForFunction(
      () =>
        document
          .querySelector('[aria-label="Сворачивать в трей"]')
          ?.getAttribute('aria-checked') === 'false',
    );
    await toggle(page, 'Сворачивать в трей').click();
    await waitFor(p, (d) => d.stores['settings.json'].minimizeToTray === true);
    expect(await checked(page, 'Сворачивать в трей')).toBe(true);

    await toggle(page, 'Уведомления').click();
    expect(await checked(page, 'Уведомления')).toBe(true);
    await page.close();
  });

  it('DNS card: empty mode shows Auto; the custom field stores its trimmed text only on leaving or Enter', async () => {
    const p = await openSettings({}, { dnsCustom: '9.9.9.9' });
    const { page } = p;
    const card = page.getByTestId('dns-card');
    await card.waitFor();
    const pressed = () => card.locator('button[aria-pressed="true"]').getAttribute('data-dns');
    expect(await pressed()).toBe('auto');
    expect(await card.locator('input').count()).toBe(0);
    expect(await card.getByRole('button', { name: /Google/ }).getAttribute('title')).toBe(
      '8.8.8.8 · DoH',
    );

    await card.getByRole('button', { name: /Свой/ }).click();
    const field = card.locator('input');
    await field.waitFor();
    expect(await pressed()).toBe('custom');
    expect(await field.inputValue()).toBe('9.9.9.9');
    expect(await field.getAttribute('placeholder')).toMatch(
      /^1\.1\.1\.1 · tls:\/\/\S+ · https:\/\/…\/dns-query$/,
    );
    await waitFor(p, (d) => d.stores['settings.json'].dnsMode === 'custom');

    await field.fill('  https://dns.example/dns-query ');
    await page.waitForTimeout(100);
    expect((await file(p)).dnsCustom).toBe('9.9.9.9');
    await field.press('Enter');
    await waitFor(
      p,
      (d) => d.stores['settings.json'].dnsCustom === 'https://dns.example/dns-query',
    );

    await field.fill('   ');
    await page.getByRole('heading', { name: 'Настройки' }).click();
    await waitFor(p, (d) => d.stores['settings.json'].dnsCustom === '');

    await card.getByRole('button', { name: /Quad9/ }).click();
    await field.waitFor({ state: 'detached' });
    await waitFor(p, (d) => d.stores['settings.json'].dnsMode === 'quad9');
    await page.close();
  });

  it('theme: swatches, the picker and the shuffle switch and store the theme', async () => {
    const p = await openSettings();
    const { page } = p;
    const label = page.getByTestId('theme-label');
    expect(await textWhen(label, 'Зелёная')).toBe('Зелёная');
    await page.getByRole('button', { name: 'Синяя' }).click();
    await waitFor(p, (d) => d.saved['settings.json']?.theme === 'blue');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(
      'blue',
    );
    expect(await label.innerText()).toBe('Синяя');

    // Opening the picker and closing it at once selects the custom theme with the colour shown.
    await page.getByRole('button', { name: 'Выбрать свой цвет' }).click();
    const dialog = page.getByRole('dialog', { name: 'Свой цвет' });
    expect(await dialog.getByTestId('color-text').innerText()).toBe('#38E0C7');
    await dialog.getByRole('button', { name: 'Готово' }).click();
    await waitFor(p, (d) => d.saved['settings.json']?.theme === 'custom');
    expect(await savedFile(p)).toMatchObject({ theme: 'custom', customColor: '#38e0c7' });
    expect(await label.innerText()).toBe('Свой цвет');
    expect(
      await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')),
    ).toBe('#38e0c7');

    await page.getByRole('button', { name: 'Случайный цвет' }).click();
    await waitFor(p, (d) => d.saved['settings.json']?.customColor !== '#38e0c7');
    expect((await savedFile(p)).customColor).toMatch(/^#[0-9a-f]{6}$/);
    await page.close();
  });

  it('language: every settings text and the navigation switch at once, and back', async () => {
    const p = await openSettings();
    const { page } = p;
    await page.getByRole('heading', { name: 'Настройки' }).waitFor();
    await page.getByRole('button', { name: 'English' }).click();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await waitFor(p, (d) => d.saved['settings.json']?.lang === 'en');
    const sections = await page
      .locator('section')
      .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    expect(sections).toEqual(['Connection', 'Routing', 'DNS', 'Appearance', 'System', 'About']);
    for (const text of [
      'Auto-connect',
      'Block traffic if the VPN drops',
      'Split tunneling',
      'Bypass Russian sites',
      'DNS resolver',
      'Interface language',
      'Launch at system start-up',
      'Closing hides the window instead of quitting',
      'Telegram channel',
      `velmorian.app — dashboard`,
      'Version, licenses, documents',
    ]) {
      expect(await page.getByText(text, { exact: true }).count(), text).toBe(1);
    }
    expect(
      await page
        .getByTestId('dns-card')
        .getByRole('button', { name: /Auto/ })
        .getAttribute('title'),
    ).toBe('Default');
    expect(await page.getByRole('link', { name: 'Settings' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'English' }).getAttribute('aria-pressed')).toBe(
      'true',
    );

    await page.getByRole('button', { name: 'Русский' }).click();
    await page.getByRole('heading', { name: 'Настройки' }).waitFor();
    expect(await page.getByText('DNS-резолвер', { exact: true }).count()).toBe(1);
    await waitFor(p, (d) => d.saved['settings.json']?.lang === 'ru');
    await page.close();
  });

  it('about rows open the service addresses and the about screen; the split row names the mode and opens its screen; the footer names the build', async () => {
    const p = await openSettings({ replies: { open_external: null } }, { splitMode: 'include' });
    const { page } = p;
    await page.getByText('Канал в Telegram', { exact: true }).click();
    await page.getByText('Наш сайт', { exact: true }).click();
    await waitFor(p, (d) => d.callsOf('open_external').length === 2);
    expect(await p.double((d) => d.callsOf('open_external').map((c: any) => c.args.url))).toEqual([
      'https://t.me/velmorian_vpn',
      'https://velmorian.app',
    ]);
    expect(await page.getByTestId('settings-footer').innerText()).toBe('Velmorian 0.3.2 · Linux');

    const split = page.getByRole('button', { name: /Раздельное туннелирование/ });
    expect(await split.innerText()).toBe('Раздельное туннелирование\nТолько выбранные через VPN');
    await split.click();
    await page.waitForURL(/\/split$/);
    await page.getByTestId('mode-exclude').click();
    await page.getByRole('link', { name: 'Настройки' }).click();
    expect(
      await textWhen(split, 'Раздельное туннелирование\nВсе, кроме выбранных, через VPN'),
    ).toBe('Раздельное туннелирование\nВсе, кроме выбранных, через VPN');
    await page.getByRole('button', { name: /О приложении/ }).click();
    await page.waitForURL(/\/about$/);
    await page.close();
  });

  it('an address the system cannot open shows the failure, as everywhere else', async () => {
    const p = await openSettings({ errors: { open_external: 'no browser' } });
    await p.page.getByText('Наш сайт', { exact: true }).click();
    await p.page.getByRole('status').filter({ hasText: 'no browser' }).waitFor();
    expect(await p.double((d) => d.callsOf('open_external').length)).toBe(1);
    await p.page.close();
  });

  it('the update row appears for an offer or a failure and brings the put-off prompt back', async () => {
    const version = {
      'GET https://127.0.0.1:8443/launcher/version': {
        body: { ok: true, version: '0.4.0', win_url: '/files/setup.exe' },
      },
    };
    const p = await openSettings({
      http: version,
      errors: { download_and_install_update: 'Подпись установщика не прошла проверку' },
    });
    const { page } = p;
    const row = page.getByTestId('update-row');
    const prompt = page.getByRole('dialog', { name: /обнов/ });
    expect(await textWhen(row, 'Обновить приложение\nДоступна новая версия 0.4.0')).toBe(
      'Обновить приложение\nДоступна новая версия 0.4.0',
    );
    await prompt.getByRole('button', { name: 'Позже' }).click();
    await prompt.waitFor({ state: 'detached' });
    await row.click();
    await prompt.getByRole('button', { name: 'Скачать и установить' }).click();
    await prompt.getByText('Не удалось обновиться').waitFor();
    await prompt.getByRole('button', { name: 'Позже' }).click();
    await prompt.waitFor({ state: 'detached' });
    expect(
      await textWhen(row, 'Повторить обновление\nОбновление не установилось — попробовать снова'),
    ).toBe('Повторить обновление\nОбновление не установилось — попробовать снова');
    await page.getByRole('button', { name: 'English' }).click();
    expect(await textWhen(row, 'Retry update\nUpdate failed — try again')).toBe(
      'Retry update\nUpdate failed — try again',
    );
    await row.click();
    await prompt.getByText('Не удалось обновиться').waitFor();
    await page.close();

    // No newer version: no row.
    const q = await openSettings({
      http: {
        'GET https://127.0.0.1:8443/launcher/version': {
          body: { ok: true, version: '0.3.2', win_url: '/x' },
        },
      },
    });
    await q.page.getByTestId('dns-card').waitFor();
    await q.page.waitForTimeout(300);
    expect(await q.page.getByTestId('update-row').count()).toBe(0);
    await q.page.close();
  });
});
