import { describe, expect, it } from 'vitest';
import { parseServerLink } from './servers';
import {
  canConnect,
  countsLine,
  displayServerName,
  elapsedText,
  listName,
  protocolText,
  subscriptionCard,
} from './screen-texts';
import { visibleGroups } from './server-views';

const FRA = parseServerLink('vless://u@fra.example?type=ws#Germany, Frankfurt')!;
const AMS = parseServerLink('vless://u@ams.example#NL-Amsterdam')!;
const BARE = parseServerLink('vless://u@bare.example')!;
const HY = parseServerLink('hysteria2://p@hy.example#Tokyo - JP')!;
const active = { active: true, plan: 'Pro', expire_at: '2026-03-05T12:00:00', source: 's' };

describe('home and server screen texts', () => {
  it('server names: country and city, "Другое" without a country, nothing chosen', () => {
    expect([FRA, BARE, null].map(displayServerName)).toEqual([
      'Германия — Frankfurt',
      'Другое',
      'Сервер не выбран',
    ]);
    expect([FRA, AMS, BARE].map(listName)).toEqual(['Frankfurt', 'Amsterdam', 'bare.example']);
  });

  it.each([
    [null, 50_000, true, '00:00:00'],
    [0, 5_000, false, '00:00:00'],
    [0, 3_723_000, true, '01:02:03'],
    [1_000, 1_000 + 100 * 3_600_000, true, '100:00:00'],
  ])('elapsed since %j at %j (connected %j) is %s', (started, now, connected, want) => {
    expect(elapsedText(started, now, connected)).toBe(want);
  });

  it('subscription card and the orb: an active summary without an address leads to the shop', () => {
    expect(subscriptionCard(active, 'https://sub')).toEqual({
      title: 'Подписка активна',
      line: 'Действует до 05.03.2026',
      target: '/profile',
    });
    expect(subscriptionCard(active, null).target).toBe('/shop');
    expect(canConnect(active, null)).toBe(false);
    expect(canConnect(active, 'https://sub')).toBe(true);
    expect(subscriptionCard({ ...active, expire_at: 'soon' }, 'x').line).toBe('Действует до soon');
    expect(subscriptionCard({ ...active, expire_at: null, plan: null }, 'x').line).toBe('Премиум');
    expect(subscriptionCard(null, 'x')).toEqual({
      title: 'Оформить подписку',
      line: 'Доступ ко всем серверам без ограничений',
      target: '/shop',
    });
  });

  it('search by the Russian country name, favourites tab, counts and protocol', () => {
    const list = [FRA, AMS, BARE, HY];
    expect(visibleGroups(list, 'Германия', null).map((g) => g.servers.map((s) => s.host))).toEqual([
      ['fra.example'],
    ]);
    expect(visibleGroups(list, '', [])).toEqual([]);
    expect(visibleGroups(list, '', [AMS.id]).map((g) => g.code)).toEqual(['NL']);
    expect(countsLine(1, 1)).toBe('1 стран · 1 серверов');
    expect([HY, FRA, { ...BARE, transport: '' }].map(protocolText)).toEqual([
      'HYSTERIA2',
      'WS',
      'VLESS',
    ]);
  });
});
