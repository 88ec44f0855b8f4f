// Long server lists in Chromium: every server of an opened country group can be reached by the
// wheel and the keyboard, only the rows in view are drawn, and the picker keeps the keyboard
// inside it while it is open.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { pastFirstStart, useBrowser } from './harness';
import { COUNTRIES, manyServers } from '../support/many-servers.js';

const openPage = useBrowser();

const config = (count: number) =>
  pastFirstStart({
    stores: {
      'settings.json': {
        cachedServers: { list: manyServers(count), ts: 1, clientConfig: null },
        cachedSubscription: {
          subscription: { active: true, plan: 'Pro', expire_at: null, source: 'device' },
          subscriptionUrl: null,
          ts: Date.now(),
        },
      },
    },
    replies: { ping_servers: [], vpn_connect: null },
  });

const namesOf = (count: number, code: string) =>
  manyServers(count)
    .filter((s) => s.country === code)
    .map((s) => s.city);

const group = (page: Page, code: string) =>
  page.locator(`[data-testid="group"][data-code="${code}"]`);

// Scrolls the list (by its scrolling box, in steps) until the group is drawn at its top.
async function reveal(page: Page, code: string) {
  for (let step = 0; step < 400; step++) {
    const shown = await page.evaluate(async (code) => {
      const find = () => document.querySelector(`[data-testid="group"][data-code="${code}"]`);
      let el = document.querySelector<HTMLElement>('[data-testid="groups"]');
      while (el && getComputedStyle(el).overflowY !== 'auto') el = el.parentElement;
      const found = find();
      if (found) found.scrollIntoView({ block: 'start' });
      else if (el!.scrollTop + el!.clientHeight >= el!.scrollHeight - 1) el!.scrollTop = 0;
      else el!.scrollTop += 300;
      // The list draws what the scroll brought into view by the frame after next.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return !!found && !!find();
    }, code);
    if (shown) break;
  }
  await group(page, code).waitFor();
}

async function openGroup(page: Page, code: string) {
  await reveal(page, code);
  // The current server's country starts open. Clicked where it stands now: the rows around it
  // move while the list measures what it drew.
  await page.evaluate((code) => {
    const header = document.querySelector<HTMLButtonElement>(
      `[data-testid="group"][data-code="${code}"] button[aria-expanded]`,
    )!;
    if (header.getAttribute('aria-expanded') !== 'true') header.click();
  }, code);
  await group(page, code).getByTestId('server-row').first().waitFor();
}

// The names of the group's rows that a pointer can hit at their middle.
const reachable = (page: Page, code: string) =>
  page.evaluate((code) => {
    const rows = document.querySelectorAll<HTMLElement>(
      `[data-testid="group"][data-code="${code}"] [data-testid="server-row"]`,
    );
    const names: string[] = [];
    for (const row of rows) {
      const r = row.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && row.contains(hit)) names.push(row.innerText.split('\n')[0].trim());
    }
    return names;
  }, code);

// Wheels over the group's last reachable row until nothing under the pointer can scroll further
// down; returns every name that was reachable on the way.
async function wheelThrough(page: Page, code: string): Promise<Set<string>> {
  const seen = new Set<string>();
  for (let step = 0; step < 3000; step++) {
    const names = await reachable(page, code);
    names.forEach((n) => seen.add(n));
    const target = await page.evaluate((code) => {
      document.querySelector('[data-wheel-target]')?.removeAttribute('data-wheel-target');
      const rows = [
        ...document.querySelectorAll<HTMLElement>(
          `[data-testid="group"][data-code="${code}"] [data-testid="server-row"]`,
        ),
      ].filter((row) => {
        const r = row.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit && row.contains(hit);
      });
      const last = rows[rows.length - 1];
      if (!last) return null;
      const canScroll = (el: HTMLElement) => el.scrollTop + el.clientHeight < el.scrollHeight - 1;
      // While the group's box reaches below the list's view, the list itself is wheeled first
      // (from its margin, outside the box), as a reader brings the whole box into view.
      let list = last.closest<HTMLElement>('[data-testid="groups"]');
      while (list && getComputedStyle(list).overflowY !== 'auto') list = list.parentElement;
      const box = last.closest('[data-testid="group"]')!.children[1];
      const lr = list!.getBoundingClientRect();
      if (box.getBoundingClientRect().bottom > lr.bottom + 1 && canScroll(list!)) {
        list!.setAttribute('data-wheel-target', '');
        return { x: lr.left + 8, y: lr.top + lr.height / 2, top: list!.scrollTop };
      }
      const r = last.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      for (let el: HTMLElement | null = last; el; el = el.parentElement) {
        const style = getComputedStyle(el);
        const scrolls = style.overflowY === 'auto' || style.overflowY === 'scroll';
        if (scrolls && canScroll(el)) {
          el.setAttribute('data-wheel-target', '');
          return { x, y, top: el.scrollTop };
        }
      }
      return null;
    }, code);
    if (!target) break;
    await page.mouse.move(target.x, target.y);
    await page.mouse.wheel(0, 240);
    // Until the wheel's scrolling has moved and come to rest (three frames without a change).
    await page.evaluate(
      (top) =>
        new Promise<void>((resolve) => {
          const el = document.querySelector('[data-wheel-target]')!;
          let last = el.scrollTop;
          let still = 0;
          const frame = () => {
            const now = el.scrollTop;
            still = now === last && now > top ? still + 1 : 0;
            last = now;
            if (still >= 3) resolve();
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      target.top,
    );
  }
  return seen;
}

// Records the first line of every element that takes the focus.
const recordFocus = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { focused: string[] };
    w.focused = [];
    document.addEventListener('focusin', (e) =>
      w.focused.push((e.target as HTMLElement).innerText.split('\n')[0].trim()),
    );
  });
const focused = (page: Page) =>
  page.evaluate(() => (window as unknown as { focused: string[] }).focused);
const activeIsReachable = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit);
  });

describe('long server lists in Chromium', () => {
  it('500 servers: every row of an opened group is reachable by the wheel and by the arrow keys', async () => {
    const { page, pageErrors } = await openPage(config(500), '/servers');
    await group(page, 'DE').waitFor();
    await openGroup(page, 'DE');
    const names = namesOf(500, 'DE');
    expect(names.length).toBe(42);
    expect([...(await wheelThrough(page, 'DE'))].sort()).toEqual([...names].sort());

    // From the first row down with the arrow keys, each row visible as it takes the focus.
    const rows = group(page, 'NL').getByTestId('server-row');
    await openGroup(page, 'NL');
    await rows.first().focus();
    const top = (await rows.first().innerText()).split('\n')[0].trim();
    await recordFocus(page);
    const nl = namesOf(500, 'NL');
    for (let i = 1; i < nl.length; i++) {
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction((n) => (window as any).focused.length >= n, i);
      expect(await activeIsReachable(page)).toBe(true);
    }
    expect([...(await focused(page))].sort()).toEqual(nl.filter((n) => n !== top).sort());
    // Home and End reach the ends of the group.
    await page.keyboard.press('Home');
    await page.waitForFunction(() => (window as any).focused.length >= 42);
    expect(await activeIsReachable(page)).toBe(true);
    await page.keyboard.press('End');
    await page.waitForFunction(() => (window as any).focused.length >= 43);
    expect(await activeIsReachable(page)).toBe(true);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it('5000 servers, all groups open: only the rows in view are drawn and the last group scrolls to its end', async () => {
    const { page, pageErrors } = await openPage(config(5000), '/servers');
    await group(page, 'DE').waitFor();
    const codes = COUNTRIES.map(([code]) => code);
    for (const code of codes) await openGroup(page, code);
    expect(await page.getByTestId('group').count()).toBeLessThan(12);
    expect(await page.getByTestId('server-row').count()).toBeLessThan(200);

    const last = codes[codes.length - 1];
    await reveal(page, last);
    const names = namesOf(5000, last);
    expect([...(await wheelThrough(page, last))].sort()).toEqual([...names].sort());

    // The keyboard walks the whole group too.
    const first = codes[0];
    await reveal(page, first);
    await group(page, first).getByTestId('server-row').first().focus();
    await recordFocus(page);
    const firstNames = namesOf(5000, first);
    for (let i = 1; i < firstNames.length; i++) {
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction((n) => (window as any).focused.length >= n, i);
    }
    expect(new Set(await focused(page)).size).toBe(firstNames.length - 1);
    expect(await activeIsReachable(page)).toBe(true);
    expect(pageErrors).toEqual([]);
    await page.close();
  }, 180_000);

  it('the picker keeps the focus inside while open and gives it back to the server button', async () => {
    const { page } = await openPage(config(50), '/');
    await page.getByTestId('server-button').click();
    const dialog = page.getByRole('dialog', { name: 'Выбор сервера' });
    await dialog.waitFor();
    const inside = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
    await page.waitForFunction(() => !!document.activeElement?.closest('[role="dialog"]'));
    // Forwards and backwards past either end of the dialog, the focus stays in it.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      expect(await inside()).toBe(true);
    }
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Shift+Tab');
      expect(await inside()).toBe(true);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(
      () => document.activeElement?.getAttribute('data-testid') === 'server-button',
    );
    await page.close();
  });
});
