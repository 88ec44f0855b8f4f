import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The whole page's first import is slow on a busy machine; it is not what is tested, and a
// first case that timed out on it would leave its start-up running into the next cases.
beforeAll(() => import('./AppRoot'), 120_000);

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

// The whole root over a bridge double, started as the page starts it; with `held`, the
// tunnel's state (start-up's last read) is not answered until the test releases it.
async function start(settings: Record<string, unknown> | 'unreadable', { held = false } = {}) {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const a = await freshApp({
    stores: settings === 'unreadable' ? {} : { 'settings.json': settings },
    replies: { ping_servers: [] },
    holds: held ? ['vpn_status'] : [],
  });
  if (settings === 'unreadable') {
    a.d.handle('plugin:store|get', (args) => {
      if (args.key === 'onboardingSeen') throw 'settings.json: permission denied';
      return [null, false];
    });
  }
  const { AppRoot } = await import('./AppRoot');
  // The screens the cases show load with their first visit; imported one after the other
  // here, before the render asks for them, because the test runner can leave two imports of
  // freshly reset modules that meet in a cycle waiting for each other for good.
  await import('../pages/ServersPage');
  await import('../pages/ShopPage');
  const { MemoryRouter, useLocation } = await import('react-router');
  const seen: string[] = [];
  function Where() {
    seen.push(useLocation().pathname);
    return null;
  }
  const el = document.createElement('div');
  document.body.append(el);
  await act(async () => {
    root = createRoot(el);
    root.render(
      <MemoryRouter initialEntries={['/servers']}>
        <AppRoot />
        <Where />
      </MemoryRouter>,
    );
  });
  // Unless held, start-up runs to its end here: none of it may run on into the next case.
  if (held) await vi.waitFor(() => expect(a.d.callsOf('vpn_status')).toHaveLength(1));
  else await vi.waitFor(() => expect(a.device.getState().hydrated).toBe(true));
  return { ...a, el, paths: seen };
}

const onboardingShown = (el: HTMLElement) =>
  el.querySelector('[data-testid="onboarding"]') !== null;

describe('first-start decision', () => {
  it.each([
    ['no stored flag', true, {}],
    ['flag stored false', true, { onboardingSeen: false }],
    ['flag stored true', false, { onboardingSeen: true }],
    ['an unreadable flag', false, 'unreadable' as const],
  ])('%s: first-start screen shown %s', async (_name, shown, settings) => {
    const a = await start(settings);
    expect(onboardingShown(a.el)).toBe(shown);
    // The frame's sidebar only when the first-start screen is not shown.
    expect(a.el.querySelector('nav') !== null).toBe(!shown);
  });

  it('leaving it stores the flag and swaps it for the chosen screen', async () => {
    const a = await start({});
    const buy = [...a.el.querySelectorAll('button')].find(
      (b) => b.textContent === 'Купить подписку',
    )!;
    await act(async () => buy.click());
    await vi.waitFor(() => expect(a.paths).toContain('/shop'));
    expect(a.d.saved['settings.json']).toMatchObject({ onboardingSeen: true });
    expect(a.onboarding.getState().seen).toBe(true);
    expect(onboardingShown(a.el)).toBe(false);
  });
});

describe('while start-up still reads', () => {
  const spinner = (el: HTMLElement) => el.querySelector('[data-testid="boot-spinner"]');

  it('past the first start: the frame, its account card unseen, around the spinner', async () => {
    const a = await start({ onboardingSeen: true, lang: 'en' }, { held: true });
    const nav = a.el.querySelector('nav')!;
    expect(nav).not.toBeNull();
    expect(nav.textContent).toContain('Servers');
    expect(nav.querySelector('a[href="/servers"]')!.getAttribute('aria-current')).toBe('page');
    expect(a.el.querySelector('header [data-testid="status-text"]')).not.toBeNull();
    expect(a.el.querySelector('main [data-testid="boot-spinner"]')).not.toBeNull();
    const card = a.el.querySelector('a[href="/profile"].glass')!;
    expect(card.classList.contains('invisible')).toBe(true);
    expect(a.el.querySelector('[data-testid="status-card"]')).toBeNull();

    await act(async () => a.d.release('vpn_status'));
    await vi.waitFor(() => expect(spinner(a.el)).toBeNull());
    expect(a.el.querySelector('a[href="/profile"].glass')!.classList.contains('invisible')).toBe(
      false,
    );
    expect(a.paths.at(-1)).toBe('/servers');
  });

  it('the first start: the first-start screen alone, with no spinner', async () => {
    const a = await start({}, { held: true });
    expect(onboardingShown(a.el)).toBe(true);
    expect(spinner(a.el)).toBeNull();
    expect(a.el.querySelector('nav')).toBeNull();
    // Released, it stays as it is.
    await act(async () => a.d.release('vpn_status'));
    await vi.waitFor(() => expect(a.device.getState().hydrated).toBe(true));
    expect(onboardingShown(a.el)).toBe(true);
  });

  it('leaving the first-start screen early: the frame and spinner until the reads end', async () => {
    const a = await start({}, { held: true });
    const begin = [...a.el.querySelectorAll('button')].find((b) =>
      b.textContent?.startsWith('Начать'),
    )!;
    await act(async () => begin.click());
    await vi.waitFor(() =>
      expect(a.el.querySelector('main [data-testid="boot-spinner"]')).not.toBeNull(),
    );
    expect(onboardingShown(a.el)).toBe(false);
    await act(async () => a.d.release('vpn_status'));
    await vi.waitFor(() =>
      expect(a.el.querySelector('[data-testid="status-card"]')).not.toBeNull(),
    );
    expect(spinner(a.el)).toBeNull();
  });
});
