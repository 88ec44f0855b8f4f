import { act, type ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp } from '../../test/support/fresh';
import { mount } from '../../test/support/mount';
import { manyServers } from '../../test/support/many-servers.js';

// How often the list's derived forms are built: the country groups, the fastest server and the
// search text of each entry.
const built = vi.hoisted(() => ({ groups: 0, fastest: 0, searchTexts: 0 }));
vi.mock('../lib/servers', async (importOriginal) => {
  const real = await importOriginal<typeof import('../lib/servers')>();
  return {
    ...real,
    groupByCountry: (...a: Parameters<typeof real.groupByCountry>) => {
      built.groups++;
      return real.groupByCountry(...a);
    },
    pickFastest: (...a: Parameters<typeof real.pickFastest>) => {
      built.fastest++;
      return real.pickFastest(...a);
    },
    searchText: (...a: Parameters<typeof real.searchText>) => {
      built.searchTexts++;
      return real.searchText(...a);
    },
  };
});

afterEach(() => vi.restoreAllMocks());

// jsdom lays nothing out: every box gets a view 600 px high, so the lists draw what fits in it.
const ownHeight = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!;
beforeAll(() => Object.defineProperty(Element.prototype, 'clientHeight', { get: () => 600 }));
afterAll(() => Object.defineProperty(Element.prototype, 'clientHeight', ownHeight));

// Types into a React-controlled field.
function type(input: HTMLInputElement, text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the server lists derive their groups once per list', () => {
  it.each([
    [
      'servers page',
      async () => {
        const { ServersPage } = await import('../pages/ServersPage');
        return <ServersPage />;
      },
    ],
    [
      'server picker',
      async () => {
        const { ServerPicker } = await import('./ServerPicker');
        return <ServerPicker onClose={() => {}} />;
      },
    ],
  ] as [string, () => Promise<ReactNode>][])(
    '%s: typing, favourites, pings and the connection leave the groups alone; a new list rebuilds them once',
    async (_name, screen) => {
      const a = await freshApp({ replies: { ping_servers: [], vpn_connect: null } });
      const list = manyServers(60);
      a.servers.setState({ list });
      const view = mount();
      try {
        await view.renderSettled(<MemoryRouter>{await screen()}</MemoryRouter>);
        const root = view.host.ownerDocument;
        const search = root.querySelector<HTMLInputElement>('input[type="search"]')!;
        const groupCodes = () =>
          [...root.querySelectorAll('[data-testid="group"]')].map((g) =>
            g.getAttribute('data-code'),
          );
        expect(groupCodes().length).toBeGreaterThan(0);
        const first = { ...built };
        expect(first.groups).toBeGreaterThan(0);

        type(search, 'Frank');
        expect(groupCodes()).toEqual(['DE']);
        type(search, 'Paris');
        expect(groupCodes()).toEqual(['FR']);
        await act(() => a.servers.getState().toggleFavorite(list[3].id));
        act(() => a.servers.setState({ pinging: true }));
        act(() => a.servers.setState({ pinging: false }));
        act(() => a.vpn.setState({ phase: 'connecting', currentServer: list[5] }));
        act(() => a.vpn.setState({ phase: 'connected' }));
        type(search, '');
        expect(groupCodes().length).toBeGreaterThan(1);
        // The search index was built with the first keystroke, once.
        expect(built).toEqual({ ...first, searchTexts: first.searchTexts + list.length });

        // Fresh pings make a new list: its groups are built once more, and once only.
        act(() => a.servers.setState({ list: list.map((e) => ({ ...e, pingMs: 1 })) }));
        type(search, 'a');
        type(search, '');
        expect(built.groups).toBe(first.groups + 1);
        expect(built.fastest).toBe(first.fastest + 1);
        expect(built.searchTexts).toBe(first.searchTexts + 2 * list.length);
      } finally {
        view.unmount();
      }
    },
  );
});

// The servers page over `list`, mounted for `body`.
async function onServersPage(
  list: ReturnType<typeof manyServers>,
  body: (root: Document) => Promise<void> | void,
) {
  const a = await freshApp({ replies: { ping_servers: [], vpn_connect: null } });
  a.servers.setState({ list });
  const { ServersPage } = await import('../pages/ServersPage');
  const view = mount();
  try {
    await view.renderSettled(
      <MemoryRouter>
        <ServersPage />
      </MemoryRouter>,
    );
    await body(view.host.ownerDocument);
  } finally {
    view.unmount();
  }
}

const groupAt = (root: Document, i: number) =>
  root.querySelectorAll<HTMLElement>('[data-testid="group"]')[i];
const rowsOf = (group: Element) =>
  [...group.querySelectorAll<HTMLElement>('[data-testid="server-row"]')].map((r) =>
    Number(r.dataset.index),
  );
const openGroup = (group: Element) =>
  act(() => group.querySelector<HTMLButtonElement>('button[aria-expanded]')!.click());
const scrollBy = (el: HTMLElement, top: number) =>
  act(() => {
    el.scrollTop = top;
    el.dispatchEvent(new Event('scroll'));
  });
const range = (from: number, to: number) => [...Array(to - from + 1).keys()].map((i) => from + i);

// What asks the page for a size or a place, and so makes the browser lay it out there and then.
const LAYOUT_READS: [object, string, 'get' | 'call'][] = [
  [HTMLElement.prototype, 'offsetHeight', 'get'],
  [HTMLElement.prototype, 'offsetWidth', 'get'],
  [HTMLElement.prototype, 'offsetTop', 'get'],
  [Element.prototype, 'clientHeight', 'get'],
  [Element.prototype, 'clientWidth', 'get'],
  [Element.prototype, 'scrollHeight', 'get'],
  [Element.prototype, 'scrollTop', 'get'],
  [Element.prototype, 'getBoundingClientRect', 'call'],
  [Element.prototype, 'scrollTo', 'call'],
];

function layoutReadsDuring(run: () => void): string[] {
  const reads: string[] = [];
  const undo: (() => void)[] = [];
  for (const [proto, name, kind] of LAYOUT_READS) {
    // (jsdom has no scrollTo on elements: the lists call it where there is one.)
    const had = Object.getOwnPropertyDescriptor(proto, name);
    const own = had ?? { value: () => {}, configurable: true, writable: true };
    const counted =
      kind === 'get'
        ? {
            ...own,
            get(this: Element) {
              reads.push(name);
              return own.get!.call(this);
            },
          }
        : {
            ...own,
            value(this: Element, ...args: unknown[]) {
              reads.push(name);
              return (own.value as (...a: unknown[]) => unknown).apply(this, args);
            },
          };
    Object.defineProperty(proto, name, counted);
    undo.push(() =>
      had
        ? Object.defineProperty(proto, name, had)
        : delete (proto as Record<string, unknown>)[name],
    );
  }
  try {
    run();
  } finally {
    undo.forEach((u) => u());
  }
  return reads;
}

describe('the servers page asks the page for no layout while it draws a keystroke or an opening', () => {
  it('typing with groups open, and opening one more, read no size or place', async () => {
    await onServersPage(manyServers(120), (root) => {
      for (const i of [0, 1, 2]) openGroup(groupAt(root, i));
      const search = root.querySelector<HTMLInputElement>('input[type="search"]')!;
      for (const text of ['Fra', 'Frank', '', 'Amst', 'a', '']) {
        expect(
          layoutReadsDuring(() => type(search, text)),
          `typing "${text}"`,
        ).toEqual([]);
      }
      const closed = root.querySelector<HTMLElement>('button[aria-expanded="false"]')!;
      expect(layoutReadsDuring(() => act(() => closed.click()))).toEqual([]);
      expect(rowsOf(closed.closest('[data-testid="group"]')!).length).toBeGreaterThan(0);
    });
  });
});

// A resize observer that reports the sizes a test gives it.
class ReportedSizes {
  static all = new Set<ReportedSizes>();
  private watched = new Set<Element>();
  constructor(private report: ResizeObserverCallback) {
    ReportedSizes.all.add(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
    ReportedSizes.all.delete(this);
  }
  static resize(el: Element, height: number) {
    const size = [{ blockSize: height, inlineSize: 0 }];
    const entry = {
      target: el,
      contentRect: { height, width: 0 },
      borderBoxSize: size,
      contentBoxSize: size,
    } as unknown as ResizeObserverEntry;
    for (const o of [...ReportedSizes.all])
      if (o.watched.has(el)) o.report([entry], o as unknown as ResizeObserver);
  }
}

// Each box is 600 px high in jsdom (see above): an opened group of 50 servers has a box of
// 538 px (rows 0 to 14 in it) under its 62 px header, at the top of the list.
// Opens the group and reports its box open in full, its header 62 px above it.
function openInFull(group: HTMLElement) {
  openGroup(group);
  act(() => {
    ReportedSizes.resize(group.querySelector('[aria-hidden="false"]')!, 538);
    ReportedSizes.resize(group.parentElement!, 600);
  });
}

describe('an opened group draws the rows of its box that the page shows', () => {
  beforeEach(() => vi.stubGlobal('ResizeObserver', ReportedSizes));
  afterEach(() => vi.unstubAllGlobals());

  it('rows scrolled out of the page are left out and drawn again when they come back', async () => {
    await onServersPage(manyServers(600), (root) => {
      const first = groupAt(root, 0);
      openInFull(first);
      // Its rows in view, and three more for its own scrolling.
      expect(rowsOf(first)).toEqual(range(0, 18));

      const page = root.querySelector<HTMLElement>('.overflow-y-auto')!;
      // 432 px down, the page shows the box from 370 px on: rows 10 to 14, with three rows to
      // spare above them; the first ones are left out.
      scrollBy(page, 432);
      expect(rowsOf(first)).toEqual(range(7, 18));
      // The box's own scrolling brings in the rows below.
      scrollBy(first.querySelector<HTMLElement>('[aria-hidden="false"]')!, 360);
      expect(rowsOf(first)).toEqual(range(17, 28));
      scrollBy(page, 0);
      expect(rowsOf(first)).toEqual(range(7, 28));
    });
  });

  it('an opening one draws its first row with the click, then as far as its box has grown', async () => {
    await onServersPage(manyServers(600), (root) => {
      const first = groupAt(root, 0);
      const code = first.dataset.code;
      openGroup(first);
      expect(rowsOf(first)).toEqual([0]);
      const box = first.querySelector('[aria-hidden="false"]')!;
      act(() => ReportedSizes.resize(box, 100));
      expect(rowsOf(first)).toEqual(range(0, 6));
      act(() => ReportedSizes.resize(box, 538));
      expect(rowsOf(first)).toEqual(range(0, 18));

      // Gone with a search and back, the group is drawn open: the rows of its box at once.
      const search = root.querySelector<HTMLInputElement>('input[type="search"]')!;
      type(search, 'nowhere');
      expect(groupAt(root, 0)).toBeUndefined();
      type(search, '');
      expect(groupAt(root, 0).dataset.code).toBe(code);
      expect(rowsOf(groupAt(root, 0))).toEqual(range(0, 18));
    });
  });
});
