import { act } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';

beforeAll(() => import('./SettingsPage'), 120_000);
afterEach(() => vi.restoreAllMocks());

async function settings(config: Parameters<typeof freshApp>[0]) {
  const a = await freshApp({ replies: { 'plugin:autostart|is_enabled': false }, ...config });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const { SettingsPage } = await import('./SettingsPage');
  const ui = (await import('../stores/ui')).useUiStore;
  const view = mount();
  await view.renderSettled(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  );
  const sw = (name: string) =>
    view.host.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${name}"]`)!;
  const click = (name: string) => act(async () => sw(name).click());
  const shown = (name: string) => sw(name).getAttribute('aria-checked');
  const toasts = () => ui.getState().toasts.map((t) => [t.kind, t.message]);
  return { a, view, click, shown, toasts };
}

describe('settings switches over their stored values', () => {
  it.each(['Автоподключение', 'Kill Switch', 'Обходить российские сайты'])(
    '%s: a second click during the first write counts, and the writes land in order',
    async (name) => {
      const s = await settings({ holds: ['plugin:store|save'] });
      const before = s.shown(name);
      await s.click(name);
      expect(s.shown(name)).not.toBe(before);
      await s.click(name);
      expect(s.shown(name)).toBe(before);
      await act(async () => s.a.d.release('plugin:store|save'));
      const key =
        { Автоподключение: 'autoconnect', 'Kill Switch': 'killswitch' }[name] ?? 'bypassRu';
      // Both writes done, in order: the file and then the store hold the second click's value.
      await vi.waitFor(() => expect(String(s.a.d.saved['settings.json']?.[key])).toBe(before));
      expect(s.a.d.callsOf('plugin:store|save')).toHaveLength(2);
      await vi.waitFor(() => expect(String((s.a.vpn.getState() as any)[key])).toBe(before));
      await vi.waitFor(() => expect(s.shown(name)).toBe(before));
      s.view.unmount();
    },
  );

  it('a save that fails says so, and the switch shows the stored value', async () => {
    const s = await settings({ errors: { 'plugin:store|save': 'disk full' } });
    await s.click('Авто-переподключение');
    await vi.waitFor(() =>
      expect(s.toasts()).toEqual([['error', 'Не удалось сохранить настройку: disk full']]),
    );
    expect(s.shown('Авто-переподключение')).toBe('true');
    expect(s.a.vpn.getState().autoReconnect).toBe(true);
    s.view.unmount();
  });
});
