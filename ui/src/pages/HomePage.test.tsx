import { act } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';
import { parseServerLink } from '../lib/servers';

// The screen's first import (motion, icons) is slow on a busy machine; it is not what is tested.
beforeAll(() => import('./HomePage'), 120_000);
afterEach(() => vi.restoreAllMocks());

const DE = parseServerLink('vless://u1@de.example:443#DE%20-%20Frankfurt')!;
const EXPIRED = {
  active: false,
  plan: 'Pro',
  expire_at: '2026-01-01T00:00:00Z',
  source: 'subscription',
};
const ACTIVE = { active: true, plan: 'Pro', expire_at: null, source: 'subscription' };

describe('the connect orb', () => {
  it.each([
    [
      'connected, subscription expired meanwhile',
      'connected',
      EXPIRED,
      'https://sub/x',
      'vpn_disconnect',
      '/',
    ],
    ['connecting, no subscription address', 'connecting', ACTIVE, null, 'vpn_disconnect', '/'],
    ['disconnected, subscription expired', 'disconnected', EXPIRED, 'https://sub/x', null, '/shop'],
    [
      'disconnected, subscription active',
      'disconnected',
      ACTIVE,
      'https://sub/x',
      'vpn_connect',
      '/',
    ],
  ])('%s', async (_name, phase, subscription, subscriptionUrl, sent, path) => {
    const a = await freshApp({
      replies: { vpn_connect: null, vpn_disconnect: null, ping_servers: [] },
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.servers.setState({ list: [DE] });
    a.subscription.useSubscriptionStore.setState({ subscription, subscriptionUrl });
    a.vpn.setState({ phase: phase as 'connected', currentServer: DE });
    const { HomePage } = await import('./HomePage');
    const view = mount();
    await view.renderSettled(
      <MemoryRouter>
        <Routes>
          <Route path="/" element={<HomePage />} />
          <Route path="/shop" element={<div data-testid="shop" />} />
        </Routes>
      </MemoryRouter>,
    );
    const orb = view.host.querySelector<HTMLButtonElement>('button[data-state]')!;
    await act(async () => orb.click());
    await vi.waitFor(() =>
      expect(
        a.d.calls
          .filter((c) => c.cmd === 'vpn_connect' || c.cmd === 'vpn_disconnect')
          .map((c) => c.cmd),
      ).toEqual(sent ? [sent] : []),
    );
    expect(view.host.querySelector('[data-testid="shop"]') !== null).toBe(path === '/shop');
    view.unmount();
  });
});
