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

// The whole root over a bridge double, started as the page starts it.
async function start(settings: Record<string, unknown> | 'unreadable') {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const a = await freshApp({
    stores: settings === 'unreadable' ? {} : { 'settings.json': settings },
    replies: { ping_servers: [] },
  });
  if (settings === 'unreadable') {
    a.d.handle('plugin:store|get', (args) => {
      if (args.key === 'onboardingSeen') throw 'settings.json: permission denied';
      return [null, false];
    });
  }
  const { AppRoot } = await import('./AppRoot');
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
  await vi.waitFor(() => expect(document.querySelector('[data-testid="boot-spinner"]')).toBeNull());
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
