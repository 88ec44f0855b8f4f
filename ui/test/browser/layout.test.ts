// Every screen at the smallest window the host allows and at the size it opens with, in both
// languages: nothing may scroll sideways, no label may be cut with an ellipsis or spill out of its
// box under a neighbour, and no box of a fixed size may be too small for what it holds.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { BridgeDoubleConfig } from '../support/bridge-double';
import { pastFirstStart, textWhen, useBrowser, type OpenedPage } from './harness';

const openPage = useBrowser();

const API = 'https://127.0.0.1:8443';
const SIZES = [
  { width: 900, height: 620 },
  { width: 1120, height: 720 },
];

// A hysteria2 server in a country with a long name and a city with a long name: the current one.
const LONG = {
  id: 'sfo.example:443#US - San Francisco',
  host: 'sfo.example',
  port: 443,
  uuid: 'u',
  rawUrl: 'hysteria2://u@sfo.example:443#US%20-%20San%20Francisco',
  label: 'San Francisco',
  flagEmoji: '🇺🇸',
  security: 'tls',
  transport: 'hysteria2',
  protocol: 'hysteria2',
  country: 'US',
  city: 'San Francisco',
};
const FRA = {
  ...LONG,
  id: 'fra.example:443#DE - Frankfurt',
  host: 'fra.example',
  rawUrl: 'vless://u@fra.example:443#DE',
  label: 'Frankfurt',
  flagEmoji: '🇩🇪',
  security: 'reality',
  transport: 'tcp',
  protocol: undefined,
  country: 'DE',
  city: 'Frankfurt',
};
// Values, not labels, that the screens cut with an ellipsis by design when they do not fit: the
// chosen server's name on the home screen and the account's name in the sidebar card.
const CUT_BY_DESIGN = ['Соединенные Штаты — San Francisco', 'Александра Кузнецова'];

const TICKETS = [
  {
    status: 'open',
    created_at: '2026-12-10T08:00:00Z',
    messages: [
      {
        sender: 'user',
        message: 'Не подключается на работе, пишет «Сетевой адаптер занят».',
        created_at: '2026-12-10T08:00:00Z',
      },
      {
        sender: 'admin',
        message: 'Попробуйте протокол Hysteria2 в списке серверов.',
        created_at: '2026-12-10T08:03:00Z',
      },
    ],
  },
];

// A plan of the shop's cache; `extra` marks a discount or the popular plan.
const PLAN = { discount_pct: 0, original_price_rub: null, original_stars: null, popular: false };
const plan = (months: number, name: string, price_rub: number, stars: number, extra = {}) => {
  const days = months * 30;
  return { ...PLAN, id: months, name, price_rub, stars, months, days, connections: 5, ...extra };
};

// `firstStart`: the first-start screen has not been left yet; `current`: the server chosen last.
function config(
  lang: 'ru' | 'en',
  { firstStart = false, current = LONG as typeof LONG | typeof FRA } = {},
): BridgeDoubleConfig {
  const opened: BridgeDoubleConfig = {
    stores: {
      'secure.json': { device_id: '00000000-0000-4000-8000-0000000000aa', session_kind: 'device' },
      'settings.json': {
        lang,
        lastServerHost: current.host,
        cachedServers: { list: [LONG, FRA], ts: 1, clientConfig: null },
        cachedSubscription: {
          user: { username: 'alexandra_k', full_name: 'Александра Кузнецова' },
          email: null,
          prices: [
            plan(1, '1 месяц', 299, 150, { connections: 3 }),
            plan(3, '3 месяца', 799, 400, {
              popular: true,
              discount_pct: 11,
              original_price_rub: 897,
              original_stars: 450,
            }),
            plan(12, '12 месяцев', 2490, 1250, {
              discount_pct: 30,
              original_price_rub: 3588,
              original_stars: 1800,
            }),
          ],
          subscription: {
            active: true,
            plan: '3 месяца',
            expire_at: '2027-03-14T12:00:00Z',
            source: 'subscription',
          },
          subscriptionUrl: 'https://sub.example/s/abc',
          subscriptions: [],
          trialDaysLeft: null,
          // Not linked yet: the Telegram link screen stays open instead of leading to the account.
          linkedTelegramId: 0,
          ts: Date.now(),
        },
      },
    },
    secrets: { session_token: 'tok' },
    replies: {
      ping_servers: [
        { host: LONG.host, ms: 164 },
        { host: FRA.host, ms: 38 },
      ],
      list_installed_apps: [
        { name: 'Visual Studio Code', exe: 'code', path: '/usr/share/code/code' },
        { name: 'Telegram Desktop', exe: 'telegram-desktop', path: '/usr/bin/telegram-desktop' },
        { name: 'Steam (Runtime)', exe: 'steam', path: '/usr/games/steam' },
      ],
      get_app_icon: null,
    },
    http: {
      [`GET ${API}/launcher/hwid_devices`]: {
        body: {
          ok: true,
          devices: [
            {
              hwid: 'p-1',
              deviceModel: 'Samsung Galaxy S24 Ultra',
              platform: 'android',
              osVersion: '15',
              createdAt: '2026-11-20T12:00:00Z',
            },
            {
              hwid: 'm-1',
              deviceModel: 'MacBook Pro (14-inch, M3 Pro)',
              platform: 'MacBook',
              osVersion: '15.1',
            },
          ],
        },
      },
      [`GET ${API}/launcher/init`]: {
        body: {
          ok: true,
          subscriptions: [
            {
              name: '3 месяца',
              category: 'VPN',
              payment_rub: 799,
              expire_at: '2027-03-14T12:00:00Z',
              days_left: 88,
            },
          ],
        },
      },
      [`GET ${API}/launcher/support/history`]: { body: { ok: true, tickets: TICKETS } },
      [`POST ${API}/device/link_tg/request`]: {
        body: { ok: true, code: '482913', link_url: 'https://t.me/velmorian_bot?start=482913' },
      },
      [`GET ${API}/device/link_tg/poll`]: { body: { ok: true, linked: false } },
      'GET https://127.0.0.1:8444/': { body: { ip: '203.0.113.47', country_code: 'US' } },
    },
  };
  return firstStart ? opened : pastFirstStart(opened);
}

// Navigates inside the page, as the links do, and waits until the previous screen has left and the
// new one shows `ready`.
async function visit(page: Page, path: string, ready: string) {
  // An open overlay is closed first, as the user would.
  if ((await page.getByRole('dialog').count()) > 0) {
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  }
  const before = await page.locator('main').elementHandle();
  await page.evaluate((to) => {
    history.pushState(null, '', to);
    dispatchEvent(new PopStateEvent('popstate'));
  }, path);
  await page.waitForFunction((old) => !old?.isConnected, before);
  await page.locator('main').getByTestId(ready).first().waitFor();
  expect(new URL(page.url()).pathname).toBe(path);
}

// A screen reached by its address: `ready` is a test id of the screen, `more` waits for its data.
const route = (
  name: string,
  path: string,
  ready: string,
  more?: (page: Page) => Promise<unknown>,
) => ({
  name,
  show: async ({ page }: OpenedPage) => {
    await visit(page, path, ready);
    await more?.(page);
  },
});

// The screens in the order a user might visit them in one run; each step brings its screen into the
// state to check and waits until it shows its data.
const STEPS: { name: string; show: (p: OpenedPage) => Promise<unknown> }[] = [
  {
    name: 'home, not connected',
    show: ({ page }) => textWhen(page.getByTestId('ping-tile'), '164 ms'),
  },
  {
    name: 'home, connected',
    show: async (p) => {
      await p.double(
        (d, started) =>
          d.emit('vpn://status', {
            phase: 'connected',
            server_label: 'San Francisco',
            started_at_ms: started,
            error: null,
          }),
        Date.now() - 3_723_000,
      );
      await p.page.getByTestId('traffic-card').waitFor();
      await textWhen(p.page.getByTestId('quality'), 'ПЛОХОЕ');
    },
  },
  {
    name: 'server picker',
    show: async ({ page }) => {
      await page.getByTestId('server-button').click();
      await page.getByRole('dialog').getByTestId('server-row').waitFor();
    },
  },
  route('servers', '/servers', 'protocol'),
  {
    name: 'split, only the chosen through the tunnel, nothing chosen',
    show: async ({ page }) => {
      await visit(page, '/split', 'mode-include');
      await page.getByTestId('mode-include').click();
      await page.getByRole('alert').waitFor();
    },
  },
  {
    name: 'split, all but the chosen, with a site',
    show: async ({ page }) => {
      await page.getByTestId('mode-exclude').click();
      const field = page.getByRole('textbox', { name: /example\.com/ });
      await field.fill('video.example-streaming.com');
      await field.press('Enter');
      await page.getByTestId('split-domain').waitFor();
    },
  },
  {
    name: 'installed applications',
    show: async ({ page }) => {
      await page.getByRole('button', { name: /Выбрать из установленных/ }).click();
      await page.getByRole('dialog').getByText('Visual Studio Code').waitFor();
    },
  },
  route('shop', '/shop', 'plan-card'),
  route('settings', '/settings', 'settings-footer'),
  route('account', '/profile', 'identity', (page) =>
    page.getByTestId('device-row').nth(2).waitFor(),
  ),
  route('devices', '/devices', 'device-list', (page) =>
    page.getByTestId('device-row').nth(2).waitFor(),
  ),
  route('payment history', '/history', 'payment'),
  route('support', '/support', 'conversation', (page) =>
    page.getByTestId('bubble').nth(1).waitFor(),
  ),
  route('telegram link', '/link-telegram', 'code-box', (page) =>
    textWhen(page.getByTestId('link-command'), '/link 482913'),
  ),
  route('logs', '/logs', 'log-counters'),
  route('about', '/about', 'about-card'),
];

// Runs in the page: what scrolls sideways, what is cut with an ellipsis, what text leaves its box.
function layoutFaults(cutByDesign: string[]): string[] {
  const faults: string[] = [];
  const name = (el: Element) => {
    const id = el.getAttribute('data-testid');
    const label = (el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `<${el.tagName.toLowerCase()}${id ? ` ${id}` : ''}> "${label}"`;
  };
  const doc = document.scrollingElement ?? document.documentElement;
  if (doc.scrollWidth > doc.clientWidth)
    faults.push(`the document is ${doc.scrollWidth - doc.clientWidth} px too wide`);
  const hidden = (el: Element) => {
    const r = el.getBoundingClientRect();
    return r.width === 0 && r.height === 0;
  };
  for (const el of Array.from(document.body.querySelectorAll('*'))) {
    if (hidden(el)) continue;
    const cs = getComputedStyle(el);
    const sideways = cs.overflowX === 'auto' || cs.overflowX === 'scroll';
    if (sideways && el.scrollWidth > el.clientWidth)
      faults.push(`${name(el)} scrolls sideways by ${el.scrollWidth - el.clientWidth} px`);
    // A box scrolls down only as far as what it holds reaches (with its padding and the last
    // margins), never for a decoration drawn past its edges.
    const upright = cs.overflowY === 'auto' || cs.overflowY === 'scroll';
    if (upright && el.scrollHeight > el.clientHeight) {
      const top = el.getBoundingClientRect().top + el.clientTop - el.scrollTop;
      let reach = 0;
      for (const inner of Array.from(el.querySelectorAll('*'))) {
        if (hidden(inner)) continue;
        const margin = parseFloat(getComputedStyle(inner).marginBottom) || 0;
        reach = Math.max(reach, inner.getBoundingClientRect().bottom + margin - top);
      }
      reach += parseFloat(cs.paddingBottom);
      if (el.scrollHeight > Math.max(el.clientHeight, Math.ceil(reach)) + 1)
        faults.push(
          `${name(el)} scrolls ${el.scrollHeight - Math.max(el.clientHeight, Math.ceil(reach))} px further down than what it holds`,
        );
    }
    // A box that takes its size from its own style, not from what it holds (a figure that changes
    // every second, the traffic card), must still hold all of it.
    if (
      /size|strict/.test(cs.contain) &&
      (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1)
    )
      faults.push(
        `${name(el)} holds ${el.scrollWidth}×${el.scrollHeight} px in a ${el.clientWidth}×${el.clientHeight} px box`,
      );
    const own = (el.textContent ?? '').trim().replace(/\s+/g, ' ');
    if (
      cs.textOverflow === 'ellipsis' &&
      el.scrollWidth > el.clientWidth &&
      !cutByDesign.includes(own)
    )
      faults.push(`${name(el)} is cut with an ellipsis`);
    // A placeholder wider than its field is cut off too.
    if (
      (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) &&
      el.placeholder &&
      el.value === ''
    ) {
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = cs.font;
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const wide = ctx.measureText(el.placeholder).width;
      if (wide > room + 1)
        faults.push(
          `the placeholder "${el.placeholder}" is ${Math.ceil(wide - room)} px wider than its field`,
        );
    }
  }
  // Text that runs out of the nearest box that lays it out, or out of an ancestor that clips it.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.trim()) continue;
    range.selectNodeContents(node);
    const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    if (rects.length === 0) continue;
    const left = Math.min(...rects.map((r) => r.left));
    const right = Math.max(...rects.map((r) => r.right));
    let box = node.parentElement;
    while (box && getComputedStyle(box).display === 'inline') box = box.parentElement;
    if (!box || cutByDesign.includes((box.textContent ?? '').trim())) continue;
    const cs = getComputedStyle(box);
    // An ellipsis was reported above.
    if (cs.textOverflow === 'ellipsis') continue;
    const r = box.getBoundingClientRect();
    const inner = {
      left: r.left + box.clientLeft,
      right: r.left + box.clientLeft + box.clientWidth,
    };
    if (right > inner.right + 1 || left < inner.left - 1) {
      faults.push(
        `${name(box)} spills ${Math.ceil(Math.max(right - inner.right, inner.left - left))} px out of its box`,
      );
      continue;
    }
    for (let up = box.parentElement; up && up !== document.body; up = up.parentElement) {
      if (getComputedStyle(up).overflowX === 'visible') continue;
      const u = up.getBoundingClientRect();
      if (right > u.right + 1 || left < u.left - 1) {
        faults.push(`${name(box)} is clipped by ${name(up)}`);
        break;
      }
    }
  }
  return [...new Set(faults)];
}

// Runs `layoutFaults` at every size, naming the size and the screen.
async function faultsAtEverySize(p: OpenedPage, screen: string): Promise<string[]> {
  const found: string[] = [];
  for (const size of SIZES) {
    await p.page.setViewportSize(size);
    for (const fault of await p.page.evaluate(layoutFaults, CUT_BY_DESIGN))
      found.push(`${size.width}×${size.height} ${screen}: ${fault}`);
  }
  return found;
}

describe('every screen fits the window', () => {
  // The screens a first start shows before any other: the first-start screen itself and the
  // home screen with a server whose name is not cut by design.
  it.each(['ru', 'en'] as const)(
    'the first-start screen and the home screen after it, language %s',
    async (lang) => {
      const p = await openPage(config(lang, { firstStart: true, current: FRA }), '/');
      await p.page.getByTestId('onboarding').waitFor();
      const found = await faultsAtEverySize(p, 'first start');
      // At the size the window opens with, the first-start screen does not scroll at all.
      await p.page.setViewportSize(SIZES[1]);
      const [across, down] = await p.page
        .getByTestId('onboarding')
        .evaluate((el) => [el.scrollWidth - el.clientWidth, el.scrollHeight - el.clientHeight]);
      if (across || down)
        found.push(`1120×720 first start: scrolls ${across} px sideways and ${down} px down`);
      await p.page.getByRole('button', { name: 'Начать — 7 дней бесплатно' }).click();
      await textWhen(p.page.getByTestId('server-tile'), 'Германия — Frankfurt');
      await textWhen(p.page.getByTestId('ping-tile'), '38 ms');
      found.push(...(await faultsAtEverySize(p, 'home, an ordinary server')));
      expect(p.pageErrors).toEqual([]);
      await p.page.close();
      expect(found).toEqual([]);
    },
    120_000,
  );

  it.each(['ru', 'en'] as const)(
    'at 900 × 620 and at 1120 × 720, language %s',
    async (lang) => {
      const p = await openPage(config(lang), '/');
      const found: string[] = [];
      for (const step of STEPS) {
        await step.show(p);
        for (const size of SIZES) {
          await p.page.setViewportSize(size);
          for (const fault of await p.page.evaluate(layoutFaults, CUT_BY_DESIGN))
            found.push(`${size.width}×${size.height} ${step.name}: ${fault}`);
        }
      }
      expect(p.pageErrors).toEqual([]);
      await p.page.close();
      expect(found).toEqual([]);
    },
    180_000,
  );
});
