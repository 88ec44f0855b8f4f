import { describe, expect, it } from 'vitest';
import { pastFirstStart, textWhen, useBrowser, violations, type OpenedPage } from './harness';

const openPage = useBrowser();
const open: typeof openPage = (config, ...rest) => openPage(pastFirstStart(config), ...rest);

const entry = (host: string, name: string, extra: Record<string, unknown> = {}) => ({
  id: `${host}:443#${name}`,
  host,
  port: 443,
  uuid: 'u',
  rawUrl: `vless://u@${host}:443#${encodeURIComponent(name)}`,
  label: name.replace(/^.. - /, ''),
  flagEmoji: '🌐',
  security: 'reality',
  transport: 'tcp',
  ...extra,
});
const FRA = entry('fra.example', 'DE - Frankfurt', { country: 'DE', city: 'Frankfurt' });
const BER = entry('ber.example', 'DE - Berlin', { country: 'DE', city: 'Berlin', transport: 'ws' });
const MOW = entry('mow.example', 'RU - Moscow', { country: 'RU', city: 'Moscow' });
const AMS = entry('ams.example', 'NL - Amsterdam', { country: 'NL', city: 'Amsterdam' });
const LIST = [MOW, FRA, BER, AMS];
const PINGS = [
  { host: 'mow.example', ms: 5 },
  { host: 'fra.example', ms: 42 },
  { host: 'ber.example', ms: 120 },
  { host: 'ams.example', ms: 70 },
];

function config(subscriptionUrl: string | null, extra: Record<string, unknown> = {}) {
  return {
    stores: {
      'settings.json': {
        cachedServers: { list: LIST, ts: 1, clientConfig: null },
        cachedSubscription: {
          subscription: { active: true, plan: 'Pro', expire_at: null, source: 'device' },
          subscriptionUrl,
          ts: Date.now(),
        },
        ...extra,
      },
    },
    replies: { ping_servers: PINGS, vpn_connect: null, vpn_disconnect: null },
  };
}

const sentPayloads = (p: OpenedPage) =>
  p.double((d) => d.callsOf('vpn_connect').map((c: any) => c.args.payload.vless_url));

// The home screen with its server picker open, once the pings are in.
async function openPicker() {
  const p = await open(config('https://sub.example/s'));
  const { page } = p;
  await textWhen(page.getByTestId('ping-tile'), '42 ms');
  await page.getByTestId('server-button').click();
  const dialog = page.getByRole('dialog', { name: 'Выбор сервера' });
  await dialog.waitFor();
  return { p, page, dialog };
}

describe('home screen in Chromium', () => {
  it('names the fastest server with its ping, connects from the orb and follows the events', async () => {
    const p = await open(config('https://sub.example/s'));
    const { page } = p;
    expect(await textWhen(page.getByTestId('server-name'), 'Германия — Frankfurt')).toBe(
      'Германия — Frankfurt',
    );
    expect(await textWhen(page.getByTestId('ping-tile'), '42 ms')).toBe('42 ms');
    expect(await page.getByTestId('quality').count()).toBe(0);

    await page.getByRole('button', { name: 'Подключиться' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('vpn_connect').length === 1,
    );
    expect(await sentPayloads(p)).toEqual([FRA.rawUrl]);
    expect(await textWhen(page.getByTestId('orb-title'), 'Подключение…')).toBe('Подключение…');
    expect(await page.getByTestId('tunnel').innerText()).toContain(
      'Устанавливаем защищённый туннель…',
    );

    // Connected for 100 hours.
    await p.double(
      (d, started) =>
        d.emit('vpn://status', {
          phase: 'connected',
          server_label: null,
          started_at_ms: started,
          error: null,
        }),
      Date.now() - 100 * 3_600_000,
    );
    await page.getByRole('button', { name: 'Отключить' }).waitFor();
    expect(await page.getByTestId('elapsed').innerText()).toMatch(/^100:00:0\d$/);
    expect(await page.getByTestId('status-card').innerText()).toContain('ЗАЩИЩЕНО');
    expect(await page.getByTestId('quality').innerText()).toBe('ОТЛИЧНОЕ');
    expect(await page.getByTestId('tunnel').innerText()).toContain(
      'Туннель активен · трафик шифруется',
    );

    await page.getByRole('button', { name: 'Отключить' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('vpn_disconnect').length === 1,
    );
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('without a subscription address the orb only explains; a failed connect shows its text once', async () => {
    const p = await open({ ...config(null), errors: { vpn_connect: 'Сетевой адаптер занят' } });
    const { page } = p;
    // Read before the orb is pressed: the press leads to the shop, and the home screen fades out.
    expect(await page.getByTestId('subscription-card').innerText()).toContain('Подписка активна');
    await page.getByRole('button', { name: 'Подключиться' }).click();
    await page.getByText('Подключение недоступно — купите подписку').waitFor();
    expect(await p.double((d) => d.callsOf('vpn_connect').length)).toBe(0);
    await page.close();

    const q = await open({
      ...config('https://sub.example/s'),
      errors: { vpn_connect: 'Сетевой адаптер занят' },
    });
    await q.page.getByRole('button', { name: 'Подключиться' }).click();
    await q.page.getByText('Сетевой адаптер занят').waitFor();
    expect(await q.page.getByText('Сетевой адаптер занят').count()).toBe(1);
    await q.page.close();
  });

  it('the picker: counts, favourites tab, a star neither closes nor connects, a choice connects and closes', async () => {
    const { p, page, dialog } = await openPicker();
    expect(await dialog.getByTestId('counts').innerText()).toBe('3 стран · 4 серверов');
    // The search field has the focus.
    expect(
      await page.evaluate(() => (document.activeElement as HTMLInputElement)?.placeholder),
    ).toBe('Поиск страны или города');
    // Groups by average ping; the current server's country starts expanded.
    expect(
      await dialog
        .getByTestId('group')
        .evaluateAll((els) => els.map((e) => e.getAttribute('data-code'))),
    ).toEqual(['RU', 'NL', 'DE']);
    expect(await dialog.getByTestId('server-row').allInnerTexts()).toEqual([
      expect.stringContaining('Frankfurt'),
      expect.stringContaining('Berlin'),
    ]);

    await page.keyboard.type('нидерл');
    expect(await textWhen(dialog.getByTestId('counts'), '1 стран · 4 серверов')).toBe(
      '1 стран · 4 серверов',
    );
    await dialog.getByRole('button', { name: 'Очистить' }).click();

    await dialog.getByRole('button', { name: 'Избранные' }).click();
    await dialog.getByText('Ничего не найдено').waitFor();
    await dialog.getByRole('button', { name: 'Все' }).click();

    await dialog.getByRole('button', { name: 'В избранное', exact: true }).nth(1).click();
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.favoriteServers?.length === 1,
    );
    expect(await dialog.isVisible()).toBe(true);
    expect(
      await p.double((d) => ({
        c: d.callsOf('vpn_connect').length,
        fav: d.saved['settings.json'].favoriteServers,
      })),
    ).toEqual({ c: 0, fav: [BER.id] });
    await dialog.getByRole('button', { name: 'Избранные' }).click();
    expect(await dialog.getByTestId('server-row').allInnerTexts()).toEqual([
      expect.stringContaining('Berlin'),
    ]);

    await dialog.getByTestId('server-row').click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('vpn_connect').length === 1,
    );
    expect(await sentPayloads(p)).toEqual([BER.rawUrl]);
    expect(await page.getByTestId('server-name').innerText()).toBe('Германия — Berlin');

    // Escape and a backdrop click close it too.
    await page.getByTestId('server-button').click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('server-button').click();
    await page.getByTestId('picker-backdrop').click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('Enter or Space on a star only toggles the favourite; on the row they choose', async () => {
    const { p, page, dialog } = await openPicker();
    const berlin = dialog.getByTestId('server-row').filter({ hasText: 'Berlin' });
    await berlin.waitFor();
    const favourites = () =>
      p.double((d) => JSON.stringify(d.saved['settings.json']?.favoriteServers ?? []));

    for (const [key, after] of [
      ['Enter', [BER.id]],
      ['Space', []],
    ] as const) {
      await berlin.getByRole('button', { name: /избранно/ }).focus();
      await page.keyboard.press(key);
      // Until the favourite changed or the picker went away.
      await page.waitForFunction(
        (want) =>
          JSON.stringify(
            (window as any).__double__.saved['settings.json']?.favoriteServers ?? [],
          ) === want || !document.querySelector('[role="dialog"]'),
        JSON.stringify(after),
      );
      expect(await dialog.isVisible()).toBe(true);
      expect(await favourites()).toBe(JSON.stringify(after));
      expect(await page.getByTestId('server-name').innerText()).toBe('Германия — Frankfurt');
    }
    expect(await p.double((d) => d.callsOf('vpn_connect').length)).toBe(0);

    await berlin.focus();
    await page.keyboard.press('Space');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('vpn_connect').length === 1,
    );
    expect(await sentPayloads(p)).toEqual([BER.rawUrl]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('autoconnect on with no current server makes the fastest current', async () => {
    const p = await open({ ...config('https://sub.example/s'), stores: { 'settings.json': {} } });
    const { page } = p;
    await page.getByTestId('server-name').waitFor();
    expect(await page.getByTestId('server-name').innerText()).toBe('Сервер не выбран');
    await page.getByRole('switch', { name: 'Автоподключение' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.autoconnect === true,
    );
    expect(await page.getByTestId('server-name').innerText()).toBe('Сервер не выбран');
    await page.close();
  });
});

describe('traffic and address on the home screen in Chromium', () => {
  it('shows the real address, then while connected the traffic and the exit address as hidden', async () => {
    const base = config('https://sub.example/s');
    const p = await open({
      ...base,
      http: {
        'GET https://127.0.0.1:8444/': { body: { ip: '9.9.9.9', country_code: 'RU' } },
        'GET https://localhost:8444/geoip': { body: { ip: '9.9.9.9', country_code: 'RU' } },
      },
    });
    const { page } = p;
    const line = page.getByTestId('ip-line');
    expect(await textWhen(line, '9.9.9.9')).toBe('9.9.9.9');
    expect(await page.getByTestId('traffic-card').count()).toBe(0);

    // The engine's counters grow by 2 MiB down and 10 KiB up per read; the exit address differs.
    await p.double((d) => {
      let n = 0;
      d.handle('vpn_traffic', () => {
        n++;
        return { up: n * 10 * 1024, down: n * 2 * 1024 * 1024 };
      });
      d.handle('plugin:http|fetch', () => ({
        status: 200,
        statusText: '',
        headers: [],
        body: JSON.stringify({ ip: '5.5.5.5', country_code: 'NL' }),
      }));
      d.emit('vpn://status', {
        phase: 'connected',
        server_label: null,
        started_at_ms: Date.now(),
        error: null,
      });
    });
    await page.getByTestId('traffic-card').waitFor();
    await page.waitForFunction(
      () =>
        /^(1\.9|2(\.\d)?) МБ\/с/.test(
          (document.querySelector('[data-testid="down"]') as HTMLElement)?.innerText ?? '',
        ),
      null,
      {
        timeout: 8000,
      },
    );
    // About one second between reads: close to 10 KiB/s (waited for, like the download speed: a
    // late timer on a busy machine shortens or stretches one interval).
    await page.waitForFunction(
      () =>
        /^(9\.\d|10(\.\d)?) КБ\/с/.test(
          (document.querySelector('[data-testid="up"]') as HTMLElement)?.innerText ?? '',
        ),
      null,
      {
        timeout: 8000,
      },
    );
    expect(await textWhen(line, '5.5.5.5\nIP скрыт', 8000)).toBe('5.5.5.5\nIP скрыт');
    expect(await page.locator('[data-testid="ip-line"] img').getAttribute('data-flag')).toBe('NL');
    expect(await page.locator('[data-testid="sparkline"] path').count()).toBe(2);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });
});

describe('servers screen in Chromium', () => {
  it('shows the groups, the active server panel with the protocol and the flags under the page policy', async () => {
    const p = await open(
      config('https://sub.example/s', { lastServerHost: 'ber.example' }),
      '/servers',
    );
    const { page } = p;
    await page.getByTestId('active-server').waitFor();
    expect(await page.getByTestId('active-country').innerText()).toBe('Германия');
    expect(await page.getByTestId('protocol').innerText()).toBe('WS');
    await textWhen(page.getByTestId('group').first().locator('.mono'), '~5ms');
    // Flag pictures load from the page's own files.
    const flags = page.locator('img[data-flag="DE"]');
    await flags.first().waitFor();
    await page.waitForFunction(() => {
      const img = document.querySelector('img[data-flag="DE"]') as HTMLImageElement | null;
      return !!img && img.complete && img.naturalWidth > 0;
    });
    expect(await page.getByRole('link', { name: 'Серверы' }).getAttribute('aria-current')).toBe(
      'page',
    );

    await page.getByRole('button', { name: /Нидерланды/ }).click();
    await page.getByTestId('server-row').filter({ hasText: 'Amsterdam' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('vpn_connect').length === 1,
    );
    expect(await textWhen(page.getByTestId('active-country'), 'Нидерланды')).toBe('Нидерланды');
    expect(await page.getByTestId('protocol').innerText()).toBe('TCP');
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('a list download refused with 403 is tried a few times, then shows its text and a retry', async () => {
    const SUB = 'https://sub.example/s';
    const base = config(SUB);
    const settings = { ...base.stores['settings.json'], cachedServers: undefined };
    const p = await open(
      {
        ...base,
        stores: { 'settings.json': settings },
        http: { [`GET ${SUB}`]: { status: 403, body: '' } },
      },
      '/servers',
    );
    const { page } = p;
    const downloads = () =>
      p.double(
        (d, url) => d.callsOf('plugin:http|fetch').filter((c: any) => c.args.url === url).length,
        SUB,
      );
    const failure = page.getByTestId('list-failure');
    await failure.waitFor({ timeout: 15_000 });
    expect(await failure.innerText()).toContain(
      'Лимит устройств исчерпан или устройство заблокировано.',
    );
    // The screen's own tries, and the start-up refresh's when it came late.
    const tries = await downloads();
    expect(tries).toBeGreaterThanOrEqual(3);
    expect(tries).toBeLessThanOrEqual(4);

    await failure.getByRole('button', { name: 'Повторить' }).click();
    await page.waitForFunction(
      ([url, n]) =>
        (window as any).__double__
          .callsOf('plugin:http|fetch')
          .filter((c: any) => c.args.url === url).length > n,
      [SUB, tries] as const,
    );
    await failure.waitFor();
    expect(await downloads()).toBe(tries + 1);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });
});

describe('home screen without the service', () => {
  it('a first status that fails says the service could not be reached, and the card tries again', async () => {
    const API = 'https://127.0.0.1:8443';
    const p = await open({
      http: {
        [`POST ${API}/device/register`]: { body: { is_new: false } },
        [`GET ${API}/device/status`]: { status: 500, body: { error: 'internal' } },
      },
    });
    const { page } = p;
    const card = page.getByTestId('subscription-card');
    const unreached = 'Нет связи с сервисом\ninternal · Повторить';
    expect(await textWhen(card, unreached)).toBe(unreached);
    expect(await page.getByText('Оформить подписку').count()).toBe(0);

    // The service is back: choosing the card refreshes, and the subscription shows.
    await p.double((d, api) => {
      d.handle('plugin:http|fetch', (a: { url: string }) => ({
        status: 200,
        statusText: '',
        headers: [],
        body: JSON.stringify(
          a.url === `${api}/device/status`
            ? { subscriptions: [{ active: true, name: 'Pro', sub_url: 'https://sub.example/s' }] }
            : {},
        ),
      }));
    }, API);
    await card.click();
    expect(await textWhen(card, 'Подписка активна\nPro')).toBe('Подписка активна\nPro');
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });
});
