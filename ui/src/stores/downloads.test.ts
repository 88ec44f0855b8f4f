// Overlapping downloads of the server list and the client configuration: address changes and
// reloads, their answers in any order (fast-check's scheduler); the latest request decides.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { inEveryOrder } from '../../test/support/orders';
import { ApiError } from '../lib/api';

const address = (i: number) => `https://sub.example/s/${i}`;
const link = (i: number) => `vless://u${i}@s${i}.example:443#DE%20-%20City${i}`;
const config = (i: number) => `{"outbounds": [], "route": {}, "n": ${i}}`;

type Step = { to: number; list: boolean; config: boolean };
const step: fc.Arbitrary<Step> = fc.record({
  to: fc.integer({ min: 0, max: 2 }),
  list: fc.boolean(),
  config: fc.boolean(),
});

describe('server list downloads in every order of answers', () => {
  it('the list, the configuration and the cache are those of the latest request', async () => {
    const a = await freshApp();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    a.device.setState({ deviceId: 'dev-1' });
    const api = a.api.serviceApi;
    const subs = a.subscription.useSubscriptionStore;
    let sched: fc.Scheduler | null = null;
    // What each address answers in the run under way.
    let plan = new Map<string, Step>();
    vi.spyOn(api, 'fetchSubscription').mockImplementation((url) =>
      sched!.schedule(Promise.resolve(), `list ${url}`).then(() => {
        const i = Number(url.at(-1));
        if (!plan.get(url)!.list) throw new ApiError(503, `HTTP 503 for ${i}`, null);
        return `${link(i)}\n`;
      }),
    );
    vi.spyOn(api, 'fetchClientConfig').mockImplementation((url) =>
      sched!
        .schedule(Promise.resolve(), `config ${url}`)
        .then(() => (plan.get(url)!.config ? config(Number(url.at(-1))) : null)),
    );

    await inEveryOrder(fc.array(step, { minLength: 1, maxLength: 5 }), async (s, steps) => {
      sched = s;
      // Each address answers one way per run; a later step to it follows the first.
      plan = new Map();
      for (const st of steps) if (!plan.has(address(st.to))) plan.set(address(st.to), st);
      a.servers.setState({ list: [], clientConfig: null, error: null, loading: false });
      let before: { list: unknown; clientConfig: unknown } | null = null;
      const done = steps.map((st, i) =>
        s.schedule(Promise.resolve(), `step ${i} to ${st.to}`).then(() => {
          subs.setState({ subscriptionUrl: address(st.to) });
          const { list, clientConfig } = a.servers.getState();
          before = { list, clientConfig };
          return a.servers.getState().loadFromSubscription();
        }),
      );
      await s.waitFor(Promise.all(done));
      const latest = Number(subs.getState().subscriptionUrl!.at(-1));
      const answers = plan.get(address(latest))!;
      const state = a.servers.getState();
      expect(state.loading).toBe(false);
      if (answers.list) {
        expect(state.list.map((e) => e.host)).toEqual([`s${latest}.example`]);
        expect(state.error).toBeNull();
        const want = answers.config ? config(latest) : before!.clientConfig;
        expect(state.clientConfig).toBe(want);
        const cached = a.d.stores['settings.json'].cachedServers as {
          list: { host: string }[];
          clientConfig: string | null;
        };
        expect(cached.list.map((e) => e.host)).toEqual([`s${latest}.example`]);
        expect(cached.clientConfig).toBe(want);
      } else {
        expect(state.error).toBe(`HTTP 503 for ${latest}`);
        expect(state.list).toBe(before!.list);
        expect(state.clientConfig).toBe(before!.clientConfig);
      }
    });
  });
});
