import { describe, expect, it } from 'vitest';
import type { BridgeDoubleConfig } from '../support/bridge-double';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const open = useBrowser();

const API = 'https://127.0.0.1:8443';
const BUY = `POST ${API}/device/buy`;
const NBSP = '\u00a0';

const plan = (
  id: number,
  days: number,
  price: number,
  stars: number,
  extra: Record<string, unknown> = {},
) => ({
  id,
  name: `План ${days}`,
  price_rub: price,
  stars,
  discount_pct: 0,
  original_price_rub: null,
  original_stars: null,
  popular: false,
  months: Math.max(1, Math.round(days / 30)),
  days,
  ...extra,
});
// Given out of order; 90 days is discounted and marked popular.
const PLANS = [
  plan(3, 365, 3600, 1800, { connections: 5 }),
  plan(1, 30, 299, 150, { connections: 3 }),
  plan(2, 90, 1500, 700, {
    popular: true,
    discount_pct: 25,
    original_price_rub: 2000,
    original_stars: 950,
  }),
];

function config(
  extra: { prices?: unknown[]; trialDaysLeft?: number | null; buy?: unknown } = {},
): BridgeDoubleConfig {
  return {
    stores: {
      'secure.json': { device_id: 'dev-shop' },
      'settings.json': {
        onboardingSeen: true,
        cachedSubscription: {
          prices: extra.prices ?? PLANS,
          subscription: null,
          subscriptionUrl: null,
          subscriptions: [],
          trialDaysLeft: extra.trialDaysLeft ?? null,
          linkedTelegramId: 0,
          ts: Date.now(),
        },
      },
    },
    replies: { open_external: null },
    http: extra.buy === undefined ? {} : { [BUY]: extra.buy as never },
  };
}

const buyBodies = (p: OpenedPage) =>
  p.double(
    (d, url) =>
      d
        .callsOf('plugin:http|fetch')
        .filter((c: any) => c.args.url === url)
        .map((c: any) => JSON.parse(c.args.body)),
    `${API}/device/buy`,
  );
// The animations' counts once `done` holds of them, or as they stand after ten seconds.
async function pulsesWhen(read: () => Promise<unknown[]>, done: (list: unknown[]) => boolean) {
  const until = Date.now() + 10_000;
  let list = await read();
  while (!done(list) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
    list = await read();
  }
  return list;
}
const opened = (p: OpenedPage) =>
  p.double((d) => d.callsOf('open_external').map((c: any) => c.args.url));

describe('shop screen in Chromium', () => {
  it('lists the plans by length with the popular one chosen, and switches the prices with the method', async () => {
    const p = await open(config({ trialDaysLeft: 3 }), '/shop');
    const { page } = p;
    const cards = page.getByTestId('plan-card');
    await cards.first().waitFor();
    expect(await cards.evaluateAll((els) => els.map((e) => e.getAttribute('data-plan')))).toEqual([
      '1',
      '2',
      '3',
    ]);
    expect(
      await cards.evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ).toEqual(['false', 'true', 'false']);
    expect(await page.getByTestId('trial-banner').innerText()).toBe(
      'Триал ещё 3 дня — купите план до окончания',
    );

    const popular = cards.nth(1);
    expect(
      await cards.evaluateAll((els) => els.map((e) => e.textContent?.includes('Популярно'))),
    ).toEqual([false, true, false]);
    expect(await popular.getByTestId('price').innerText()).toBe(`1${NBSP}500${NBSP}₽`);
    expect(await popular.getByTestId('price-before').innerText()).toBe(`2${NBSP}000${NBSP}₽`);
    expect(await popular.getByTestId('per-unit').innerText()).toBe('500/мес · −25%');
    expect(await cards.nth(0).getByTestId('price-before').count()).toBe(0);
    // Without a description the card names its length.
    expect(await cards.nth(2).getByTestId('plan-description').innerText()).toBe('365 дней');
    expect(await page.getByTestId('method-line').allInnerTexts()).toEqual([
      `1${NBSP}500${NBSP}₽`,
      '700 ⭐',
    ]);
    expect(await page.getByTestId('benefits').innerText()).toContain('Подключение до 5 устройств');

    await page.getByRole('radio', { name: /Telegram Stars/ }).click();
    expect(await textWhen(popular.getByTestId('price'), '700 ⭐')).toBe('700 ⭐');
    expect(await popular.getByTestId('price-before').innerText()).toBe('950 ⭐');
    expect(await popular.getByTestId('per-unit').innerText()).toBe('233/мес · −25%');
    expect(
      await page.getByRole('radio', { name: /Telegram Stars/ }).getAttribute('aria-checked'),
    ).toBe('true');

    // Choosing another card moves the selection and the method lines with it.
    await cards.nth(0).click();
    expect(await textWhen(page.getByTestId('method-line').first(), `299${NBSP}₽`)).toBe(
      `299${NBSP}₽`,
    );
    expect(await page.getByTestId('method-line').nth(1).innerText()).toBe('150 ⭐');
    expect(
      await cards.evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ).toEqual(['true', 'false', 'false']);
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('with no plans yet: placeholders, no trial banner, nothing to buy, one device', async () => {
    const p = await open(config({ prices: [] }), '/shop');
    const { page } = p;
    await page.getByTestId('plan-placeholder').first().waitFor();
    expect(await page.getByTestId('plan-placeholder').count()).toBe(3);
    expect(await page.getByTestId('trial-banner').count()).toBe(0);
    expect(await page.getByTestId('method-line').allInnerTexts()).toEqual([
      'Карта · СБП',
      'Универсально',
    ]);
    expect(await page.getByRole('button', { name: 'Продолжить' }).isDisabled()).toBe(true);
    expect(await page.getByTestId('benefits').innerText()).toContain('Подключение до 1 устройство');
    await page.close();
  });

  it('the placeholders pulse a few times while the plans are asked for, and stand still once that failed', async () => {
    const base = config({ prices: [] });
    const settings = base.stores!['settings.json'] as { cachedSubscription: { ts: number } };
    // An old cache: the start asks the service, which answers late and with a failure.
    settings.cachedSubscription.ts = 0;
    base.http = { [`GET ${API}/device/status`]: { status: 500, body: 'down', delayMs: 1500 } };
    const p = await open(base, '/shop');
    const { page } = p;
    const placeholders = page.getByTestId('plan-placeholder');
    await placeholders.first().waitFor();
    const pulses = () =>
      placeholders.evaluateAll((els) =>
        els.flatMap((e) => e.getAnimations().map((a) => a.effect?.getComputedTiming().iterations)),
      );
    expect(await pulsesWhen(pulses, (l) => l.length > 0)).toEqual([4, 4, 4]);
    expect(await pulsesWhen(pulses, (l) => l.length === 0)).toEqual([]);
    expect(await placeholders.count()).toBe(3);
    await page.close();
  });

  it('the consent line opens each document in a sheet that closes by its button or the layer', async () => {
    const p = await open(config(), '/shop');
    const { page } = p;
    const line = page.getByTestId('terms-consent');
    await line.waitFor();
    expect(await line.innerText()).toBe(
      'Оплачивая, вы принимаете Пользовательское соглашение и Политику конфиденциальности.',
    );

    await line.getByRole('button', { name: 'Пользовательское соглашение' }).click();
    const terms = page.getByRole('dialog', {
      name: 'Пользовательское соглашение (публичная оферта)',
    });
    await terms.waitFor();
    expect(await terms.innerText()).toContain('Редакция от 22 мая 2026 г.'.toUpperCase());
    const sections = await terms
      .locator('section')
      .evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
    expect(sections).toHaveLength(18);
    expect([sections[0], sections[17]]).toEqual(['definitions', 'final']);
    expect(await terms.locator('h3').first().innerText()).toMatch(/^1\. /);
    await terms.getByRole('button', { name: 'Закрыть' }).click();
    await terms.waitFor({ state: 'detached' });

    await line.getByRole('button', { name: 'Политику конфиденциальности' }).click();
    const privacy = page.getByRole('dialog', { name: 'Политика конфиденциальности' });
    await privacy.waitFor();
    expect(await privacy.locator('section').count()).toBe(7);
    // A click inside the sheet keeps it; one on the layer closes it.
    await privacy.locator('h3').first().click();
    expect(await privacy.isVisible()).toBe(true);
    await page.getByTestId('legal-layer').click({ position: { x: 5, y: 5 } });
    await privacy.waitFor({ state: 'detached' });
    await page.close();
  });

  it('buying by card opens the payment page and stays busy while the status is polled', async () => {
    const p = await open(
      config({ buy: { body: { ok: true, payment_url: 'https://pay.example/p/2' } } }),
      '/shop',
    );
    const { page } = p;
    await page.getByTestId('plan-card').first().waitFor();
    await page.getByRole('button', { name: 'Продолжить' }).click();
    const busy = page.getByRole('button', { name: 'Открываем оплату…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await page.getByText('Откройте оплату в браузере, статус обновим автоматически').waitFor();
    expect(await buyBodies(p)).toEqual([{ price_id: 2, method: 'yookassa' }]);
    expect(await opened(p)).toEqual(['https://pay.example/p/2']);
    expect(await p.double((d) => d.callsOf('plugin:http|fetch')[0].args.headers)).toContainEqual([
      'X-Device-Id',
      'dev-shop',
    ]);
    await page.close();
  });

  it('Telegram Stars with only an invoice opens the invoice', async () => {
    const p = await open(
      config({ buy: { body: { ok: true, invoice_link: 'https://t.me/bot?start=invoice-1' } } }),
      '/shop',
    );
    const { page } = p;
    await page.getByTestId('plan-card').first().click();
    await page.getByRole('radio', { name: /Telegram Stars/ }).click();
    await page.getByRole('button', { name: 'Продолжить' }).click();
    await page.getByText('Завершите оплату в Telegram, статус обновим автоматически').waitFor();
    expect(await buyBodies(p)).toEqual([{ price_id: 1, method: 'telegram_stars' }]);
    expect(await opened(p)).toEqual(['https://t.me/bot?start=invoice-1']);
    await page.close();
  });

  it('an answer without an address shows its error and the button comes back', async () => {
    const p = await open(config({ buy: { body: { ok: false, error: 'unknown price' } } }), '/shop');
    const { page } = p;
    await page.getByTestId('plan-card').first().waitFor();
    await page.getByRole('button', { name: 'Продолжить' }).click();
    await page.getByText('unknown price').waitFor();
    const button = page.getByRole('button', { name: 'Продолжить' });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(false);
    expect(await opened(p)).toEqual([]);
    await page.close();
  });
});
