import { afterEach, describe, expect, it, vi } from 'vitest';
import { API, freshApp, serveApi } from '../../test/support/fresh';
import { absoluteApiUrl, isNewerVersion } from '../lib/update';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('version comparison', () => {
  it.each([
    ['0.3.10', '0.3.2', true],
    ['0.4', '0.3.2', true],
    ['1.0.0-beta', '0.3.2', true],
    ['0.3.2', '0.3.2', false],
    ['0.3.2.0', '0.3.2', false],
    ['v0.3.2', '0.3.2', false],
    ['0.3.1', '0.3.2', false],
    ['0.2.99', '0.3.2', false],
    ['0.3.2.1', '0.3.2', true],
    ['1.0.0-beta', '1.0.0', false],
    ['', '0.0.0', false],
    ['0.3', '0.3.0.1', false],
  ])('%s against %s: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe('installer address', () => {
  it.each([
    ['/downloads/setup.exe', `${API}/downloads/setup.exe`],
    ['downloads/setup.exe', `${API}/downloads/setup.exe`],
    ['HTTPS://cdn.example/setup.exe', 'HTTPS://cdn.example/setup.exe'],
    ['http://cdn.example/setup.exe', 'http://cdn.example/setup.exe'],
    ['httpsfiles/setup.exe', `${API}/httpsfiles/setup.exe`],
  ])('%s → %s', (address, want) => {
    expect(absoluteApiUrl(address)).toBe(want);
  });
});

const OFFER = { ok: true, version: '0.3.3', changelog: 'Быстрее.', win_url: '/dl/setup.exe' };

async function app(version: unknown = { body: OFFER }) {
  const a = await freshApp({ replies: { download_and_install_update: null } });
  const seen = serveApi(a.d, { 'GET /launcher/version': version });
  const update = (await import('./update')).useUpdateStore;
  const ui = (await import('./ui')).useUiStore;
  return { ...a, seen, update, ui };
}

describe('version check', () => {
  it('offers a newer version and sends no session', async () => {
    const a = await app({ body: { ...OFFER, mandatory: true } });
    a.update.setState({ dismissed: true });
    await a.update.getState().check();
    expect(a.update.getState()).toMatchObject({
      status: 'available',
      version: '0.3.3',
      changelog: 'Быстрее.',
      url: `${API}/dl/setup.exe`,
      mandatory: true,
      dismissed: false,
    });
    expect(a.seen).toHaveLength(1);
    expect(a.seen[0].headers.Authorization).toBeUndefined();
    expect(a.seen[0].headers['X-Device-Id']).toBeUndefined();
  });

  it('reads an absent change note as null and an absent mandatory flag as false', async () => {
    const a = await app({
      body: { ok: true, version: '1.0.0', win_url: 'https://cdn.example/s.exe' },
    });
    await a.update.getState().check();
    expect(a.update.getState()).toMatchObject({
      status: 'available',
      changelog: null,
      mandatory: false,
      url: 'https://cdn.example/s.exe',
    });
  });

  it.each([
    [true, true],
    ['true', true],
    [' TRUE ', true],
    [1, true],
    ['1', true],
    [false, false],
    ['false', false],
    ['0', false],
    [0, false],
    ['', false],
    ['no', false],
    [null, false],
    [{}, false],
  ])('a mandatory flag of %j reads as %s', async (mandatory, want) => {
    const a = await app({ body: { ...OFFER, mandatory } });
    await a.update.getState().check();
    expect(a.update.getState()).toMatchObject({ status: 'available', mandatory: want });
  });

  it.each([
    ['the same version', { body: { ...OFFER, version: '0.3.2' } }],
    ['an older version', { body: { ...OFFER, version: '0.3.1' } }],
    ['no installer address', { body: { ...OFFER, win_url: undefined } }],
    ['ok false', { body: { ...OFFER, ok: false } }],
    ['no version', { body: { ...OFFER, version: undefined } }],
    ['a server error', { status: 500, body: { error: 'boom' } }],
    ['a transport failure', 'transport:connection refused'],
    ['an empty answer', { raw: '' }],
  ])('%s leaves the state as it was, an earlier offer included', async (_name, answer) => {
    const a = await app(answer);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const earlier = {
      status: 'available' as const,
      version: '0.3.5',
      url: 'https://cdn.example/old.exe',
      dismissed: true,
    };
    a.update.setState(earlier);
    await expect(a.update.getState().check()).resolves.toBeUndefined();
    expect(a.update.getState()).toMatchObject(earlier);
    expect(a.ui.getState().toasts).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
  });

  it('asks nothing while downloading, and an answer arriving after an install began changes nothing', async () => {
    const a = await app();
    a.update.setState({ status: 'downloading', url: 'https://cdn.example/s.exe' });
    await a.update.getState().check();
    expect(a.seen).toHaveLength(0);

    a.update.setState({ status: 'idle', url: null });
    let answer!: () => void;
    a.d.handle(
      'plugin:http|fetch',
      () =>
        new Promise(
          (r) =>
            (answer = () =>
              r({ status: 200, statusText: '', headers: [], body: JSON.stringify(OFFER) })),
        ),
    );
    const pending = a.update.getState().check();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    a.update.setState({
      status: 'downloading',
      url: 'https://cdn.example/first.exe',
      version: '0.3.9',
    });
    answer();
    await pending;
    expect(a.update.getState()).toMatchObject({
      status: 'downloading',
      url: 'https://cdn.example/first.exe',
      version: '0.3.9',
    });
  });
});

describe('installation', () => {
  it('downloads from the offered address and follows the progress events', async () => {
    const a = await app();
    await a.update.getState().check();
    a.d.handle('download_and_install_update', () => new Promise(() => {})); // the program ends instead
    void a.update.getState().install();
    await vi.waitFor(() => expect(a.d.callsOf('download_and_install_update')).toHaveLength(1));
    expect(a.d.callsOf('download_and_install_update')[0].args).toEqual({
      url: `${API}/dl/setup.exe`,
    });
    expect(a.update.getState()).toMatchObject({ status: 'downloading', progress: 0, error: null });
    a.d.emit('update://progress', -1);
    expect(a.update.getState().progress).toBe(-1);
    a.d.emit('update://progress', 57);
    expect(a.update.getState().progress).toBe(57);
    // A second install while downloading does nothing.
    await a.update.getState().install();
    expect(a.d.callsOf('download_and_install_update')).toHaveLength(1);
  });

  it('a failure becomes the error state with its text, a toast and a console line; a retry listens once', async () => {
    const a = await app();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await a.update.getState().check();
    a.d.handle('download_and_install_update', () => {
      throw 'Не удалось скачать обновление: timeout';
    });
    await a.update.getState().install();
    expect(a.update.getState()).toMatchObject({
      status: 'error',
      error: 'Не удалось скачать обновление: timeout',
    });
    expect(a.ui.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Обновление: Не удалось скачать обновление: timeout'],
    ]);
    expect(errors).toHaveBeenCalledWith(
      '[update] install failed:',
      'Не удалось скачать обновление: timeout',
    );

    a.update.getState().dismiss();
    expect(a.update.getState().dismissed).toBe(true);
    a.update.getState().reopen();
    expect(a.update.getState().dismissed).toBe(false);

    a.update.setState({ progress: 33 });
    await a.update.getState().install();
    expect(a.d.callsOf('download_and_install_update')).toHaveLength(2);
    expect(a.update.getState().progress).toBe(0);
    expect(a.d.listenerCount('update://progress')).toBe(1);
  });

  it('without an address nothing is called', async () => {
    const a = await app();
    await a.update.getState().install();
    expect(a.update.getState().status).toBe('idle');
    expect(a.d.callsOf('download_and_install_update')).toHaveLength(0);
    expect(a.d.listenerCount('update://progress')).toBe(0);
  });

  it('a mandatory update cannot be put off; a later check after "Позже" offers again', async () => {
    const a = await app({ body: { ...OFFER, mandatory: true } });
    await a.update.getState().check();
    a.update.getState().dismiss();
    expect(a.update.getState().dismissed).toBe(false);

    a.update.setState({ mandatory: false });
    a.update.getState().dismiss();
    expect(a.update.getState().dismissed).toBe(true);
    await a.update.getState().check();
    expect(a.update.getState().dismissed).toBe(false);
  });
});
