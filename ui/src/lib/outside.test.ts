import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';

afterEach(() => {
  vi.restoreAllMocks();
});

// [address, opened as a web page, opened as a Telegram link]
const CASES: [string, unknown, boolean, boolean][] = [
  ['https', 'https://pay.example/p/11?x=1', true, true],
  ['https in capitals', 'HTTPS://pay.example/p', true, true],
  ['plain http', 'http://pay.example/p/11', false, false],
  ['javascript:', 'javascript:alert(1)', false, false],
  ['file:', 'file:///etc/passwd', false, false],
  ['data:', 'data:text/html,<b>x</b>', false, false],
  ['tg:', 'tg://resolve?domain=velmorian_bot&start=482913', false, true],
  ['relative', '/device/pay/11', false, false],
  ['protocol-relative', '//pay.example/p', false, false],
  ['garbage', 'не адрес вовсе', false, false],
  ['https without a host', 'https://', false, false],
  ['empty', '', false, false],
  ['not a text', 42, false, false],
  ['missing', undefined, false, false],
];

describe('outside addresses', () => {
  it.each(CASES)('%s', async (_name, address, web, telegram) => {
    const { openableAddress } = await import('./outside');
    expect([openableAddress(address), openableAddress(address, 'telegram')]).toEqual([
      web ? address : null,
      telegram ? address : null,
    ]);
  });

  it('opens an accepted address, refuses any other with the failure text, and passes the host’s failure on', async () => {
    const a = await freshApp({ replies: { open_external: null } });
    const { openOutside, OPEN_REFUSED } = await import('./outside');
    const reports: string[] = [];
    const report = (m: string) => reports.push(m);
    const opened = () => a.d.callsOf('open_external').map((c) => c.args.url);

    expect(await openOutside('https://pay.example/p', report)).toBe(true);
    expect(await openOutside('tg://resolve?domain=bot', report, 'telegram')).toBe(true);
    expect(await openOutside('javascript:alert(1)', report, 'telegram')).toBe(false);
    expect(await openOutside('tg://resolve?domain=bot', report)).toBe(false);
    expect(opened()).toEqual(['https://pay.example/p', 'tg://resolve?domain=bot']);
    expect(reports).toEqual([OPEN_REFUSED, OPEN_REFUSED]);

    a.d.handle('open_external', () => {
      throw 'no handler for this address';
    });
    expect(await openOutside('https://pay.example/q', report)).toBe(false);
    expect(reports.at(-1)).toBe('no handler for this address');
  });
});
