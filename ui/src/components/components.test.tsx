import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type Mounted } from '../../test/support/mount';
import { translate } from '../lib/translate';
import { ConnectOrb } from './ConnectOrb';
import { ErrorBoundary } from './ErrorBoundary';
import { ToastStack } from './ToastStack';
import { useUiStore } from '../stores/ui';
import {
  avatarLetter,
  isNavActive,
  nameLine,
  planLine,
  statusText,
  versionLine,
} from '../lib/frame-texts';

const ru = translate('ru');
const en = translate('en');

describe('window frame texts', () => {
  it.each([
    ['connecting', null, 'Подключение…', 'Connecting…'],
    ['connected', null, 'Защищено', 'Protected'],
    ['connected', { country: 'de', city: 'Берлин' }, 'Германия — Берлин', 'Германия — Берлин'],
    ['connected', { country: 'NL', city: '' }, 'Нидерланды', 'Нидерланды'],
    ['connected', { country: null, city: null }, 'Другое', 'Другое'],
    ['connected', { country: 'QQ' }, 'QQ', 'QQ'],
    ['disconnected', { country: 'DE' }, 'Не защищены', 'Not protected'],
    ['error', null, 'Не защищены', 'Not protected'],
  ] as const)('%s with %j', (phase, server, ruText, enText) => {
    expect(statusText(phase, server, ru)).toBe(ruText);
    expect(statusText(phase, server, en)).toBe(enText);
  });

  it.each([
    ['error', 2, 'Переподключение… попытка 2', 'Reconnecting… attempt 2'],
    ['connecting', 3, 'Переподключение… попытка 3', 'Reconnecting… attempt 3'],
    ['connected', 3, 'Защищено', 'Protected'],
  ] as const)('%s while recovering from a drop (attempt %i)', (phase, attempt, ruText, enText) => {
    expect([statusText(phase, null, ru, attempt), statusText(phase, null, en, attempt)]).toEqual([
      ruText,
      enText,
    ]);
  });

  it('version line names the platform the program runs on', () => {
    expect(
      ['linux', 'windows', 'Linux', 'macos', 'freebsd', '', null].map((p) =>
        versionLine('0.3.2', p),
      ),
    ).toEqual([
      '0.3.2 · Linux',
      '0.3.2 · Windows',
      '0.3.2 · Linux',
      '0.3.2 · macOS',
      '0.3.2 · Freebsd',
      '0.3.2',
      '0.3.2',
    ]);
  });

  it('account card values', () => {
    expect(avatarLetter({ username: 'neo', email: 'a@b' }, 'zed@x')).toBe('N');
    expect(nameLine({ username: 'neo' })).toBe('@neo');
    expect(avatarLetter({ full_name: '  ирина ' }, null)).toBe('И');
    expect(nameLine({ full_name: 'Ирина', username: 'neo' })).toBe('Ирина');
    expect(avatarLetter(undefined, ' mail@x ')).toBe('M');
    expect(avatarLetter(undefined, null)).toBe('V');
    expect(nameLine(undefined)).toBe('Velmorian');
    expect(planLine(null, ru)).toBe('Без подписки');
    expect(planLine({ active: false, plan: 'P', expire_at: null, source: 's' }, en)).toBe(
      'No subscription',
    );
    expect(planLine({ active: true, plan: 'Pro', expire_at: null, source: 's' }, ru)).toBe('Pro');
    expect(planLine({ active: true, plan: null, expire_at: null, source: 's' }, ru)).toBe(
      'Премиум',
    );
    expect(planLine({ active: true, plan: null, expire_at: null, source: 's' }, en)).toBe(
      'Premium',
    );
  });

  it.each([
    ['/', '/', true],
    ['/servers', '/', false],
    ['/servers', '/servers', true],
    ['/servers/de', '/servers', true],
    ['/serversX', '/servers', false],
  ])('path %s, item %s → %s', (path, item, want) => expect(isNavActive(path, item)).toBe(want));
});

describe('ErrorBoundary', () => {
  let view: Mounted;
  beforeEach(() => {
    view = mount();
  });
  afterEach(() => {
    view.unmount();
    vi.restoreAllMocks();
  });

  it('logs, shows the failure and renders the children again on "Продолжить"', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Screen() {
      if (broken) throw new Error('render exploded');
      return <p>screen ok</p>;
    }
    view.render(
      <ErrorBoundary>
        <Screen />
      </ErrorBoundary>,
    );
    const { host } = view;
    expect(host.querySelector('h1')?.textContent).toBe('Что-то пошло не так');
    expect(host.textContent).toContain('render exploded');
    expect(
      error.mock.calls.some(
        (c) => c[0] === '[ErrorBoundary]' && (c[1] as Error).message === 'render exploded',
      ),
    ).toBe(true);
    broken = false;
    act(() =>
      host.querySelector('button')!.dispatchEvent(new MouseEvent('click', { bubbles: true })),
    );
    expect(host.textContent).toBe('screen ok');
  });
});

describe('ToastStack', () => {
  it('shows each toast with its kind and icon, newest last, and removes it when it leaves the store', async () => {
    const view = mount();
    const { host } = view;
    useUiStore.setState({ toasts: [] });
    view.render(<ToastStack />);
    act(() => {
      useUiStore.getState().pushToast('info', 'Сохранено');
      useUiStore.getState().pushToast('error', 'Нет сети');
    });
    const toasts = () => [...host.querySelectorAll('[role="status"]')];
    expect(toasts().map((t) => [t.getAttribute('data-kind'), t.textContent])).toEqual([
      ['info', 'Сохранено'],
      ['error', 'Нет сети'],
    ]);
    expect(toasts().every((t) => t.querySelector('svg'))).toBe(true);
    act(() => useUiStore.setState({ toasts: useUiStore.getState().toasts.slice(1) }));
    await act(() => new Promise((r) => setTimeout(r, 400)));
    expect(toasts().map((t) => t.textContent)).toEqual(['Нет сети']);
    view.unmount();
  });
});

describe('ConnectOrb', () => {
  it('follows the activity in steps, not every wobble of the speed, and always reaches the ends', () => {
    const view = mount();
    // The main glow's brightness carries the activity the orb shows.
    const glow = () => view.host.querySelector<HTMLElement>('button > span')!.style.filter;
    const show = (activity: number) =>
      view.render(<ConnectOrb phase="connected" onClick={() => {}} activity={activity} />);
    const shown = (a: number) => `brightness(${1 + 0.85 * a})`;
    show(0.4);
    expect(glow()).toBe(shown(0.4));
    for (const [activity, want] of [
      [0.41, 0.4],
      [0.39, 0.4],
      [0.6, 0.6],
      [0.99, 0.99],
      [1, 1],
      [0.01, 0.01],
      [0, 0],
    ]) {
      show(activity);
      expect(glow(), `activity ${activity}`).toBe(shown(want));
    }
    view.unmount();
  });
});
