import { describe, expect, it } from 'vitest';
import type { BridgeDoubleConfig } from '../support/bridge-double';
import { textWhen, useBrowser, violations } from './harness';

const open = useBrowser();
// Several Chromium pages and builds share the test machine; a case may take well over the default.
const SLOW = 90_000;
const API = 'https://127.0.0.1:8443';

const TICKETS = [
  {
    status: 'closed',
    messages: [{ sender: 'user', message: 'закрытый вопрос', created_at: '2026-12-02T10:00:00Z' }],
  },
  {
    status: 'open',
    created_at: '2026-12-10T08:00:00Z',
    messages: [
      { sender: 'user', message: 'Как добавить устройство?', created_at: '2026-12-10T08:00:00Z' },
      {
        sender: 'admin',
        message: 'Откройте «Устройства».',
        attachment_url: 'https://files.example/d.png',
        attachment_name: 'devices.png',
        created_at: '2026-12-10T08:03:00Z',
      },
    ],
  },
];

function config(token: string | null): BridgeDoubleConfig {
  const history = { body: { ok: true, tickets: TICKETS } };
  return {
    stores: {
      'settings.json': { onboardingSeen: true },
      'secure.json': { device_id: 'dev-1', session_kind: 'device' },
    },
    secrets: token ? { session_token: token } : {},
    http: {
      [`GET ${API}/launcher/support/history`]: history,
      [`GET ${API}/device/session_token`]: { body: { ok: false } },
    },
  };
}

describe('support chat in Chromium', () => {
  it(
    'shows the open ticket, sends with Enter, clears the field and shows the sent message',
    async () => {
      const p = await open(config('tok'), '/support');
      const { page } = p;
      await page.getByText('Откройте «Устройства».').waitFor();
      expect(
        await page
          .getByTestId('bubble')
          .evaluateAll((els) => els.map((e) => e.getAttribute('data-from'))),
      ).toEqual(['user', 'support']);
      expect(await page.getByTestId('attachment').innerText()).toBe('📎 devices.png');
      expect(await page.getByText('закрытый вопрос').count()).toBe(0);
      expect(await page.getByTestId('online-chip').innerText()).toMatch(/онлайн/i);
      // The dot pulses a few times, not for as long as the screen stays open.
      expect(
        await page
          .getByTestId('online-chip')
          .locator('span')
          .evaluate((e) => e.getAnimations().map((a) => a.effect?.getComputedTiming().iterations)),
      ).toEqual([4]);

      // The service from here on: what is posted joins the open ticket.
      await p.double((d, tickets) => {
        const sent: string[] = [];
        d.handle('plugin:http|fetch', (a: { method: string; url: string; body: string | null }) => {
          const reply = (body: unknown) => ({
            status: 200,
            statusText: '',
            headers: [],
            body: JSON.stringify(body),
          });
          if (a.url.endsWith('/launcher/support') && a.method === 'POST') {
            sent.push(JSON.parse(a.body ?? '{}').message);
            return reply({ ok: true });
          }
          if (a.url.endsWith('/launcher/support/history')) {
            const open = {
              ...tickets[1],
              messages: [
                ...tickets[1].messages,
                ...sent.map((m) => ({
                  sender: 'user',
                  message: m,
                  created_at: '2026-12-10T09:15:00Z',
                })),
              ],
            };
            return reply({ ok: true, tickets: [tickets[0], open] });
          }
          throw 'no route';
        });
      }, TICKETS);

      const field = page.getByPlaceholder('Написать сообщение…');
      const button = page.getByRole('button', { name: 'Отправить' });
      await field.fill('   ');
      expect(await button.isDisabled()).toBe(true);
      await field.press('Enter');
      await field.fill('Спасибо, получилось');
      expect(await button.isDisabled()).toBe(false);
      await field.press('Shift+Enter');
      expect(await field.inputValue()).toBe('Спасибо, получилось\n');
      await field.press('Enter');
      await page.getByTestId('conversation').getByText('Спасибо, получилось').waitFor();
      expect(await field.inputValue()).toBe('');
      expect(await page.getByTestId('bubble').count()).toBe(3);
      const posted = await p.double((d) =>
        d
          .callsOf('plugin:http|fetch')
          .filter((c: any) => c.args.method === 'POST' && c.args.url.endsWith('/launcher/support'))
          .map((c: any) => JSON.parse(c.args.body)),
      );
      expect(posted).toEqual([{ message: 'Спасибо, получилось' }]);
      expect(await violations(p)).toEqual([]);
      expect(p.pageErrors).toEqual([]);
      await page.close();
    },
    SLOW,
  );

  it(
    'a refused message stays in the field with the error toast',
    async () => {
      const p = await open(config('tok'), '/support');
      const { page } = p;
      await page.getByText('Откройте «Устройства».').waitFor();
      await p.double((d) =>
        d.handle('plugin:http|fetch', (a: { url: string }) => {
          if (a.url.endsWith('/launcher/support'))
            return {
              status: 200,
              statusText: '',
              headers: [],
              body: JSON.stringify({ ok: false, error: 'flood' }),
            };
          throw 'no route';
        }),
      );
      const field = page.getByPlaceholder('Написать сообщение…');
      await field.fill('Не работает');
      await page.getByRole('button', { name: 'Отправить' }).click();
      await page.getByText('Не удалось отправить сообщение').waitFor();
      expect(await field.inputValue()).toBe('Не работает');
      await page.close();
    },
    SLOW,
  );

  it(
    'without a session the screen offers the Telegram link, which opens the sign-in screen',
    async () => {
      const p = await open(config(null), '/support');
      const { page } = p;
      await page
        .getByText(
          'Чтобы писать в поддержку прямо в приложении, привяжите Telegram — ответы будут приходить сюда и в бот.',
        )
        .waitFor();
      expect(await page.getByPlaceholder('Написать сообщение…').count()).toBe(0);
      await page.getByRole('button', { name: 'Привязать Telegram' }).click();
      expect(await textWhen(page.locator('h1'), 'Вход')).toBe('Вход');
      expect(new URL(page.url()).pathname).toBe('/link-telegram');
      await page.close();
    },
    SLOW,
  );
});
