import { describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

async function reloadApp() {
  const a = await freshApp();
  const loads: (string | null)[] = [];
  let finish: (() => void)[] = [];
  a.servers.setState({
    loadFromSubscription: vi.fn(() => {
      loads.push(a.subscription.useSubscriptionStore.getState().subscriptionUrl);
      return new Promise<void>((r) => finish.push(r));
    }),
  });
  const finishAll = () => {
    for (const f of finish) f();
    finish = [];
  };
  return { ...a, ...(await import('./server-reload')), loads, finishAll };
}

describe('the server list follows the subscription address', () => {
  it('reloads for each new address, whoever set it, and not for the same one', async () => {
    const a = await reloadApp();
    const subs = a.subscription.useSubscriptionStore;
    // The cached address read before the follower starts downloads nothing.
    subs.setState({ subscriptionUrl: 'https://sub/cached' });
    a.followSubscriptionAddress();
    subs.setState({ subscriptionUrl: 'https://sub/cached', lastRefresh: 1 });
    subs.setState({ subscriptionUrl: null });
    expect(a.loads).toEqual([]);
    subs.setState({ subscriptionUrl: 'https://sub/1' });
    subs.setState({ subscriptionUrl: 'https://sub/2' });
    expect(a.loads).toEqual(['https://sub/1', 'https://sub/2']);
  });

  it('a refresh that brings the address and then reloads sends one download', async () => {
    const a = await reloadApp();
    const subs = a.subscription.useSubscriptionStore;
    a.followSubscriptionAddress();
    subs.setState({ subscriptionUrl: 'https://sub/new' });
    const joined = a.reloadServers();
    expect(a.loads).toEqual(['https://sub/new']);
    a.finishAll();
    await joined;
    // Once it has ended, a reload downloads afresh.
    void a.reloadServers();
    expect(a.loads).toEqual(['https://sub/new', 'https://sub/new']);
  });

  it("a purchase's status poll with a new address reloads the list", async () => {
    const a = await reloadApp();
    a.d.handle('plugin:http|fetch', () => ({
      status: 200,
      statusText: '',
      headers: [],
      body: JSON.stringify({ sub_url: 'https://sub/bought', subscriptions: [] }),
    }));
    a.device.setState({ deviceId: 'dev-1' });
    a.followSubscriptionAddress();
    await a.subscription.useSubscriptionStore.getState().refreshStatus();
    expect(a.loads).toEqual(['https://sub/bought']);
  });
});
