import { act } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';

// The screens' first import (motion, icons) is slow on a busy machine; it is not what is tested.
// One after the other: the two graphs share the stores' import cycles, and two imports entering
// a cycle at once can wait on each other for ever in the test runner's module loader.
beforeAll(async () => {
  await import('../components/WindowFrame');
  await import('../pages/SettingsPage');
}, 300_000);
afterEach(() => vi.restoreAllMocks());

const OS = 'plugin:os|platform';

describe('the host platform: one answer for every reader', () => {
  it.each([
    ['names its platform', { replies: { [OS]: 'linux' } }, 'linux', 'Linux'],
    ['gives an empty name', { replies: { [OS]: '' } }, 'windows', 'Windows'],
    ['cannot tell', { errors: { [OS]: 'no such facility' } }, 'windows', 'Windows'],
  ])(
    'a host that %s: the frame, the settings footer, the report and the registration agree',
    async (_name, config, name, word) => {
      const a = await freshApp(config);
      vi.spyOn(console, 'info').mockImplementation(() => {});
      const seen = serveApi(a.d, {
        'POST /device/register': { body: {} },
        'GET /device/status': { body: {} },
      });
      a.device.setState({ deviceId: 'dev-1' });
      const { WindowFrame } = await import('../components/WindowFrame');
      const { SettingsPage } = await import('../pages/SettingsPage');
      const { useLogStore } = await import('./log');
      const { buildSupportReport } = await import('../app/support-report');
      const m = mount();
      const text = (id: string) =>
        (m.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null)?.textContent;
      await m.renderSettled(
        <MemoryRouter initialEntries={['/settings']}>
          <WindowFrame>
            <SettingsPage />
          </WindowFrame>
        </MemoryRouter>,
      );
      await act(async () => {
        await a.subscription.useSubscriptionStore.getState().refresh();
        await useLogStore.getState().attach();
      });
      await vi.waitFor(() => expect(text('version-line')).toBe(`0.3.2 · ${word}`), {
        timeout: 10_000,
      });
      expect(text('settings-footer')).toBe(`Velmorian 0.3.2 · ${word}`);
      expect(buildSupportReport()).toContain(`\nПлатформа: ${word}\n`);
      expect(seen.find((r) => r.path === '/device/register')?.body).toEqual({
        device_id: 'dev-1',
        platform: name,
      });
      // Asked once for the whole page, however many read it.
      expect(a.d.callsOf(OS)).toHaveLength(1);
      act(() => m.unmount());
    },
  );
});
