import { describe, expect, it } from 'vitest';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const browser = useBrowser();
// Past the first-run introduction, straight to the screens.
const open = (path: string) =>
  browser({ stores: { 'settings.json': { onboardingSeen: true } } }, path);

const SB = (level: string, message: string) =>
  `[sing-box] +0300 2026-12-15 22:31:07 ${level} ${message}`;
const LINES = [
  '[vpn] connect server=Frankfurt proto=vless',
  '[vpn] config-source=link',
  SB('INFO', 'sing-box started (0.41s)'),
  SB('INFO', '[3954 0ms] inbound/tun[tun-in]: started at velmorian-tun'),
  SB('INFO', '[1795 12ms] outbound/vless[proxy]: outbound connection to www.example.com:443'),
  SB('INFO', '[1796 3ms] outbound/vless[proxy]: outbound connection to api.example.com:443'),
  SB('INFO', '[1797 0ms] outbound/direct[direct]: outbound connection to 10.0.0.1:80'),
  SB('DEBUG', '[1798 1ms] dns: exchanged A example.com. 300 IN A 93.184.216.34'),
  '[vpn] connected',
];

const emit = (p: OpenedPage, lines: string[]) =>
  p.double((d, ls: string[]) => ls.forEach((l) => d.emit('vpn://log', l)), lines);
const count = (p: OpenedPage, id: string) => p.page.getByTestId(id).locator('div').first();

describe('logs screen in Chromium', () => {
  it('shows lines from vpn://log in both views, with counters, and clears them', async () => {
    const p = await open('/logs');
    const { page } = p;
    const copy = page.getByRole('button', { name: 'Копировать для поддержки' });
    const clear = page.getByRole('button', { name: 'Очистить логи' });
    const box = page.getByTestId('log-box');

    // Empty: the hint in both views, nothing to copy or clear.
    await box.getByText('Логи появятся при подключении VPN').waitFor();
    expect(await copy.isDisabled()).toBe(true);
    expect(await clear.isDisabled()).toBe(true);
    await page.getByRole('tab', { name: 'Подробно' }).click();
    await box.getByText('Логи появятся при подключении VPN').waitFor();
    await page.getByRole('tab', { name: 'Понятно' }).click();

    await emit(p, LINES);
    await page.getByTestId('log-events').waitFor();
    expect(await page.getByTestId('log-events').locator('li').allInnerTexts()).toEqual([
      'Подключение к серверу «Frankfurt» · VLESS',
      'Конфигурация: по выбранному серверу',
      'Движок VPN запущен',
      'Сетевой туннель поднят',
      'Подключено',
    ]);
    expect(await count(p, 'count-proxy').innerText()).toBe('2');
    expect(await count(p, 'count-direct').innerText()).toBe('1');
    expect(await count(p, 'count-dns').innerText()).toBe('1');
    expect(await page.getByTestId('count-errors').count()).toBe(0);
    expect(await copy.isEnabled()).toBe(true);

    // An error brings the error counter; a repeat of it does not add to it.
    await emit(p, [
      '[vpn] ERROR: dial tcp: connection refused',
      '[vpn] ERROR: dial tcp: connection refused',
    ]);
    expect(await textWhen(count(p, 'count-errors'), '1')).toBe('1');
    expect(await page.getByTestId('log-events').locator('li').last().innerText()).toBe(
      'Сервер отклонил подключение',
    );
    expect(
      await page.getByTestId('log-events').locator('li').last().getAttribute('data-level'),
    ).toBe('error');

    await page.getByRole('tab', { name: 'Подробно' }).click();
    expect(await page.getByRole('tab', { name: 'Подробно' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    const raw = await page.getByTestId('log-raw').innerText();
    expect(raw.split('\n')).toEqual([
      ...LINES,
      '[vpn] ERROR: dial tcp: connection refused',
      '[vpn] ERROR: dial tcp: connection refused',
    ]);

    await clear.click();
    await box.getByText('Логи появятся при подключении VPN').waitFor();
    expect(await copy.isDisabled()).toBe(true);
    // The back end keeps sending: new lines show again.
    await emit(p, ['[vpn] split=include']);
    expect(await textWhen(page.getByTestId('log-raw'), '[vpn] split=include')).toBe(
      '[vpn] split=include',
    );
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('lines that arrived before the screen was opened are there; the sidebar leads to it', async () => {
    const p = await open('/');
    const { page } = p;
    await page.getByRole('link', { name: 'Логи' }).waitFor();
    await emit(p, ['[vpn] connect server=Riga proto=hysteria2']);
    await page.waitForTimeout(400);
    await page.getByRole('link', { name: 'Логи' }).click();
    await page.getByTestId('log-events').waitFor();
    expect(await page.getByTestId('log-events').innerText()).toBe(
      'Подключение к серверу «Riga» · Hysteria2',
    );
    await page.getByRole('button', { name: 'Назад' }).click();
    await page.waitForURL((u) => u.pathname === '/');
    await page.close();
  });

  it('copies the report for support to the clipboard; a failed write says so', async () => {
    const p = await open('/logs');
    const { page } = p;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: new URL(page.url()).origin,
    });
    await emit(p, LINES);
    const copy = page.getByRole('button', { name: 'Копировать для поддержки' });
    await page.getByTestId('log-events').waitFor();
    await copy.click();
    await page
      .getByRole('status')
      .filter({ hasText: 'Отчёт скопирован — вставьте его в поддержку' })
      .waitFor();
    const copied: string = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split('\n');
    expect(lines[0]).toBe('Velmorian — отчёт для поддержки');
    expect(lines.slice(2, 9)).toEqual([
      'Версия: 0.3.2',
      'Платформа: Linux',
      'Статус: отключено',
      'Сервер: —',
      'Раздельный туннель: выключен',
      'Активность: через VPN 2, напрямую 1, DNS 1, блокировок 0',
      'Ошибок: 0',
    ]);
    expect(lines.slice(9)).toEqual(['', '==== ЛОГИ ====', ...LINES]);

    await page.evaluate(() => {
      navigator.clipboard.writeText = () =>
        Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await copy.click();
    const failed = page.getByRole('status').filter({ hasText: 'Не удалось скопировать' });
    await failed.waitFor();
    expect(await failed.getAttribute('data-kind')).toBe('error');
    // The entries are untouched.
    expect(await page.getByTestId('log-events').locator('li').count()).toBe(5);
    await page.close();
  });

  it('follows the end of the log until the user scrolls up, and again once back at the end', async () => {
    const p = await open('/logs');
    const { page } = p;
    await page.getByRole('tab', { name: 'Подробно' }).click();
    const many = (from: number) =>
      Array.from({ length: 200 }, (_, i) => SB('INFO', `[${from + i} 0ms] line ${from + i}`));
    await emit(p, many(0));
    await page.getByTestId('log-raw').waitFor();
    const gap = () =>
      page
        .getByTestId('log-box')
        .evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(gap).toBeLessThan(2);

    await page.getByTestId('log-box').evaluate((el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event('scroll'));
    });
    await emit(p, many(200));
    await expect
      .poll(() =>
        page
          .getByTestId('log-raw')
          .innerText()
          .then((t) => t.split('\n').length),
      )
      .toBe(400);
    expect(await page.getByTestId('log-box').evaluate((el) => el.scrollTop)).toBe(0);

    await page.getByTestId('log-box').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
    });
    await emit(p, many(400));
    await expect
      .poll(() =>
        page
          .getByTestId('log-raw')
          .innerText()
          .then((t) => t.split('\n').length),
      )
      .toBe(600);
    await expect.poll(gap).toBeLessThan(2);
    await page.close();
  });
});
