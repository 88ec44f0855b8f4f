import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const FIRST = 'https://127.0.0.1:8444';
const SECOND = 'https://localhost:8444';

type Answer = { status?: number; body: string } | string;

// The HTTP facility answering the two lookup services in turn, from a list per service.
async function lookups(first: Answer[], second: Answer[]) {
  const a = await freshApp();
  const seen: { url: string; headers: Record<string, string> }[] = [];
  const left = { [FIRST]: [...first], [SECOND]: [...second] };
  a.d.handle('plugin:http|fetch', (r) => {
    seen.push({ url: r.url, headers: Object.fromEntries(r.headers) });
    const origin = r.url.startsWith(FIRST) ? FIRST : SECOND;
    const queue = left[origin];
    const answer = queue.length > 1 ? queue.shift()! : queue[0];
    if (answer === undefined || answer === 'transport') throw 'connection refused';
    const { status = 200, body } = typeof answer === 'string' ? { body: answer } : answer;
    return { status, statusText: '', headers: [], body };
  });
  const ip = await import('./ip');
  const lib = await import('../lib/ip');
  return { a, seen, ip, lib };
}

const json = (v: unknown) => JSON.stringify(v);

describe('public address lookup', () => {
  it('asks the first service at its root, then the second at /geoip, with one stamp and no cache', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234);
    const { seen, lib } = await lookups(
      ['<html>blocked</html>'],
      [json({ ip: '5.6.7.8', country_code: 'NL' })],
    );
    expect(await lib.lookupPublicIp()).toEqual({ ip: '5.6.7.8', country: 'NL' });
    expect(seen).toEqual([
      { url: `${FIRST}/?_=1234`, headers: { 'Cache-Control': 'no-cache' } },
      { url: `${SECOND}/geoip?_=1234`, headers: { 'Cache-Control': 'no-cache' } },
    ]);
  });

  it.each([
    [json({ ip: '1.1.1.1', country_code: 'DE', country: 'XX' }), { ip: '1.1.1.1', country: 'DE' }],
    [json({ ip: '1.1.1.1', country_code: '', country: 'FR' }), { ip: '1.1.1.1', country: 'FR' }],
    [json({ ip: '1.1.1.1', country: 'DEU' }), { ip: '1.1.1.1', country: null }],
  ])('reads the country of %s', async (body, want) => {
    const { lib } = await lookups([body], []);
    expect(await lib.lookupPublicIp()).toEqual(want);
  });

  it('moves on after a refusal, a failed status or an answer without an address; nothing when both fail', async () => {
    const { lib } = await lookups([{ status: 500, body: json({ ip: '1.1.1.1' }) }], ['transport']);
    expect(await lib.lookupPublicIp()).toBeNull();
    const b = await lookups([json({ address: '1.1.1.1' })], [json({ ip: '2.2.2.2' })]);
    expect(await b.lib.lookupPublicIp()).toEqual({ ip: '2.2.2.2', country: null });
  });
});

describe('ip store', () => {
  it('stores real or exit by the phase read at the start; nothing while connecting or on failure', async () => {
    const { a, ip } = await lookups(
      [
        json({ ip: '9.9.9.9', country_code: 'RU' }),
        json({ ip: '5.5.5.5', country_code: 'NL' }),
        'transport',
      ],
      ['transport'],
    );
    const s = () => ip.useIpStore.getState();
    a.vpn.setState({ phase: 'connecting' });
    await s().refresh();
    expect(s().realIp).toBeNull();
    a.vpn.setState({ phase: 'disconnected' });
    await s().refresh();
    a.vpn.setState({ phase: 'connected' });
    await s().refresh();
    expect(s()).toMatchObject({
      realIp: '9.9.9.9',
      realCountry: 'RU',
      exitIp: '5.5.5.5',
      exitCountry: 'NL',
    });
    await s().refresh();
    expect(s()).toMatchObject({ exitIp: '5.5.5.5' });
  });

  // A mounted hook, with the lookups counted.
  async function mounted(exitAnswers: string[]) {
    const t = await lookups([json({ ip: '9.9.9.9' }), ...exitAnswers], []);
    const host = document.createElement('div');
    const root = createRoot(host);
    function Probe() {
      t.ip.useIpAutoRefresh(t.a.vpn((s) => s.phase));
      return null;
    }
    vi.useFakeTimers();
    await act(async () => root.render(<Probe />));
    await act(() => vi.advanceTimersByTimeAsync(10));
    const count = () => t.seen.length;
    return { ...t, root, count };
  }

  it.each([
    ['equal to the real one', [json({ ip: '9.9.9.9' }), json({ ip: '5.5.5.5' })], 3],
    ['different', [json({ ip: '5.5.5.5' })], 2],
  ])(
    'connected with an exit address %s: lookups after 2500 and, when still unchanged, 7000 ms',
    async (_n, answers, want) => {
      const t = await mounted(answers);
      expect(t.count()).toBe(1);
      expect(t.ip.useIpStore.getState().realIp).toBe('9.9.9.9');
      await act(async () => t.a.vpn.setState({ phase: 'connected' }));
      await act(() => vi.advanceTimersByTimeAsync(2499));
      expect(t.count()).toBe(1);
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(t.count()).toBe(2);
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(t.count()).toBe(want);
      act(() => t.root.unmount());
    },
  );

  it('a phase change or removal cancels the timers not yet run', async () => {
    const t = await mounted([json({ ip: '5.5.5.5' })]);
    await act(async () => t.a.vpn.setState({ phase: 'connected' }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(async () => t.a.vpn.setState({ phase: 'connecting' }));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(t.count()).toBe(1);
    await act(async () => t.a.vpn.setState({ phase: 'connected' }));
    act(() => t.root.unmount());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.count()).toBe(1);
  });
});
