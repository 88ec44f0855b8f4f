import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { entryOf, fastestOf, groupsOf, visibleGroups } from './server-views';
import { groupByCountry, matchesSearch, pickFastest, type ServerEntry } from './servers';

// Small lists with few countries, shared hosts, equal and missing pings and overlapping names,
// so that ties, empty groups and averages of part of a group all occur.
const entry = fc
  .record({
    n: fc.integer({ min: 0, max: 5 }),
    country: fc.option(fc.constantFrom('DE', 'nl', 'FR', 'RU'), { nil: undefined }),
    city: fc.option(fc.constantFrom('Berlin', 'Paris', 'Moscow', 'Amsterdam', ''), {
      nil: undefined,
    }),
    pingMs: fc.option(fc.constantFrom(5, 10, 10, 40, 120), { nil: undefined }),
  })
  .map(({ n, country, city, pingMs }): ServerEntry => {
    const host = `h${n}.example`;
    const e: ServerEntry = {
      id: `${host}:443#${city ?? ''}`,
      host,
      port: 443,
      uuid: 'u',
      rawUrl: `vless://u@${host}`,
      label: city || host,
      flagEmoji: '🌐',
      security: 'reality',
      transport: 'tcp',
    };
    if (country !== undefined) e.country = country;
    if (city !== undefined) e.city = city;
    if (pingMs !== undefined) e.pingMs = pingMs;
    return e;
  });
const list = fc
  .array(entry, { maxLength: 24 })
  .map((l) => l.map((e, i) => ({ ...e, id: `${e.id}-${i}` })));
const search = fc.constantFrom(
  '',
  ' ',
  'p',
  'pa',
  'par',
  'DE',
  'д',
  'герман',
  'h',
  'h1',
  ' berlin ',
  'b',
  'zzz',
  'н',
);

describe('the list views', () => {
  // Typed one after another on the same list, as a search field does: letters added (which look
  // among what the last search found), taken away, or the favourites switched on and off.
  it('a search or the favourites give what grouping the passing entries afresh gives', () => {
    const favAt = fc.option(fc.array(fc.nat(30)), { nil: null });
    fc.assert(
      fc.property(
        list,
        fc.array(fc.tuple(search, favAt), { minLength: 1, maxLength: 6 }),
        (l, steps) => {
          for (const [q, at] of steps) {
            const favorites = at === null ? null : at.map((i) => l[i]?.id ?? 'none');
            const fav = favorites === null ? null : new Set(favorites);
            const expected = groupByCountry(
              l.filter((e) => (!fav || fav.has(e.id)) && matchesSearch(e, q)),
            );
            expect(visibleGroups(l, q, favorites)).toEqual(expected);
            // The same favourites, a letter more.
            const longer = `${q}e`;
            expect(visibleGroups(l, longer, favorites)).toEqual(
              groupByCountry(l.filter((e) => (!fav || fav.has(e.id)) && matchesSearch(e, longer))),
            );
          }
        },
      ),
      { numRuns: 400 },
    );
  });

  it('are built once per list: the same list gives the same groups and fastest server', () => {
    const l = fc.sample(list, { numRuns: 1, seed: 7 })[0];
    l.push(...fc.sample(entry, { numRuns: 3, seed: 8 }).map((e, i) => ({ ...e, id: `x${i}` })));
    expect(groupsOf(l)).toBe(groupsOf(l));
    expect(visibleGroups(l, '', null)).toBe(groupsOf(l));
    expect(fastestOf(l)).toBe(pickFastest(l));
    expect(l.map((e) => entryOf(l, e.id))).toEqual(l.map((e) => l.find((f) => f.id === e.id)));
    expect(entryOf(l, 'none')).toBeUndefined();
    expect(groupsOf([...l])).not.toBe(groupsOf(l));
    expect(groupsOf([...l])).toEqual(groupsOf(l));
  });
});
