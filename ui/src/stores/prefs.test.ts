import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { translate } from '../lib/translate';
import { detectLang } from './lang';
import { TOAST_LIFETIME_MS, useUiStore } from './ui';

const setLanguage = (l: string | undefined) =>
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(l as string);
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('language', () => {
  it.each([
    ['en-US', 'en'],
    ['EN', 'en'],
    ['ru-RU', 'ru'],
    ['de', 'ru'],
    ['', 'ru'],
  ])('detects %s as %s', (l, want) => {
    setLanguage(l);
    expect(detectLang()).toBe(want);
  });

  it('stored language wins; unreadable store gives the detected one', async () => {
    setLanguage('en-GB');
    const a = await freshApp({ stores: { 'settings.json': { lang: 'ru' } } });
    await a.lang.getState().hydrate();
    expect(a.lang.getState().lang).toBe('ru');
    const b = await freshApp({ errors: { 'plugin:store|get': 'broken' } });
    await b.lang.getState().hydrate();
    expect(b.lang.getState().lang).toBe('en');
  });

  it('setLang changes at once and saves; a failed write is ignored', async () => {
    const a = await freshApp({ delays: { 'plugin:store|set': 50 } });
    const p = a.lang.getState().setLang('en');
    expect(a.lang.getState().lang).toBe('en');
    await p;
    expect(a.d.saved['settings.json']).toEqual({ lang: 'en' });
    const b = await freshApp({ errors: { 'plugin:store|save': 'disk full' } });
    await expect(b.lang.getState().setLang('en')).resolves.toBeUndefined();
    expect(b.lang.getState().lang).toBe('en');
  });

  it('t(ru, en)', () => {
    expect(translate('en')('Да', 'Yes')).toBe('Yes');
    expect(translate('ru')('Да', 'Yes')).toBe('Да');
  });
});

describe('toasts', () => {
  it('each toast leaves 4200 ms after its own push', () => {
    vi.useFakeTimers();
    useUiStore.setState({ toasts: [] });
    useUiStore.getState().pushToast('info', 'first');
    vi.advanceTimersByTime(1000);
    useUiStore.getState().pushToast('error', 'second');
    expect(useUiStore.getState().toasts.map((t) => t.message)).toEqual(['first', 'second']);
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1000 - 1);
    expect(useUiStore.getState().toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(useUiStore.getState().toasts.map((t) => t.message)).toEqual(['second']);
    vi.advanceTimersByTime(999);
    expect(useUiStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useUiStore.getState().toasts).toEqual([]);
  });

  it('ids are unique UUIDs', () => {
    useUiStore.setState({ toasts: [] });
    useUiStore.getState().pushToast('success', 'a');
    useUiStore.getState().pushToast('success', 'a');
    const [x, y] = useUiStore.getState().toasts;
    expect(x.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(x.id).not.toBe(y.id);
  });
});
