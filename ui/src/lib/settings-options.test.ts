import { describe, expect, it } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { translate } from './translate';
import { splitModeText, updateRowText } from './settings-texts';
import { chosenDnsMode, DNS_CUSTOM_PLACEHOLDER, dnsChoices, normalizeDnsCustom } from './dns';

const options = () => import('./system-options');

describe('DNS card rules', () => {
  it.each([
    ['', 'auto'],
    [null, 'auto'],
    ['auto', 'auto'],
    ['quad9', 'quad9'],
    ['custom', 'custom'],
  ])('stored mode %j shows %s as chosen', (stored, shown) =>
    expect(chosenDnsMode(stored)).toBe(shown),
  );

  it.each([
    ['  1.1.1.1 ', '1.1.1.1'],
    ['\ttls://dns.example\n', 'tls://dns.example'],
    ['   ', ''],
    // The card checks nothing: what is not blank reaches the engine as typed.
    ['not a resolver', 'not a resolver'],
  ])('custom address %j is stored as %j', (typed, stored) =>
    expect(normalizeDnsCustom(typed)).toBe(stored),
  );

  it('choices in order, translated where the two languages differ', () => {
    expect(dnsChoices(translate('ru')).map((c) => `${c.id}:${c.label}:${c.description}`)).toEqual([
      'auto:Авто:По умолчанию',
      'cloudflare:Cloudflare:1.1.1.1 · DoH',
      'google:Google:8.8.8.8 · DoH',
      'quad9:Quad9:9.9.9.9 · DoH',
      'custom:Свой:IP или DoH',
    ]);
    expect(dnsChoices(translate('en')).map((c) => c.label + '/' + c.description)).toEqual([
      'Auto/Default',
      'Cloudflare/1.1.1.1 · DoH',
      'Google/8.8.8.8 · DoH',
      'Quad9/9.9.9.9 · DoH',
      'Custom/IP or DoH',
    ]);
    expect(DNS_CUSTOM_PLACEHOLDER.split(' · ')).toEqual([
      '1.1.1.1',
      expect.stringMatching(/^tls:\/\//),
      'https://…/dns-query',
    ]);
  });

  it('the chosen mode and address persist and are what the next connect sends', async () => {
    const a = await freshApp();
    await a.vpn.getState().setDnsMode('custom');
    await a.vpn.getState().setDnsCustom(normalizeDnsCustom(' https://dns.example/dns-query '));
    expect(a.d.stores['settings.json']).toMatchObject({
      dnsMode: 'custom',
      dnsCustom: 'https://dns.example/dns-query',
    });

    const b = await freshApp({ stores: { 'settings.json': a.d.stores['settings.json'] } });
    await b.vpn.getState().hydrate();
    expect(b.vpn.getState()).toMatchObject({
      dnsMode: 'custom',
      dnsCustom: 'https://dns.example/dns-query',
    });
    const { buildConnectPayload } = await import('../stores/vpn');
    const server = { rawUrl: 'vless://u@h:443', label: 'H' } as Parameters<
      typeof buildConnectPayload
    >[0];
    const split = { mode: 'off' as const, domains: [], apps: [] };
    const sent = buildConnectPayload(server, b.vpn.getState(), {
      clientConfig: null,
      subUrl: null,
      hwid: null,
      split,
    });
    expect(sent.routing).toMatchObject({
      dns_mode: 'custom',
      dns_custom: 'https://dns.example/dns-query',
    });
  });
});

describe('system switches', () => {
  it.each([
    [{ replies: { 'plugin:autostart|is_enabled': true } }, true],
    [{ replies: { 'plugin:autostart|is_enabled': false } }, false],
    [{ replies: { 'plugin:autostart|is_enabled': 'yes' } }, false],
    [{ errors: { 'plugin:autostart|is_enabled': 'no autostart folder' } }, false],
    // the double has no autostart facility at all: the host does not know the command
    [{}, false],
  ])('start at logon with %j reads %s', async (config, want) => {
    await freshApp(config);
    expect(await (await options()).readAutostart()).toBe(want);
  });

  it('registering and unregistering go to the facility; a refusal carries its text', async () => {
    const a = await freshApp({
      replies: { 'plugin:autostart|enable': null, 'plugin:autostart|disable': null },
    });
    const o = await options();
    await o.changeAutostart(true);
    await o.changeAutostart(false);
    expect(a.d.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:autostart'))).toEqual([
      'plugin:autostart|enable',
      'plugin:autostart|disable',
    ]);
    await freshApp({ errors: { 'plugin:autostart|enable': 'read-only autostart folder' } });
    await expect((await options()).changeAutostart(true)).rejects.toBe(
      'read-only autostart folder',
    );
  });

  it('minimise to tray: absent, stored and unreadable; a change is written for the file to save itself', async () => {
    await freshApp();
    expect(await (await options()).readMinimizeToTray()).toBeUndefined();
    await freshApp({ stores: { 'settings.json': { minimizeToTray: 'no' } } });
    expect(await (await options()).readMinimizeToTray()).toBeUndefined();
    await freshApp({ errors: { 'plugin:store|get': 'broken' } });
    expect(await (await options()).readMinimizeToTray()).toBeUndefined();

    const a = await freshApp({ stores: { 'settings.json': { minimizeToTray: true } } });
    const o = await options();
    expect(await o.readMinimizeToTray()).toBe(true);
    await o.writeMinimizeToTray(false);
    expect(a.d.stores['settings.json'].minimizeToTray).toBe(false);
    expect(await o.readMinimizeToTray()).toBe(false);
  });
});

describe('rows that follow other features', () => {
  const ru = translate('ru');
  const en = translate('en');

  it.each([
    [
      'error',
      '1.0.0',
      ['Повторить обновление', 'Обновление не установилось — попробовать снова'],
      ['Retry update', 'Update failed — try again'],
    ],
    [
      'available',
      '0.4.0',
      ['Обновить приложение', 'Доступна новая версия 0.4.0'],
      ['Update the app', 'New version 0.4.0 available'],
    ],
    [
      'available',
      null,
      ['Обновить приложение', 'Доступно обновление'],
      ['Update the app', 'Update available'],
    ],
    ['idle', '0.4.0', null, null],
    ['downloading', '0.4.0', null, null],
  ] as const)('update row for %s with version %j', (status, version, ruText, enText) => {
    const pair = (r: { title: string; subtitle: string } | null) =>
      r ? [r.title, r.subtitle] : null;
    expect(pair(updateRowText(status, version, ru))).toEqual(ruText);
    expect(pair(updateRowText(status, version, en))).toEqual(enText);
  });

  it.each([
    ['off', 'Выключено', 'Off'],
    [undefined, 'Выключено', 'Off'],
    ['include', 'Только выбранные через VPN', 'Only selected via VPN'],
    ['exclude', 'Все, кроме выбранных, через VPN', 'All but selected via VPN'],
  ])('split row for mode %j', (mode, ruText, enText) => {
    expect(splitModeText(mode, ru)).toBe(ruText);
    expect(splitModeText(mode, en)).toBe(enText);
  });
});
