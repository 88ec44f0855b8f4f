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
// Each id's first entry in the list.
const byId = memoByList((list) => {
  const ids = new Map<string, ServerEntry>();
  for (const e of list) if (!ids.has(e.id)) ids.set(e.id, e);
  return ids;
});
export const entryOf = (list: List, id: string): ServerEntry | undefined => byId(list).get(id);

// A search's view of one group: its entries that pass, their search texts and places in the list
// (groups start in the order of their first entry), side by side.
interface Found {
  group: CountryGroup;
  texts: string[];
  places: number[];
}

const searchIndexOf = memoByList((list): Found[] => {
  const place = new Map(list.map((e, at) => [e, at]));
  return groupsOf(list).map((group) => ({
    group,
    texts: group.servers.map(searchText),
    places: group.servers.map((e) => place.get(e)!),
  }));
});

// The last search of each list: a search that only adds letters looks among what it found.
const lastSearch = new WeakMap<
  List,
  { q: string; favorites: readonly string[] | null; found: Found[] }
>();

function narrow(from: Found[], pass: (e: ServerEntry, text: string) => boolean): Found[] {
  const out: Found[] = [];
  for (const f of from) {
    const { servers } = f.group;
    const kept: Found = { group: f.group, texts: [], places: [] };
    const entries: ServerEntry[] = [];
    for (let i = 0; i < servers.length; i++) {
      if (!pass(servers[i], f.texts[i])) continue;
      entries.push(servers[i]);
      kept.texts.push(f.texts[i]);
      kept.places.push(f.places[i]);
    }
    if (entries.length === 0) continue;
    if (entries.length < servers.length) {
      const pings = entries.map((s) => s.pingMs).filter((p): p is number => typeof p === 'number');
      const avgPing = pings.length
        ? Math.round(pings.reduce((a, b) => a + b, 0) / pings.length)
        : null;
      kept.group = { ...f.group, servers: entries, avgPing };
    }
    out.push(kept);
  }
  return out;
}

const firstPlace = (f: Found) => Math.min(...f.places);

// The groups of the entries that pass the search and, when given, the favourites: the same as
// grouping those entries afresh, taken from the list's groups. A group's entries stay in their
// order; its average and its place follow the entries that pass.
export function visibleGroups(
  list: List,
  search: string,
  favorites: readonly string[] | null,
): CountryGroup[] {
  const q = searchQuery(search);
  if (q === '' && favorites === null) return groupsOf(list);
  const last = lastSearch.get(list);
  const from =
    last && last.favorites === favorites && q.startsWith(last.q) ? last.found : searchIndexOf(list);
  const fav = favorites ? new Set(favorites) : null;
  const found = narrow(from, (e, text) => (!fav || fav.has(e.id)) && text.includes(q));
  lastSearch.set(list, { q, favorites, found });
  return found
    .map((f) => ({ f, first: firstPlace(f) }))
    .sort((a, b) => byPing(a.f.group.avgPing, b.f.group.avgPing) || a.first - b.first)
    .map(({ f }) => f.group);
}
