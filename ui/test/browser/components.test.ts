import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { Page } from 'playwright-core';
import { serveDist } from '../../scripts/static-server.mjs';
import { launchChromium } from '../../scripts/chromium.mjs';

const fixture = fileURLToPath(new URL('./fixture', import.meta.url));
let out: string;
let server: { origin: string; close(): Promise<void> };
let browser: Awaited<ReturnType<typeof launchChromium>>;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'velmorian-components-'));
  await build({
    root: fixture,
    configFile: false,
    logLevel: 'warn',
    plugins: [react(), tailwindcss()],
    build: { outDir: out, emptyOutDir: true },
  });
  server = await serveDist(out);
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(out, { recursive: true, force: true });
});

async function openFixture(): Promise<Page> {
  const page = await browser.context.newPage();
  // Page timers and animation frames on a clock the test moves.
  await page.clock.install({ time: 0 });
  await page.goto(server.origin + '/');
  await page.getByRole('button', { name: 'Сломать' }).waitFor();
  // From here the page's time moves only when the test moves it.
  await page.clock.pauseAt(60_000);
  return page;
}
const texts = (page: Page) => page.getByRole('status').allInnerTexts();
const stored = (page: Page) => page.evaluate(() => (window as any).storedToasts() as string[]);

describe('components in Chromium', () => {
  // First: the page clock, once installed, stays with the browser context.
  it('a toast that leaves the list leaves the page after its exit animation', async () => {
    const page = await browser.context.newPage();
    await page.goto(server.origin + '/');
    await page.evaluate(() => {
      (window as any).pushToast('info', 'a');
      (window as any).pushToast('info', 'b');
    });
    expect(await texts(page)).toEqual(['a', 'b']);
    await page.evaluate(() => (window as any).dropFirstToast());
    await page.waitForFunction(
      () => document.querySelectorAll('[role="status"]').length === 1,
      null,
      { timeout: 5000 },
    );
    expect(await texts(page)).toEqual(['b']);
    await page.close();
  });

  it('two toasts pushed 1 s apart leave 4200 ms after their own push', async () => {
    const page = await openFixture();
    await page.evaluate(() => (window as any).pushToast('info', 'первый'));
    await page.clock.runFor(1000);
    await page.evaluate(() => (window as any).pushToast('success', 'второй'));
    await page.clock.runFor(3100); // 4100 ms after the first push
    expect(await texts(page)).toEqual(['первый', 'второй']);
    expect(await stored(page)).toEqual(['первый', 'второй']);
    await page.clock.runFor(100); // 4200 ms after the first
    expect(await stored(page)).toEqual(['второй']);
    await page.clock.runFor(900); // 4100 ms after the second
    expect(await stored(page)).toEqual(['второй']);
    await page.clock.runFor(100);
    expect(await stored(page)).toEqual([]);
    await page.close();
  });

  it('toasts: kinds, icons, and a column that lets clicks through', async () => {
    const page = await openFixture();
    await page.evaluate(() => {
      (window as any).pushToast('info', 'i');
      (window as any).pushToast('error', 'e');
    });
    await page.clock.runFor(300);
    const looks = await page.getByRole('status').evaluateAll((els) =>
      els.map((el) => ({
        kind: el.getAttribute('data-kind'),
        color: getComputedStyle(el).color,
        icon: !!el.querySelector('svg'),
        pe: getComputedStyle(el).pointerEvents,
      })),
    );
    expect(looks).toEqual([
      { kind: 'info', color: 'rgb(255, 255, 255)', icon: true, pe: 'auto' },
      { kind: 'error', color: 'rgb(255, 82, 82)', icon: true, pe: 'auto' },
    ]);
    const column = await page
      .getByRole('status')
      .first()
      .evaluate((el) => getComputedStyle(el.parentElement!).pointerEvents);
    expect(column).toBe('none');
    await page.close();
  });

  it('error boundary: logs, shows the failure, and "Продолжить" renders the children again', async () => {
    const page = await openFixture();
    const lines: string[] = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.getByRole('button', { name: 'Сломать' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.getByRole('heading').innerText()).toBe('Что-то пошло не так');
    expect(await alert.innerText()).toContain('Не удалось показать экран');
    expect(lines.some((l) => l.startsWith('[ErrorBoundary]'))).toBe(true);
    await page.evaluate(() => (window as any).repair());
    await alert.getByRole('button', { name: 'Продолжить' }).click();
    await page.getByRole('button', { name: 'Сломать' }).waitFor();
    expect(await page.getByRole('alert').count()).toBe(0);
    await page.close();
  });
});
