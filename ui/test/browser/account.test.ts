import { describe, expect, it } from 'vitest';
import type { BridgeDoubleConfig } from '../support/bridge-double';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const open = useBrowser();

const API = 'https://127.0.0.1:8443';
const OWN = '00000000-0000-4000-8000-0000000000aa';

const PHONE = {
  hwid: 'p-1',
  deviceModel: 'Pixel 8',
  platform: 'android',
  osVersion: '15',
  createdAt: '2026-11-20T12:00:00Z',
};
const IPHONE = { hwid: 'i-1', deviceModel: 'iPhone 15', platform: 'iPhone OS', osVersion: '18.1' };
const MAC = { hwid: 'm-1', deviceModel: 'MacBook Air', platform: 'MacBook' };
const TABLET = { hwid: 't-1', platform: '' };

interface Setup {
  devices?: unknown[];
  deleteAnswer?: unknown;
  session?: boolean;
  payments?: unknown[];
  linkedTelegramId?: number;
  user?: Record<string, unknown>;
}

function config(s: Setup = {}): BridgeDoubleConfig {
  const http: BridgeDoubleConfig['http'] = {
    [`GET ${API}/launcher/hwid_devices`]: {
      body: { ok: true, devices: s.devices ?? [PHONE, IPHONE, MAC, TABLET] },
    },
    [`POST ${API}/launcher/hwid_devices/delete`]: { body: s.deleteAnswer ?? { ok: true } },
    [`POST ${API}/launcher/hwid_devices/delete_all`]: { body: { ok: true } },
    [`GET ${API}/launcher/init`]: { body: { ok: true, subscriptions: s.payments ?? [] } },
  };
  return {
    stores: {
      'secure.json': { device_id: OWN, session_kind: 'device' },
      'settings.json': {
        onboardingSeen: true,
        cachedSubscription: {
          user: s.user ?? { username: 'neo' },
          email: null,
          prices: [
            { id: 1, connections: 3 },
            { id: 2, connections: 5 },
          ],
          subscription: {
            active: true,
            plan: 'Pro',
            expire_at: '2099-01-31T12:00:00Z',
            source: 'subscription',
          },
          subscriptionUrl: null,
          subscriptions: [],
          trialDaysLeft: null,
          linkedTelegramId: s.linkedTelegramId ?? 42,
          ts: Date.now(),
        },
      },
    },
    secrets: s.session === false ? {} : { session_token: 'tok' },
    http,
  };
}

const requests = (p: OpenedPage, path: string) =>
  p.double(
    (d, url) =>
      d
        .callsOf('plugin:http|fetch')
        .filter((c: any) => c.args.url === url)
        .map((c: any) => c.args.body),
    API + path,
  );

describe('account screen in Chromium', () => {
  it('shows the linked identity, this computer first among the devices, and removes another device', async () => {
    const p = await open(config(), '/profile');
    const { page } = p;
    const devices = page.getByTestId('devices');
    expect(await textWhen(devices.locator('h2'), 'Устройства · 5 из 5')).toBe(
      'Устройства · 5 из 5',
    );
    expect(await page.getByTestId('account-name').innerText()).toBe('@neo');
    expect(await page.getByTestId('account-avatar').innerText()).toBe('N');
    expect(await page.getByTestId('account-subline').innerText()).toBe('TG ID 42');
    expect(await page.getByTestId('account-chip').textContent()).toBe(' Премиум до 31.01.2099');
    expect(await page.getByRole('button', { name: 'Привязать Telegram' }).count()).toBe(0);

    const rows = devices.getByTestId('device-row');
    expect(await rows.allInnerTexts()).toEqual([
      'Test\nТекущее устройство',
      expect.stringMatching(/^Pixel 8\n15$/),
      expect.stringMatching(/^iPhone 15\n18\.1$/),
      expect.stringMatching(/^MacBook Air\nmacos$/),
      expect.stringMatching(/^unknown\nunknown$/),
    ]);
    // This computer has no remove button; every other entry has one.
    expect(await rows.first().getByRole('button').count()).toBe(0);
    expect(await devices.getByRole('button', { name: 'Удалить устройство' }).count()).toBe(4);

    await rows.nth(1).getByRole('button', { name: 'Удалить устройство' }).click();
    expect(await textWhen(devices.locator('h2'), 'Устройства · 4 из 5')).toBe(
      'Устройства · 4 из 5',
    );
    expect(await requests(p, '/launcher/hwid_devices/delete')).toEqual([
      JSON.stringify({ hwid: 'p-1' }),
    ]);
    expect(await rows.allInnerTexts()).not.toContainEqual(expect.stringContaining('Pixel 8'));
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('an anonymous device offers the Telegram link; the history row opens the payments', async () => {
    const payments = [
      {
        name: 'Pro',
        category: 'VPN',
        payment_rub: 290,
        expire_at: '2099-01-31T12:00:00Z',
        days_left: 12,
      },
      { plan: 'Basic', stars_paid: 150, expire_at: '2026-01-10T12:00:00Z', days_left: 0 },
      { id: 3 },
    ];
    const p = await open(config({ linkedTelegramId: 0, user: {}, payments }), '/profile');
    const { page } = p;
    expect(await textWhen(page.getByTestId('account-name'), 'Анонимный пользователь')).toBe(
      'Анонимный пользователь',
    );
    expect(await page.getByTestId('account-subline').innerText()).toBe('Привязка по HWID');
    expect(await page.getByTestId('account-avatar').innerText()).toBe('V');
    await page.getByRole('button', { name: 'Привязать Telegram' }).waitFor();

    await page.getByRole('button', { name: 'История платежей' }).click();
    await page.getByRole('heading', { name: 'История платежей' }).waitFor();
    const cards = page.getByTestId('payment');
    await cards.nth(2).waitFor();
    const texts = await cards.allTextContents();
    expect(texts[0]).toMatch(/^ProVPN290\s₽Действует до31\.01\.2099Осталось 12 дней$/);
    expect(texts[1]).toBe('Basic150 ⭐Действует до10.01.2026Истекла');
    expect(texts[2]).toBe('ПодпискаДействует до—');
    expect(new URL(page.url()).pathname).toBe('/history');

    await page.getByRole('button', { name: 'Назад' }).click();
    await page.getByTestId('identity').waitFor();
    expect(new URL(page.url()).pathname).toBe('/profile');
    await page.getByRole('button', { name: 'Поддержка' }).click();
    await page.waitForURL((u) => u.pathname === '/support');
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('an empty history shows the empty state', async () => {
    const p = await open(config(), '/history');
    const { page } = p;
    await page.getByTestId('no-payments').waitFor();
    expect(await page.getByTestId('no-payments').innerText()).toBe(
      'Пока нет платежей\nЗдесь появятся ваши подписки и оплаты после первой покупки.',
    );
    expect(
      await page
        .locator('[data-testid="no-payments"] .app-badge')
        .evaluate((e) => e.getBoundingClientRect().width),
    ).toBe(56);
    await page.close();
  });
});

describe('devices screen in Chromium', () => {
  it('marks this computer, shows a removal failure in the red box, and removes all but this one', async () => {
    const p = await open(
      config({ devices: [PHONE, MAC], deleteAnswer: { ok: false, error: 'rate_limited' } }),
      '/devices',
    );
    const { page } = p;
    const removeAll = page.getByRole('button', { name: 'Удалить все, кроме текущего (2)' });
    await removeAll.waitFor();
    const rows = page.getByTestId('device-row');
    expect(await rows.allTextContents()).toEqual([
      'TestЭТО УСТРОЙСТВОlinux · Debian 12—',
      'Pixel 8android · 15 · 20.11.2026',
      'MacBook Airmacos',
    ]);
    expect(await page.getByTestId('removal-note').innerText()).toBe(
      'Удаление устройства отвяжет его от подписки. Оно сможет подключиться снова только после повторной авторизации.',
    );

    await rows.nth(2).getByRole('button', { name: 'Удалить устройство' }).click();
    expect(await textWhen(page.getByRole('alert'), 'Слишком часто. Подождите немного.')).toBe(
      'Слишком часто. Подождите немного.',
    );
    expect(await rows.count()).toBe(3);

    await removeAll.click();
    await page.waitForFunction(
      (url) =>
        (window as any).__double__
          .callsOf('plugin:http|fetch')
          .filter((c: any) => c.args.url === url).length === 2,
      `${API}/launcher/hwid_devices`,
    );
    expect(await requests(p, '/launcher/hwid_devices/delete_all')).toEqual(['{}']);
    // A new request clears the earlier message.
    await page.getByRole('alert').waitFor({ state: 'detached' });
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('without a launcher session: only this computer, the Telegram hint, no bulk removal and no note', async () => {
    const p = await open(config({ session: false }), '/devices');
    const { page } = p;
    await page.getByTestId('link-hint').waitFor();
    expect(await page.getByTestId('link-hint').innerText()).toContain(
      'Чтобы видеть и удалять все устройства, привяжите Telegram — как в личном кабинете на сайте.',
    );
    await page
      .getByTestId('link-hint')
      .getByRole('button', { name: 'Привязать Telegram' })
      .waitFor();
    expect(await page.getByTestId('device-row').allTextContents()).toEqual([
      'TestЭТО УСТРОЙСТВОlinux · Debian 12—',
    ]);
    expect(await page.getByRole('button', { name: /Удалить все/ }).count()).toBe(0);
    expect(await page.getByTestId('removal-note').count()).toBe(0);
    expect(await requests(p, '/launcher/hwid_devices')).toEqual([]);
    await page.getByTestId('link-hint').getByRole('button', { name: 'Привязать Telegram' }).click();
    await page.waitForURL((u) => u.pathname === '/link-telegram');
    await page.close();
  });

  it('an entry the service lists without an id has no remove button, on either screen', async () => {
    const NAMELESS = { deviceModel: 'Old phone', platform: 'android' };
    for (const path of ['/devices', '/profile']) {
      const p = await open(config({ devices: [NAMELESS, MAC] }), path);
      const { page } = p;
      const rows = page.getByTestId('device-row');
      await rows.filter({ hasText: 'MacBook Air' }).waitFor();
      expect(await rows.count()).toBe(3);
      expect(await rows.filter({ hasText: 'Old phone' }).getByRole('button').count()).toBe(0);
      // Only the entries that can be removed are counted.
      if (path === '/devices')
        expect(await page.getByRole('button', { name: /Удалить все/ }).innerText()).toBe(
          'Удалить все, кроме текущего (1)',
        );
      expect(
        await rows
          .filter({ hasText: 'MacBook Air' })
          .getByRole('button', { name: 'Удалить устройство' })
          .count(),
      ).toBe(1);
      await page.close();
    }
    const p = await open(config({ devices: [NAMELESS] }), '/devices');
    await p.page.getByTestId('device-row').filter({ hasText: 'Old phone' }).waitFor();
    expect(await p.page.getByRole('button', { name: /Удалить все/ }).count()).toBe(0);
    await p.page.close();
  });
});
