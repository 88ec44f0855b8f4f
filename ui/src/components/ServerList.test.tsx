import { act, type ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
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
