// Opens the built page (dist/) in Debian's Chromium with the bridge double installed before any
// page script runs. One browser and one server per test file.
import { afterAll, beforeAll } from 'vitest';
import type { Page } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { serveDist } from '../../scripts/static-server.mjs';
import { launchChromium } from '../../scripts/chromium.mjs';
import { installBridgeDouble } from '../support/bridge-double.js';
import type { BridgeDoubleConfig } from '../support/bridge-double';

export const dist =
  process.env.VELMORIAN_UI_DIST ?? fileURLToPath(new URL('../../dist', import.meta.url));

export interface OpenedPage {
  page: Page;
  // Console lines and policy violations seen so far.
  console: string[];
  violations: string[];
  pageErrors: string[];
  // Runs `fn` against the double inside the page.
  double<T>(fn: (d: any, arg: any) => T, arg?: unknown): Promise<T>;
}

export function useBrowser() {
  let server: { origin: string; close(): Promise<void> };
  let browser: Awaited<ReturnType<typeof launchChromium>>;

  beforeAll(async () => {
    server = await serveDist(dist);
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  // hostBridge: the host's own bridge script, run over a fake script message handler that
  // answers from the double, instead of installing the double as window.__VELMORIAN__.
  return async function open(
    config: BridgeDoubleConfig = {},
    path = '/',
    locale?: string,
    hostBridge?: string,
  ): Promise<OpenedPage> {
    const page = await browser.context.newPage();
    const seen: OpenedPage = {
      page,
      console: [],
      violations: [],
      pageErrors: [],
      double: (fn, arg) =>
        page.evaluate(
          ({ src, arg }) =>
            new Function('d', 'arg', `return (${src})(d, arg)`)((window as any).__double__, arg),
          { src: fn.toString(), arg },
        ) as any,
    };
    page.on('console', (m) => seen.console.push(m.text()));
    page.on('pageerror', (e) => seen.pageErrors.push(String(e)));
    const install = hostBridge
      ? `(() => { const host = {}; (${installBridgeDouble.toString()})(host, ${JSON.stringify(config)});` +
        `window.__double__ = host.__double__;` +
        // The host script may post the message as an object or as its JSON text.
        `const read = (m) => (typeof m === 'string' ? JSON.parse(m) : m);` +
        `window.webkit = { messageHandlers: { velmorian: { postMessage: (m) => host.__VELMORIAN__.invoke(read(m).cmd, read(m).args)` +
        `.then((v) => JSON.stringify({ ok: v }), (e) => JSON.stringify({ err: e })) } } }; })();\n${hostBridge}\n`
      : `(${installBridgeDouble.toString()})(window, ${JSON.stringify(config)});`;
    await page.addInitScript(
      install +
        `document.addEventListener('securitypolicyviolation', (e) => (window.__violations__ = window.__violations__ || []).push(e.violatedDirective + ' ' + e.blockedURI));` +
        (locale
          ? `Object.defineProperty(navigator, 'language', { get: () => ${JSON.stringify(locale)} });`
          : ''),
    );
    await page.goto(server.origin + path);
    return seen;
  };
}

// For pages of the screens behind the first-start screen: that screen counts as already left.
export function pastFirstStart(config: BridgeDoubleConfig = {}): BridgeDoubleConfig {
  return {
    ...config,
    stores: {
      ...config.stores,
      'settings.json': { onboardingSeen: true, ...config.stores?.['settings.json'] },
    },
  };
}

export async function violations(p: OpenedPage): Promise<string[]> {
  return p.page.evaluate(() => (window as any).__violations__ ?? []);
}

// Polls a locator's text until it equals `want` (React applies a store change on its own
// schedule), and returns the last text seen.
export async function textWhen(
  locator: import('playwright-core').Locator,
  want: string,
  timeoutMs = 5000,
): Promise<string> {
  const until = Date.now() + timeoutMs;
  let text = await locator.innerText();
  while (text !== want && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 25));
    text = await locator.innerText();
  }
  return text;
}
