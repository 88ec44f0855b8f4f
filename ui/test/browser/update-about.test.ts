import { describe, expect, it } from 'vitest';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const open = useBrowser();

const VERSION_URL = 'GET https://127.0.0.1:8443/launcher/version';
const offer = (extra: Record<string, unknown> = {}) => ({
  ok: true,
  version: '0.3.3',
  changelog: '  Быстрее подключение.\nМеньше обрывов.  ',
  win_url: '/dl/setup.exe',
  ...extra,
});

function config(
  extra: Record<string, unknown> = {},
  settings: Record<string, unknown> = { onboardingSeen: true },
) {
  return {
    stores: { 'settings.json': settings },
    http: { [VERSION_URL]: { body: offer() } },
    ...extra,
  };
}

const dialogOf = (p: OpenedPage) => p.page.getByRole('dialog', { name: /обновиться|обновление/ });

describe('update prompt in Chromium', () => {
  it('offers the version, downloads with a sliding bar while the size is unknown, then a percentage', async () => {
    const p = await open(config({ holds: ['download_and_install_update'] }));
    const { page } = p;
    const dialog = dialogOf(p);
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain('Доступно обновление');
    expect(await dialog.innerText()).toContain('Новая версия 0.3.3');
    // Trimmed, line break kept.
    expect(await dialog.getByTestId('update-notes').innerText()).toBe(
      'Быстрее подключение.\nМеньше обрывов.',
    );

    await dialog.getByRole('button', { name: 'Скачать и установить' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('download_and_install_update').length === 1,
    );
    expect(await p.double((d) => d.callsOf('download_and_install_update')[0].args)).toEqual({
      url: 'https://127.0.0.1:8443/dl/setup.exe',
    });
    expect(await dialog.getByTestId('update-progress').innerText()).toContain(
      'После загрузки приложение закроется для установки.',
    );
    expect(await dialog.getByRole('button').count()).toBe(0);
    expect(await dialog.getByTestId('update-icon').getAttribute('data-state')).toBe('downloading');

    await p.double((d) => d.emit('update://progress', -1));
    await dialog.getByTestId('update-bar-indeterminate').waitFor();
    expect(await dialog.getByTestId('update-percent').count()).toBe(0);

    await p.double((d) => d.emit('update://progress', 0));
    expect(await textWhen(dialog.getByTestId('update-percent'), '0%')).toBe('0%');
    expect(
      await dialog.getByTestId('update-bar').evaluate((e) => e.getBoundingClientRect().width),
    ).toBe(0);

    await p.double((d) => d.emit('update://progress', 50));
    expect(await textWhen(dialog.getByTestId('update-percent'), '50%')).toBe('50%');
    // The width animates; wait for it to settle at half the track.
    await page.waitForFunction(() => {
      const bar = document.querySelector('[data-testid="update-bar"]')!;
      return (
        Math.abs(
          bar.getBoundingClientRect().width * 2 - bar.parentElement!.getBoundingClientRect().width,
        ) < 1
      );
    });
    // A click beside the dialog does not put a download off.
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('"Позже" and a click beside the dialog put it off; a mandatory offer has neither', async () => {
    const p = await open(config());
    const dialog = dialogOf(p);
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Позже' }).click();
    await dialog.waitFor({ state: 'detached' });

    await p.page.close();

    const q = await open(config());
    await dialogOf(q).waitFor();
    await q.page.mouse.click(5, 5);
    await dialogOf(q).waitFor({ state: 'detached' });
    await q.page.close();

    const r = await open(
      config({ http: { [VERSION_URL]: { body: offer({ mandatory: true, changelog: '' }) } } }),
    );
    const mandatory = dialogOf(r);
    await mandatory.waitFor();
    expect(await mandatory.getByTestId('update-notes').innerText()).toBe(
      'Улучшения стабильности и исправления.',
    );
    expect(await mandatory.getByRole('button', { name: 'Позже' }).count()).toBe(0);
    await r.page.mouse.click(5, 5);
    await r.page.waitForTimeout(300);
    expect(await mandatory.isVisible()).toBe(true);
    await r.page.close();
  });

  it('a failed installation shows its text in the prompt and as a toast; "Повторить" tries again', async () => {
    const p = await open(
      config({ errors: { download_and_install_update: 'Подпись установщика не прошла проверку' } }),
    );
    const { page } = p;
    const dialog = dialogOf(p);
    await dialog.getByRole('button', { name: 'Скачать и установить' }).click();
    await dialog.getByText('Не удалось обновиться').waitFor();
    expect(await dialog.getByTestId('update-error').innerText()).toBe(
      'Подпись установщика не прошла проверку',
    );
    expect(await dialog.innerText()).not.toContain('Новая версия');
    expect(await page.getByText('Обновление: Подпись установщика не прошла проверку').count()).toBe(
      1,
    );
    expect(p.console).toContain('[update] install failed: Подпись установщика не прошла проверку');

    await dialog.getByRole('button', { name: 'Повторить' }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('download_and_install_update').length === 2,
    );
    await dialog.getByRole('button', { name: 'Позже' }).waitFor();
    await dialog.getByRole('button', { name: 'Позже' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  it('no prompt when the service announces the running version', async () => {
    const p = await open(
      config({ http: { [VERSION_URL]: { body: offer({ version: '0.3.2' }) } } }),
    );
    await p.page.getByTestId('version-line').waitFor();
    await p.page.waitForTimeout(300);
    expect(await p.page.getByTestId('update-overlay').count()).toBe(0);
    await p.page.close();
  });
});

describe('about screen in Chromium', () => {
  // No offer, so that no prompt covers the screen.
  const quiet = (extra: Record<string, unknown> = {}) =>
    config({ http: { [VERSION_URL]: { body: offer({ version: '0.3.2' }) } }, ...extra });

  it('opens on the program tab; links and licences open outside while the window stays', async () => {
    const p = await open(quiet({ replies: { open_external: null } }), '/about');
    const { page } = p;
    await page.getByRole('heading', { name: 'О приложении' }).waitFor();
    expect(await page.getByRole('tab').allInnerTexts()).toEqual([
      'О приложении',
      'Соглашение',
      'Приватность',
      'Лицензии',
    ]);
    expect(await page.getByRole('tab', { selected: true }).innerText()).toBe('О приложении');
    const card = await page.getByTestId('about-card').innerText();
    expect(card).toContain('Velmorian');
    expect(card).toContain('версия 0.3.2');
    expect(await page.getByTestId('engine').allInnerTexts()).toEqual([
      expect.stringMatching(/^sing-box\s+TUN-туннель, маршрутизация, защита от DNS-leak\s+v1\.13$/),
      expect.stringMatching(/^Xray-core\s+VLESS Reality, xHTTP-транспорт\s+v26\.3$/),
    ]);
    expect(await page.getByText('Защищено VLESS Reality + uTLS Chrome').count()).toBe(1);

    await page.getByRole('button', { name: /Канал в Telegram/ }).click();
    await page.getByRole('button', { name: /Наш сайт/ }).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('open_external').length === 2,
    );

    await page.getByRole('tab', { name: 'Лицензии' }).click();
    const rows = page.getByTestId('license');
    expect(await rows.count()).toBe(4);
    expect(await rows.nth(0).innerText()).toMatch(/^sing-box\s+GPL-3\.0-or-later$/);
    expect(await rows.nth(1).innerText()).toMatch(/^Xray-core\s+MPL-2\.0$/);
    for (let i = 0; i < 4; i++) await rows.nth(i).click();
    await page.waitForFunction(
      () => (window as any).__double__.callsOf('open_external').length === 6,
    );
    const urls = await p.double((d) => d.callsOf('open_external').map((c: any) => c.args.url));
    expect(new Set(urls).size).toBe(6);
    for (const u of urls) expect(u).toMatch(/^https:\/\//);
    expect(new URL(page.url()).pathname).toBe('/about');
    expect(await page.getByRole('tab', { selected: true }).innerText()).toBe('Лицензии');
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('the documents: 18 sections of the agreement and 7 of the policy, in order; back returns', async () => {
    const p = await open(quiet(), '/servers');
    const { page } = p;
    await page.getByRole('navigation').waitFor();
    // Into the about screen through a history entry of the router's own form, reached by the
    // browser's own traversal (back, then forward).
    await page.evaluate(async () => {
      history.pushState({ usr: null, key: 'about', idx: 1 }, '', '/about');
      history.back();
      await new Promise((r) => addEventListener('popstate', r, { once: true }));
      history.forward();
    });
    await page.getByRole('tab', { name: 'Соглашение' }).click();
    await page
      .getByRole('heading', { name: 'Пользовательское соглашение (публичная оферта)' })
      .waitFor();
    const terms = await page
      .locator('[data-section]')
      .evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
    expect(terms).toEqual([
      'definitions',
      'subject',
      'acceptance',
      'identification',
      'services',
      'payment',
      'refund',
      'user-duties',
      'prohibited',
      'provider-rights',
      'warranty',
      'liability',
      'privacy',
      'changes',
      'force-majeure',
      'termination',
      'law',
      'final',
    ]);
    expect(await page.getByText('Редакция от 22 мая 2026 г.').count()).toBe(1);

    await page.getByRole('tab', { name: 'Приватность' }).click();
    await page.getByRole('heading', { name: 'Политика конфиденциальности' }).waitFor();
    expect(
      await page
        .locator('[data-section]')
        .evaluateAll((els) => els.map((e) => e.getAttribute('data-section'))),
    ).toEqual(['data', 'purposes', 'storage', 'transfer', 'rights', 'security', 'contacts']);
    expect(await page.locator('[data-section] h3').first().innerText()).toMatch(/^1\. /);

    await page.getByRole('button', { name: 'Назад' }).click();
    await page.waitForFunction(() => location.pathname === '/servers');
    await page.close();
  });
});

describe('first-start screen in Chromium', () => {
  const benefits = [
    'Без логов и рекламы',
    'Серверы в 9 странах',
    'Скорость до 1 Гбит/с',
    'До 10 устройств',
  ];

  it.each([
    ['ru-RU', 'Магазин'],
    ['en-US', 'Store'],
  ])(
    'in %s: shown alone; "Купить подписку" marks it seen and opens the shop; a restart does not show it',
    async (locale, shopItem) => {
      const p = await open(config({}, {}), '/', locale);
      const { page } = p;
      const screen = page.getByTestId('onboarding');
      await screen.waitFor();
      expect(await page.getByRole('heading', { name: 'Velmorian' }).count()).toBe(1);
      expect(await screen.innerText()).toContain('Свобода интернета — за один тап');
      expect(await screen.getByRole('listitem').allInnerTexts()).toEqual(benefits);
      expect(await screen.getByRole('button').allInnerTexts()).toEqual([
        'Начать — 7 дней бесплатно',
        'Уже есть подписка? Войти через Telegram',
        'Купить подписку',
      ]);
      // Nothing of the window frame while it is shown: no sidebar, no update prompt.
      expect(await page.getByRole('navigation').count()).toBe(0);
      expect(await page.getByTestId('update-overlay').count()).toBe(0);

      await screen.getByRole('button', { name: 'Купить подписку' }).click();
      await page.waitForFunction(() => location.pathname === '/shop');
      await page.getByRole('navigation').getByRole('link', { name: shopItem }).waitFor();
      expect(await page.getByTestId('onboarding').count()).toBe(0);
      const saved = await p.double((d) => d.saved['settings.json']);
      expect(saved.onboardingSeen).toBe(true);
      await page.close();

      const again = await open(config({}, saved), '/', locale);
      await again.page.getByRole('navigation').waitFor();
      expect(await again.page.getByTestId('onboarding').count()).toBe(0);
      await again.page.close();
    },
  );

  it('"Начать" opens the home screen and the Telegram button the link screen', async () => {
    for (const [name, path] of [
      ['Начать — 7 дней бесплатно', '/'],
      ['Уже есть подписка? Войти через Telegram', '/link-telegram'],
    ]) {
      const p = await open(config({}, {}), '/servers');
      await p.page.getByRole('button', { name }).click();
      await p.page.getByRole('navigation').waitFor();
      expect(new URL(p.page.url()).pathname).toBe(path);
      expect(await p.double((d) => d.saved['settings.json']?.onboardingSeen)).toBe(true);
      await p.page.close();
    }
  });
});
