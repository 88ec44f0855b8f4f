import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import type { BridgeDoubleConfig } from '../../test/support/bridge-double';
import {
  messengerDomains,
  profileMatches,
  sameMembers,
  type RoutingChoices,
} from '../lib/profiles';

afterEach(() => vi.restoreAllMocks());

async function app(config: BridgeDoubleConfig = {}) {
  const a = await freshApp(config);
  const split = (await import('./split')).useSplitStore;
  const mod = await import('./profiles');
  return { ...a, split, profiles: mod.useProfilesStore, snapshot: mod.currentRoutingSnapshot };
}

const enabledIds = (a: Awaited<ReturnType<typeof app>>) =>
  a.split
    .getState()
    .apps.filter((x) => x.enabled)
    .map((x) => x.id);
const modified = (a: Awaited<ReturnType<typeof app>>) => {
  const { profiles, activeId } = a.profiles.getState();
  const active = profiles.find((p) => p.id === activeId);
  return !!active && !profileMatches(active, a.snapshot());
};

describe('profile comparison', () => {
  const base: RoutingChoices = {
    mode: 'include',
    appIds: ['a', 'b'],
    domains: ['x', 'y'],
    bypassRu: true,
    bittorrentBypass: false,
  };
  it.each([
    ['lists in another order', { appIds: ['b', 'a'], domains: ['y', 'x'] }, true],
    ['another mode', { mode: 'exclude' }, false],
    ['one more application', { appIds: ['a', 'b', 'c'] }, false],
    ['one domain swapped', { domains: ['x', 'z'] }, false],
    ['a switch', { bittorrentBypass: true }, false],
  ] as [string, Partial<RoutingChoices>, boolean][])('%s', (_, change, want) => {
    expect(profileMatches(base, { ...base, ...change })).toBe(want);
  });

  it('sameMembers needs equal lengths and every element of the second in the first', () => {
    expect(sameMembers(['a', 'b'], ['b', 'a'])).toBe(true);
    expect(sameMembers(['a'], ['a', 'a'])).toBe(false);
    expect(sameMembers([], [])).toBe(true);
  });
});

describe('routing profiles', () => {
  it('applying messengers sets the split choice and both switches, and stores only the active id', async () => {
    const a = await app({
      stores: { 'settings.json': { bypassRu: false, bittorrentBypass: false } },
    });
    await a.vpn.getState().hydrate();
    await a.split.getState().toggleApp('steam');
    await a.split.getState().addDomain('old.example');
    await a.profiles.getState().apply('messengers');

    expect(a.split.getState().mode).toBe('include');
    expect(enabledIds(a)).toEqual(['telegram', 'whatsapp', 'discord']);
    expect(a.split.getState().domains).toEqual([...messengerDomains]);
    expect(messengerDomains).toHaveLength(18);
    expect(a.vpn.getState()).toMatchObject({ bypassRu: true, bittorrentBypass: true });
    expect(a.profiles.getState().activeId).toBe('messengers');
    expect(a.d.saved['settings.json']).toMatchObject({
      routingProfiles: [],
      activeProfile: 'messengers',
      bypassRu: true,
      bittorrentBypass: true,
      splitMode: 'include',
    });
    expect(modified(a)).toBe(false);

    // A hand change marks it modified; undoing it matches again (order does not matter).
    await a.split.getState().toggleApp('chrome');
    expect(modified(a)).toBe(true);
    await a.split.getState().toggleApp('chrome');
    await a.split.getState().removeDomain('youtube.com');
    await a.split.getState().addDomain('youtube.com');
    expect(modified(a)).toBe(false);
    // An id that names no profile does nothing.
    await a.profiles.getState().apply('nope');
    expect(a.profiles.getState().activeId).toBe('messengers');
  });

  it('saveNew takes the current choices under a trimmed name with a unique custom id', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const a = await app();
    await a.split.getState().setMode('exclude');
    await a.split.getState().toggleApp('steam');
    await a.split.getState().addDomain('b.example');
    await a.profiles.getState().saveNew('   ');
    expect(a.profiles.getState().profiles).toHaveLength(1);

    await a.profiles.getState().saveNew('  Игры ');
    await a.profiles.getState().saveNew('Second');
    const [, first, second] = a.profiles.getState().profiles;
    expect(first).toEqual({
      id: 'custom-1700000000000',
      name: 'Игры',
      emoji: '⭐',
      builtin: false,
      mode: 'exclude',
      appIds: ['steam'],
      domains: ['b.example'],
      bypassRu: true,
      bittorrentBypass: true,
    });
    expect(second.id).toBe('custom-1700000000001');
    expect(a.profiles.getState().activeId).toBe(second.id);
    const saved = a.d.saved['settings.json'] as any;
    expect(saved.routingProfiles.map((p: any) => p.id)).toEqual([first.id, second.id]);
    expect(saved.activeProfile).toBe(second.id);
  });

  it('removing the active profile of the user leaves none active; a predefined one cannot be removed', async () => {
    const a = await app();
    await a.profiles.getState().saveNew('Mine');
    const id = a.profiles.getState().activeId!;
    await a.profiles.getState().remove('messengers');
    await a.profiles.getState().remove('unknown');
    expect(a.profiles.getState().profiles.map((p) => p.id)).toEqual(['messengers', id]);
    await a.profiles.getState().remove(id);
    expect(a.profiles.getState()).toMatchObject({ activeId: null });
    expect(a.profiles.getState().profiles.map((p) => p.id)).toEqual(['messengers']);
    expect(a.d.saved['settings.json']).toMatchObject({ routingProfiles: [], activeProfile: null });
  });

  it('an updated messengers profile is stored and comes back with its own name and badge', async () => {
    const a = await app();
    await a.profiles.getState().apply('messengers');
    await a.split.getState().toggleApp('discord');
    await a.vpn.getState().setBypassRu(false);
    await a.profiles.getState().updateActive();
    const stored = a.d.saved['settings.json'] as any;
    expect(stored.routingProfiles).toHaveLength(1);
    expect(stored.routingProfiles[0]).toMatchObject({
      id: 'messengers',
      appIds: ['telegram', 'whatsapp'],
      bypassRu: false,
    });

    // After a restart, with a stored entry whose name and badge were tampered with.
    stored.routingProfiles[0].name = 'Renamed';
    stored.routingProfiles[0].emoji = '🔥';
    stored.routingProfiles[0].builtin = false;
    const b = await app({ stores: { 'settings.json': stored } });
    await b.profiles.getState().hydrate();
    const [m] = b.profiles.getState().profiles;
    expect(m).toMatchObject({
      id: 'messengers',
      name: 'Мессенджеры и YouTube',
      emoji: '💬',
      builtin: true,
      appIds: ['telegram', 'whatsapp'],
      bypassRu: false,
    });
    expect(b.profiles.getState().activeId).toBe('messengers');
    await b.profiles.getState().remove('messengers');
    expect(b.profiles.getState().profiles).toHaveLength(1);
  });

  it('a profile naming an application since removed shows as modified right after it is applied', async () => {
    const a = await app();
    await a.split.getState().addApp('Game', 'Game.exe');
    await a.profiles.getState().saveNew('With game');
    const id = a.profiles.getState().activeId!;
    await a.split.getState().removeApp('custom-game.exe');
    await a.profiles.getState().apply('messengers');
    await a.profiles.getState().apply(id);
    expect(modified(a)).toBe(true);
  });

  it('hydrate keeps stored profiles of the user in order and drops what it cannot read', async () => {
    const own = {
      id: 'custom-2',
      name: 'Two',
      emoji: '🎮',
      builtin: true,
      mode: 'exclude',
      appIds: ['steam', 3],
      domains: ['a.example'],
      bypassRu: false,
      bittorrentBypass: true,
    };
    const a = await app({
      stores: {
        'settings.json': {
          routingProfiles: [
            own,
            { id: 'custom-1', name: 'One', mode: 'weird', appIds: 'x' },
            { name: 'no id' },
            { id: 'custom-3' },
            null,
            { ...own, name: 'Repeat' },
          ],
          activeProfile: 'custom-gone',
        },
      },
    });
    await a.profiles.getState().hydrate();
    const { profiles, activeId } = a.profiles.getState();
    expect(profiles.map((p) => p.id)).toEqual(['messengers', 'custom-2', 'custom-1']);
    expect(profiles[1]).toEqual({ ...own, builtin: false, appIds: ['steam'] });
    expect(profiles[2]).toEqual({
      id: 'custom-1',
      name: 'One',
      emoji: '⭐',
      builtin: false,
      mode: 'off',
      appIds: [],
      domains: [],
      bypassRu: true,
      bittorrentBypass: true,
    });
    // A stored active id that names no profile is kept, and nothing is shown active.
    expect(activeId).toBe('custom-gone');
    expect(modified(a)).toBe(false);
  });

  it.each([
    ['unreadable file', { errors: { 'plugin:store|get': 'broken' } }],
    [
      'not a list',
      { stores: { 'settings.json': { routingProfiles: { id: 'x' }, activeProfile: 5 } } },
    ],
  ])('%s: the predefined list and no active profile', async (_, config) => {
    const a = await app(config);
    await a.profiles.getState().hydrate();
    expect(a.profiles.getState().profiles.map((p) => p.id)).toEqual(['messengers']);
    expect(a.profiles.getState().activeId).toBeNull();
  });

  it('when nothing can be saved, an applied profile still holds in memory', async () => {
    const a = await app({
      errors: { 'plugin:store|save': 'disk full' },
      stores: { 'settings.json': { bypassRu: false } },
    });
    await a.vpn.getState().hydrate();
    await expect(a.profiles.getState().apply('messengers')).resolves.toBeUndefined();
    expect(a.vpn.getState().bypassRu).toBe(true);
    expect(a.split.getState().mode).toBe('include');
    expect(a.profiles.getState().activeId).toBe('messengers');
  });
});

describe('start-up', () => {
  it('loads the saved split choice and profiles, and the first connect sends that choice', async () => {
    const own = {
      id: 'custom-5',
      name: 'Five',
      emoji: '⭐',
      builtin: false,
      mode: 'exclude',
      appIds: ['steam'],
      domains: ['s.example'],
      bypassRu: true,
      bittorrentBypass: true,
    };
    const a = await freshApp({
      replies: { vpn_connect: null },
      stores: {
        'settings.json': {
          splitMode: 'exclude',
          splitApps: {
            apps: [
              {
                id: 'steam',
                name: 'Steam',
                process: 'steam.exe',
                color: '#1B2838',
                mark: 'S',
                enabled: true,
              },
            ],
            domains: ['s.example'],
          },
          routingProfiles: [own],
          activeProfile: 'custom-5',
        },
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await a.boot.bootstrap();
    const split = (await import('./split')).useSplitStore;
    const profiles = (await import('./profiles')).useProfilesStore;
    await vi.waitFor(() => expect(profiles.getState().activeId).toBe('custom-5'));
    expect(split.getState().mode).toBe('exclude');
    expect(profiles.getState().profiles.map((p) => p.id)).toEqual(['messengers', 'custom-5']);
    await a.vpn
      .getState()
      .connect((await import('../lib/servers')).parseServerLink('vless://u@de.example:443#DE')!);
    expect(a.d.callsOf('vpn_connect')[0].args.payload.routing).toMatchObject({
      split_mode: 'exclude',
      split_apps: ['steam', 'steamwebhelper'],
      split_domains: ['s.example'],
    });
  });
});
