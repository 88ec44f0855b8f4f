// What the server screens show of a list, built once per list rather than on every render: the
// country groups, the fastest server and the search index. A list is replaced, never changed in
// place (a download or a ping round makes a new one), so its identity says when to build again.
import {
  byPing,
  groupByCountry,
  pickFastest,
  searchQuery,
  searchText,
  type CountryGroup,
  type ServerEntry,
} from './servers';

type List = readonly ServerEntry[];

// Each entry's search text and its place in the list (groups start in the order of their
// first entry).
type SearchIndex = Map<ServerEntry, { text: string; at: number }>;

function memoByList<T>(build: (list: ServerEntry[]) => T): (list: List) => T {
  const built = new WeakMap<List, T>();
  return (list) => {
    if (built.has(list)) return built.get(list)!;
    const value = build(list as ServerEntry[]);
    built.set(list, value);
    return value;
  };
}

export const groupsOf = memoByList(groupByCountry);
export const fastestOf = memoByList(pickFastest);
const searchIndexOf = memoByList(
  (list): SearchIndex => new Map(list.map((e, at) => [e, { text: searchText(e), at }])),
);

// The groups of the entries that pass the search and, when given, the favourites: the same as
// grouping those entries afresh, taken from the list's groups. A group's entries stay in their
// order; its average and its place follow the entries that pass.
export function visibleGroups(
  list: List,
  search: string,
  favorites: readonly string[] | null,
): CountryGroup[] {
  const groups = groupsOf(list);
  const q = searchQuery(search);
  if (q === '' && favorites === null) return groups;
  const index = searchIndexOf(list);
  const fav = favorites ? new Set(favorites) : null;
  const kept: { group: CountryGroup; first: number }[] = [];
  for (const g of groups) {
    let first = Infinity;
    const servers = g.servers.filter((e) => {
      const { text, at } = index.get(e)!;
      const pass = (!fav || fav.has(e.id)) && (q === '' || text.includes(q));
      if (pass && at < first) first = at;
      return pass;
    });
    if (servers.length === 0) continue;
    if (servers.length === g.servers.length) {
      kept.push({ group: g, first });
      continue;
    }
    const pings = servers.map((s) => s.pingMs).filter((p): p is number => typeof p === 'number');
    const avgPing = pings.length
      ? Math.round(pings.reduce((a, b) => a + b, 0) / pings.length)
      : null;
    kept.push({ group: { ...g, servers, avgPing }, first });
  }
  return kept
    .sort((a, b) => byPing(a.group.avgPing, b.group.avgPing) || a.first - b.first)
    .map((k) => k.group);
}
