import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import type { BridgeDoubleConfig } from '../../test/support/bridge-double';
import { parseServerLink } from '../lib/servers';
import {
  builtinSplitApps,
  fallbackTileColor,
  pickerRows,
  tilePalette,
  typedApp,
  visibleRows,
} from '../lib/split';

afterEach(() => vi.restoreAllMocks());

async function app(config: BridgeDoubleConfig = {}) {
  const a = await freshApp(config);
  const mod = await import('./split');
  return { ...a, split: mod.useSplitStore, icons: mod };
}

const ids = (apps: { id: string }[]) => apps.map((x) => x.id);
const BUILTIN_IDS = builtinSplitApps.map((b) => b.id);

const LONG_ID = 'custom-some-very-long-process-name.exe';
// The tile colour computed in arbitrary precision.
function referenceColor(text: string): string {
  let h = 0n;
  for (let i = 0; i < text.length; i++) h = (h * 31n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
  return tilePalette[Number(h % 8n)];
}

describe('split text rules', () => {
  it.each([
    ['a', '#EA4335'],
    ['', '#4285F4'],
    ['chrome.exe', '#F4511E'],
    // Long enough to overflow 32 bits many times over: the hash must stay unsigned.
    [LONG_ID, referenceColor(LONG_ID)],
  ])('fallbackTileColor(%j) is %s', (id, want) => {
    expect(fallbackTileColor(id)).toBe(want);
  });

  it.each([
    // Linux program names carry no ending; one typed out of habit is dropped.
    ['Game', { name: 'Game', process: 'Game' }],
    ['Game.exe', { name: 'Game', process: 'Game' }],
    ['  Game.EXE ', { name: 'Game', process: 'Game' }],
    ['telegram-desktop', { name: 'telegram-desktop', process: 'telegram-desktop' }],
    ['my tool', { name: 'my tool', process: 'my tool' }],
    ['.exe', null],
    ['   ', null],
  ])('typed %j', (text, want) => {
    expect(typedApp(text)).toEqual(want);
  });

  it('picker rows: exe is the id, rows without id or name hidden, query on name or id', () => {
    const rows = pickerRows([
      { name: 'Firefox ESR', exe: 'firefox-esr', path: '/usr/bin/firefox-esr' },
      { name: 'GIMP', exe: 'gimp-2.10', path: '/usr/bin/gimp-2.10' },
      { name: '', exe: 'nameless', path: '/x' },
      { name: 'No exe', exe: '', path: '/y' },
      'junk',
    ]);
    expect(rows[0]).toEqual({
      name: 'Firefox ESR',
      id: 'firefox-esr',
      path: '/usr/bin/firefox-esr',
    });
    expect(visibleRows(rows, '').map((r) => r.id)).toEqual(['firefox-esr', 'gimp-2.10']);
    expect(visibleRows(rows, '  ESR ').map((r) => r.id)).toEqual(['firefox-esr']);
    expect(visibleRows(rows, 'GIMP-2').map((r) => r.id)).toEqual(['gimp-2.10']);
    expect(() => pickerRows({ apps: [] })).toThrow();
  });
});

describe('split store actions', () => {
  it('adds a typed application once, comparing process names without letter case', async () => {
    const a = await app();
    const s = () => a.split.getState();
    await s().addApp('Game', 'Game');
    expect(s().apps.at(-1)).toEqual({
      id: 'custom-game',
      name: 'Game',
      process: 'Game',
      color: '#3b3f47',
      mark: 'G',
      enabled: true,
    });
    const count = s().apps.length;
    // Same id; a program name of the predefined Telegram entry; same process in other letters.
    await s().addApp('Game again', 'game');
    await s().addApp('telegram', 'telegram');
    await s().addApp('T', 'Telegram-Desktop');
    await s().addApp('X', 'GAME');
    await s().addApp('Blank', '   ');
    expect(s().apps).toHaveLength(count);
    // An empty name becomes the process name; an icon given is kept.
    await s().addApp('  ', ' ёжик ', 'data:image/png;base64,AA==');
    expect(s().apps.at(-1)).toMatchObject({
      id: 'custom-ёжик',
      name: 'ёжик',
      process: 'ёжик',
      mark: 'Ё',
      icon: 'data:image/png;base64,AA==',
    });
  });

  it('domains are trimmed and lower-cased, counted once, removed by exact entry', async () => {
    const a = await app();
    const s = () => a.split.getState();
    await s().addDomain('  YouTube.COM ');
    await s().addDomain('youtube.com');
    await s().addDomain('   ');
    await s().addDomain('*.Example.org');
    expect(s().domains).toEqual(['youtube.com', '*.example.org']);
    await s().removeDomain('YOUTUBE.COM');
    expect(s().domains).toEqual(['youtube.com', '*.example.org']);
    await s().removeDomain('youtube.com');
    expect(s().domains).toEqual(['*.example.org']);
  });

  it('applyConfig enables exactly the named applications, ignores unknown ids and copies the domains', async () => {
    const a = await app();
    const s = () => a.split.getState();
    await s().toggleApp('steam');
    const domains = ['a.example'];
    await s().applyConfig({ mode: 'include', appIds: ['chrome', 'gone'], domains });
    domains.push('b.example');
    expect(s().mode).toBe('include');
    expect(s().domains).toEqual(['a.example']);
    expect(
      s()
        .apps.filter((x) => x.enabled)
        .map((x) => x.id),
    ).toEqual(['chrome']);
    expect(ids(s().apps)).toEqual(BUILTIN_IDS);
  });

  it('every change writes splitMode and the whole list with its domains; removeApp drops the entry', async () => {
    const a = await app();
    const s = () => a.split.getState();
    await s().setMode('exclude');
    await s().addApp('Game', 'Game');
    await s().addDomain('a.example');
    await s().toggleApp('chrome');
    let saved = a.d.saved['settings.json'] as any;
    expect(saved.splitMode).toBe('exclude');
    expect(saved.splitApps.domains).toEqual(['a.example']);
    expect(saved.splitApps.apps).toEqual(s().apps);
    expect(saved.splitApps.apps.slice(0, 2)).toEqual([
      {
        id: 'chrome',
        name: 'Google Chrome',
        process: 'chrome',
        color: '#4285F4',
        mark: 'C',
        enabled: true,
      },
      {
        id: 'edge',
        name: 'Microsoft Edge',
        process: 'msedge',
        color: '#0B7EC8',
        mark: 'E',
        enabled: false,
      },
    ]);
    await s().removeApp('custom-game');
    saved = a.d.saved['settings.json'] as any;
    expect(ids(saved.splitApps.apps)).toEqual(BUILTIN_IDS);
  });

  it('a change that cannot be saved stays in memory', async () => {
    const a = await app({ errors: { 'plugin:store|save': 'disk full' } });
    await expect(a.split.getState().setMode('include')).resolves.toBeUndefined();
    await a.split.getState().addDomain('a.example');
    expect(a.split.getState()).toMatchObject({ mode: 'include', domains: ['a.example'] });
  });
});

describe('split store hydrate', () => {
  const custom = (id: string, process: string) => ({
    id,
    name: process,
    process,
    color: '#3b3f47',
    mark: 'X',
    enabled: true,
  });

  it('saved entries first in their order, then the predefined ones they lack', async () => {
    const savedChrome = { ...builtinSplitApps[0], enabled: true };
    const a = await app({
      stores: {
        'settings.json': {
          splitMode: 'include',
          splitApps: {
            apps: [custom('custom-b.exe', 'b.exe'), custom('custom-a.exe', 'a.exe'), savedChrome],
            domains: ['x.example'],
          },
        },
      },
    });
    await a.split.getState().hydrate();
    const s = a.split.getState();
    expect(ids(s.apps)).toEqual([
      'custom-b.exe',
      'custom-a.exe',
      'chrome',
      ...BUILTIN_IDS.slice(1),
    ]);
    expect(s.apps[2].enabled).toBe(true);
    expect(s.apps.slice(3).every((x) => !x.enabled)).toBe(true);
    expect(s).toMatchObject({ mode: 'include', domains: ['x.example'] });
  });

  it('drops entries without a text process or an id, repeats, and reads bad fields as defaults', async () => {
    const a = await app({
      stores: {
        'settings.json': {
          splitMode: 'sideways',
          splitApps: {
            apps: [
              null,
              'chrome',
              { id: 'custom-n.exe', name: 'N', process: 42 },
              { id: '', name: 'E', process: 'e.exe' },
              { name: 'No id', process: 'x.exe' },
              { id: 'custom-k.exe', process: 'k.exe', enabled: 'yes', color: 'red' },
              { id: 'custom-k.exe', name: 'Again', process: 'k.exe', enabled: true },
            ],
            domains: ['ok.example', 7, 'ok.example'],
          },
        },
      },
    });
    await a.split.getState().hydrate();
    const s = a.split.getState();
    expect(ids(s.apps)).toEqual(['custom-k.exe', ...BUILTIN_IDS]);
    expect(s.apps[0]).toEqual({
      id: 'custom-k.exe',
      name: 'k',
      process: 'k',
      color: fallbackTileColor('custom-k.exe'),
      mark: 'K',
      enabled: false,
    });
    expect(s.mode).toBe('off');
    expect(s.domains).toEqual(['ok.example']);
  });

  it.each([
    ['nothing saved', {}],
    ['a record of the wrong shape', { splitApps: 'apps', splitMode: 3 }],
  ])('%s gives the defaults', async (_, stored) => {
    const a = await app({ stores: { 'settings.json': stored } });
    await a.split.getState().hydrate();
    expect(a.split.getState()).toMatchObject({ mode: 'off', domains: [], apps: builtinSplitApps });
  });

  it('entries saved with Windows names: predefined ones take their program names, custom ones drop ".exe"', async () => {
    const a = await app({
      replies: { vpn_connect: null },
      stores: {
        'settings.json': {
          splitMode: 'include',
          splitApps: {
            apps: [
              { ...custom('custom-game.exe', 'Game.exe'), name: 'Game' },
              { id: 'telegram', name: 'Telegram', process: 'Telegram.exe', enabled: true },
              { id: 'discord', name: 'Discord', process: 'Discord.exe', enabled: false },
            ],
          },
        },
      },
    });
    await a.split.getState().hydrate();
    const s = () => a.split.getState();
    // Ids stay as saved: routing profiles name the entries by them.
    expect(
      s()
        .apps.slice(0, 3)
        .map((x) => [x.id, x.process, x.enabled]),
    ).toEqual([
      ['custom-game.exe', 'Game', true],
      ['telegram', 'telegram-desktop', true],
      ['discord', 'Discord', false],
    ]);
    // The same program typed again is not a second entry.
    await s().addApp('game', 'game');
    expect(s().apps).toHaveLength(3 + BUILTIN_IDS.length - 2);
    await a.vpn.getState().connect(parseServerLink('vless://u1@de.example:443#DE')!);
    expect(a.d.callsOf('vpn_connect')[0].args.payload.routing.split_apps).toEqual([
      'Game',
      'telegram-desktop',
      'Telegram',
    ]);
  });

  it('an unreadable file leaves the state as it was', async () => {
    const a = await app({ errors: { 'plugin:store|get': 'broken' } });
    a.split.setState({ mode: 'exclude', domains: ['kept.example'] });
    await a.split.getState().hydrate();
    expect(a.split.getState()).toMatchObject({ mode: 'exclude', domains: ['kept.example'] });
  });
});

describe('split choice in a connect', () => {
  const DE = parseServerLink('vless://u1@de.example:443#DE%20-%20Frankfurt')!;

  it('every predefined entry sends the program names it stands for on Linux', async () => {
    const a = await app({ replies: { vpn_connect: null } });
    const s = () => a.split.getState();
    await s().applyConfig({ mode: 'exclude', appIds: BUILTIN_IDS, domains: [] });
    await a.vpn.getState().connect(DE);
    const sent: string[] = a.d.callsOf('vpn_connect')[0].args.payload.routing.split_apps;
    expect(sent.filter((n) => n.toLowerCase().endsWith('.exe'))).toEqual([]);
    for (const name of [
      'chrome',
      'chromium',
      'firefox',
      'telegram-desktop',
      'Telegram',
      'Discord',
      'discord',
    ])
      expect(sent).toContain(name);
  });

  it.each([
    ['include', ['telegram-desktop', 'Telegram', 'Game'], ['a.example']],
    ['off', [], []],
  ] as const)('mode %s sends %j', async (mode, apps, domains) => {
    const a = await app({ replies: { vpn_connect: null } });
    const s = () => a.split.getState();
    const typed = typedApp('Game')!;
    await s().addApp(typed.name, typed.process);
    await s().toggleApp('telegram');
    await s().addDomain('a.example');
    await s().setMode(mode);
    await a.vpn.getState().connect(DE);
    const routing = a.d.callsOf('vpn_connect')[0].args.payload.routing;
    expect(routing).toMatchObject({ split_mode: mode, split_apps: apps, split_domains: domains });
  });
});

describe('application icons', () => {
  it('one lookup per path for the life of the page; null and failures are remembered as none', async () => {
    const a = await app({ delays: { get_app_icon: 20 } });
    a.d.handle('get_app_icon', ({ path }) => {
      if (path === '/bad') throw 'no icon';
      return path === '/none' ? null : `data:image/png;base64,${path.length}`;
    });
    const { loadAppIcon, appIconCache } = a.icons;
    const [x, y] = await Promise.all([
      loadAppIcon({ path: '/usr/bin/x' }),
      loadAppIcon({ path: '/usr/bin/x' }),
    ]);
    expect([x, y]).toEqual(['data:image/png;base64,10', 'data:image/png;base64,10']);
    expect(await loadAppIcon({ path: '/none' })).toBeUndefined();
    expect(await loadAppIcon({ path: '/bad' })).toBeUndefined();
    await loadAppIcon({ path: '/none' });
    await loadAppIcon({ path: '/bad' });
    await loadAppIcon({ path: '/usr/bin/x' });
    expect(a.d.callsOf('get_app_icon').map((c) => c.args.path)).toEqual([
      '/usr/bin/x',
      '/none',
      '/bad',
    ]);
    expect(appIconCache.get('/none')).toBe('none');
    expect(appIconCache.get('/bad')).toBe('none');
    // An own icon or no path asks nothing.
    expect(await loadAppIcon({ icon: 'data:own', path: '/other' })).toBe('data:own');
    expect(await loadAppIcon({})).toBeUndefined();
    expect(a.d.callsOf('get_app_icon')).toHaveLength(3);
  });
});
