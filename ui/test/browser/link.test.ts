import { describe, expect, it } from 'vitest';
import type { BridgeDoubleConfig } from '../support/bridge-double';
import { textWhen, useBrowser, type OpenedPage } from './harness';

const open = useBrowser();
// Several Chromium pages and builds share the test machine; a case may take well over the default.
const SLOW = 90_000;
const API = 'https://127.0.0.1:8443';

type Answer = NonNullable<BridgeDoubleConfig['http']>[string];

function config(linkAnswer: Answer, extra: Record<string, Answer> = {}): BridgeDoubleConfig {
  return {
    stores: {
      'settings.json': { onboardingSeen: true },
      'secure.json': { device_id: 'dev-1' },
    },
    replies: { open_external: null },
    http: {
      [`POST ${API}/device/link_tg/request`]: linkAnswer,
      [`GET ${API}/device/link_tg/poll`]: { body: { ok: true, linked: false } },
      [`GET ${API}/device/session_token`]: { body: { ok: true, session_token: 'device-tok' } },
      ...extra,
    },
  };
}
const CODE = {
  body: { ok: true, code: '482913', link_url: 'https://t.me/velmorian_bot?start=482913' },
};

const path = (p: OpenedPage) => new URL(p.page.url()).pathname;
const pathWhen = async (p: OpenedPage, want: string) => {
  await p.page
    .waitForFunction((w) => location.pathname === w, want, { timeout: 10_000 })
    .catch(() => {});
  return path(p);
};

describe('sign-in screen in Chromium', () => {
  it(
    'shows the bot command, copies it, opens Telegram, and opens the account once the link is confirmed',
    async () => {
      const p = await open(config(CODE), '/link-telegram');
      const { page } = p;
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      expect(await textWhen(page.getByTestId('link-command'), '/link 482913')).toBe('/link 482913');
      expect(await page.getByTestId('link-hint').innerText()).toBe(
        'Откройте Telegram на этом устройстве — или зайдите в бота с телефона и отправьте команду с кодом ниже.',
      );
      expect(await page.getByTestId('code-box').innerText()).toContain(
        'Ждём подтверждение… код действует 5 минут',
      );

      await page.getByRole('button', { name: 'Скопировать' }).click();
      await page.getByText('Скопировано').waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('/link 482913');

      await page.getByRole('button', { name: 'Открыть Telegram' }).click();
      await page.waitForFunction(
        () => (window as any).__double__.callsOf('open_external').length === 1,
      );
      expect(await p.double((d) => d.callsOf('open_external')[0].args)).toEqual({
        url: 'https://t.me/velmorian_bot?start=482913',
      });

      // The bot confirms: the next poll says so.
      await p.double((d, api) => {
        d.handle('plugin:http|fetch', (a: { url: string }) => {
          const reply = (body: unknown) => ({
            status: 200,
            statusText: '',
            headers: [],
            body: JSON.stringify(body),
          });
          if (a.url === `${api}/device/link_tg/poll`) return reply({ ok: true, linked: true });
          if (a.url === `${api}/device/session_token`)
            return reply({ ok: true, session_token: 'linked-tok' });
          throw 'no route';
        });
      }, API);
      await page.getByText('Telegram привязан', { exact: true }).waitFor({ timeout: 10_000 });
      expect(await pathWhen(p, '/profile')).toBe('/profile');
      expect(await p.double((d) => d.secrets.session_token)).toBe('linked-tok');
      expect(p.pageErrors).toEqual([]);
      await page.close();
    },
    SLOW,
  );

  it(
    'without a code: the other wording, no code box, Telegram still opens at the address given',
    async () => {
      const p = await open(
        config({ body: { ok: true, auth_url: 'https://t.me/velmorian_bot?start=web' } }),
        '/link-telegram',
      );
      const { page } = p;
      expect(
        await textWhen(
          page.getByTestId('link-hint'),
          'Откройте Telegram и подтвердите привязку — или войдите по почте и паролю.',
        ),
      ).toBe('Откройте Telegram и подтвердите привязку — или войдите по почте и паролю.');
      expect(await page.getByTestId('code-box').count()).toBe(0);
      await page.getByRole('button', { name: 'Открыть Telegram' }).click();
      await page.waitForFunction(
        () => (window as any).__double__.callsOf('open_external').length === 1,
      );
      expect(await p.double((d) => d.callsOf('open_external')[0].args.url)).toBe(
        'https://t.me/velmorian_bot?start=web',
      );
      await page.close();
    },
    SLOW,
  );

  it(
    'Telegram opens only at an https or tg: address; any other, or a failure to open, says so',
    async () => {
      for (const [address, hostError, opened, toast] of [
        ['tg://resolve?domain=velmorian_bot&start=482913', null, true, null],
        ['javascript:alert(1)', null, false, 'Не удалось открыть ссылку'],
        ['http://t.me/velmorian_bot?start=482913', null, false, 'Не удалось открыть ссылку'],
        ['https://t.me/velmorian_bot?start=482913', 'no handler', true, 'no handler'],
      ] as const) {
        const setup = config({ body: { ok: true, code: '482913', link_url: address } });
        if (hostError) setup.errors = { open_external: hostError };
        const p = await open(setup, '/link-telegram');
        const { page } = p;
        await textWhen(page.getByTestId('link-command'), '/link 482913');
        await page.getByRole('button', { name: 'Открыть Telegram' }).click();
        // Until the host was asked or a toast went up.
        await page.waitForFunction(
          () =>
            (window as any).__double__.callsOf('open_external').length > 0 ||
            document.querySelector('[role="alert"], [role="status"]') !== null,
        );
        if (toast) await page.getByText(toast, { exact: true }).waitFor();
        expect([
          address,
          await p.double((d) => d.callsOf('open_external').map((c: any) => c.args.url)),
        ]).toEqual([address, opened ? [address] : []]);
        await page.close();
      }
    },
    SLOW,
  );

  it(
    'a failed code request: its text in the red box, the spinner stays, Telegram cannot be opened',
    async () => {
      const p = await open(
        config({ status: 503, body: { ok: false, error: 'Сервис недоступен' } }),
        '/link-telegram',
      );
      const { page } = p;
      expect(await textWhen(page.getByTestId('link-error'), 'Сервис недоступен')).toBe(
        'Сервис недоступен',
      );
      expect(await page.getByTestId('code-pending').innerText()).toContain('Готовим код…');
      expect(await page.getByRole('button', { name: 'Открыть Telegram' }).isDisabled()).toBe(true);
      await page.close();
    },
    SLOW,
  );

  it(
    'e-mail login: blank e-mail ignored, a refusal shown in the box and a toast, then success opens the account',
    async () => {
      const p = await open(
        config(CODE, {
          [`POST ${API}/auth/email/login`]: {
            body: { ok: false, error: 'Неверный email или пароль' },
          },
        }),
        '/link-telegram',
      );
      const { page } = p;
      await page.getByRole('button', { name: 'Войти через почту и пароль' }).click();
      const email = page.getByPlaceholder('Email');
      const password = page.getByPlaceholder('Пароль');
      const login = page.getByRole('button', { name: 'Войти', exact: true });
      expect(await login.isDisabled()).toBe(true);
      await password.fill('secret');
      await password.press('Enter');
      await email.fill('   ');
      expect(await login.isDisabled()).toBe(true);
      await password.press('Enter');
      await page.waitForTimeout(200);
      expect(
        await p.double(
          (d) =>
            d
              .callsOf('plugin:http|fetch')
              .filter((c: any) => c.args.url.endsWith('/auth/email/login')).length,
        ),
      ).toBe(0);

      await email.fill(' Demo@Velmorian.Test ');
      await password.press('Enter');
      expect(await textWhen(page.getByTestId('link-error'), 'Неверный email или пароль')).toBe(
        'Неверный email или пароль',
      );
      // The box and the toast.
      expect(await page.getByText('Неверный email или пароль', { exact: true }).count()).toBe(2);
      expect(await password.inputValue()).toBe('secret');

      await p.double((d, api) => {
        d.handle('plugin:http|fetch', (a: { url: string; body: string | null }) => {
          const reply = (body: unknown) => ({
            status: 200,
            statusText: '',
            headers: [],
            body: JSON.stringify(body),
          });
          if (a.url === `${api}/auth/email/login`) {
            const sent = JSON.parse(a.body ?? '{}');
            return reply(
              sent.email === 'demo@velmorian.test' && sent.password === 'secret'
                ? { ok: true, session_token: 'mail-tok' }
                : { ok: false },
            );
          }
          if (a.url === `${api}/launcher/init`)
            return reply({ ok: true, user: { id: 42, email: 'demo@velmorian.test' } });
          throw 'no route';
        });
      }, API);
      await login.click();
      await page.getByText('Вход выполнен').waitFor();
      expect(await pathWhen(p, '/profile')).toBe('/profile');
      // The e-mail session stays: the account's user id is not taken for a Telegram link.
      expect(
        await p.double((d) => [d.secrets.session_token, d.stores['secure.json'].session_kind]),
      ).toEqual(['mail-tok', 'email']);
      expect(await page.getByText('Telegram уже привязан').count()).toBe(0);
      await page.close();
    },
    SLOW,
  );

  it(
    'an account already linked: the success toast, a forced renewal and the account screen',
    async () => {
      const base = config(CODE);
      const p = await open(
        {
          ...base,
          stores: {
            ...base.stores,
            'settings.json': {
              onboardingSeen: true,
              cachedSubscription: { linkedTelegramId: 77, ts: Date.now() },
            },
          },
        },
        '/link-telegram',
      );
      await p.page.getByText('Telegram уже привязан').waitFor();
      expect(await pathWhen(p, '/profile')).toBe('/profile');
      expect(await p.double((d) => d.secrets.session_token)).toBe('device-tok');
      await p.page.close();
    },
    SLOW,
  );

  it(
    '"Не сейчас" goes back to the previous screen',
    async () => {
      const p = await open(
        config(CODE, { [`GET ${API}/device/session_token`]: { body: { ok: false } } }),
        '/support',
      );
      const { page } = p;
      await page.getByRole('button', { name: 'Привязать Telegram' }).click();
      expect(await pathWhen(p, '/link-telegram')).toBe('/link-telegram');
      await page.getByRole('button', { name: 'Не сейчас' }).click();
      expect(await pathWhen(p, '/support')).toBe('/support');
      await page.close();
    },
    SLOW,
  );
});
