import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { digestLog } from '../lib/logs';

afterEach(() => vi.restoreAllMocks());
const quiet = () => vi.spyOn(console, 'info').mockImplementation(() => {});

describe('device store', () => {
  it('first start mints an id and saves secure.json before any service request; the next start reuses it', async () => {
    const a = await freshApp();
    await a.device.getState().hydrate();
    expect(await a.device.getState().ensureDevice()).toEqual({
      deviceId: '00000000-0000-4000-8000-000000000001',
      deviceName: 'Linux test-host',
    });
    expect(a.d.saved['secure.json']).toEqual({ device_id: '00000000-0000-4000-8000-000000000001' });
    expect(a.d.callsOf('plugin:http|fetch')).toEqual([]);

    const b = await freshApp({ stores: { 'secure.json': a.d.saved['secure.json'] } });
    await b.device.getState().hydrate();
    await b.device.getState().ensureDevice();
    expect(b.device.getState().deviceId).toBe('00000000-0000-4000-8000-000000000001');
    expect(b.d.callsOf('generate_device_id')).toEqual([]);
  });

  it('hydrate reads the stored id, the kind, the protected token and the name', async () => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1', session_kind: 'email' } },
      secrets: { session_token: 't1' },
    });
    await a.device.getState().hydrate();
    expect(a.device.getState()).toMatchObject({
      deviceId: 'd1',
      sessionKind: 'email',
      sessionToken: 't1',
      deviceName: 'Linux test-host',
    });
  });

  // Without a Secret Service (no keyring daemon) every protected-storage call fails.
  const NO_KEYRING = {
    'plugin:secret|get':
      'plugin:secret|get: The name org.freedesktop.secrets was not provided by any .service files',
    'plugin:secret|set':
      'plugin:secret|set: The name org.freedesktop.secrets was not provided by any .service files',
  };

  it.each([
    [
      'no protected storage',
      { errors: NO_KEYRING },
      { deviceId: 'd1', sessionKind: 'device', sessionToken: null, deviceName: 'Linux test-host' },
    ],
    [
      'no device name',
      { errors: { get_device_name: 'no name' }, secrets: { session_token: 't1' } },
      { deviceId: 'd1', sessionKind: 'device', sessionToken: 't1', deviceName: null },
    ],
  ])('hydrate with %s keeps every value it could read', async (_name, config, want) => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1', session_kind: 'device' } },
      ...config,
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await a.device
      .getState()
      .hydrate()
      .catch(() => {});
    expect(a.device.getState()).toMatchObject(want);
    await a.device
      .getState()
      .ensureDevice()
      .catch(() => {});
    expect(a.device.getState().deviceId).toBe('d1');
    expect(a.d.callsOf('generate_device_id')).toEqual([]);
  });

  it('without protected storage a first start still gets an id, and the session lives in memory for the run', async () => {
    const a = await freshApp({ errors: NO_KEYRING });
    const seen = serveApi(a.d, {
      'GET /device/session_token': { body: { ok: true, session_token: 'mem-tok' } },
    });
    quiet();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await a.device.getState().hydrate();
    await a.device.getState().ensureDevice();
    expect(a.device.getState().deviceId).toBe('00000000-0000-4000-8000-000000000001');
    expect(a.d.saved['secure.json']).toEqual({ device_id: '00000000-0000-4000-8000-000000000001' });

    expect(await a.device.getState().ensureLauncherSession()).toBe('mem-tok');
    expect(await a.device.getState().ensureLauncherSession()).toBe('mem-tok');
    expect(seen).toHaveLength(1);
    expect(a.device.getState()).toMatchObject({ sessionToken: 'mem-tok', sessionKind: 'device' });
    // secure.json records the session that was stored: none.
    expect(a.d.stores['secure.json']).not.toHaveProperty('session_kind');
    expect(a.d.saved['secure.json']).not.toHaveProperty('session_kind');

    // Said once, quietly: the console and the logs view, no toast.
    const { useLogStore } = await import('./log');
    const { useUiStore } = await import('./ui');
    await vi.waitFor(() => expect(useLogStore.getState().entries).toHaveLength(1));
    expect(digestLog(useLogStore.getState().entries).events.map((e) => e.level)).toEqual(['warn']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(useUiStore.getState().toasts).toEqual([]);
  });

  it('a keyring that refuses to store the session says so once, and the session works for the run', async () => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1' } },
      errors: { 'plugin:secret|set': 'Prompt dismissed' },
    });
    serveApi(a.d, { 'GET /device/session_token': { body: { ok: true, session_token: 'tok' } } });
    quiet();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await a.device.getState().hydrate();
    expect(await a.device.getState().ensureLauncherSession()).toBe('tok');
    expect(await a.device.getState().ensureLauncherSession(true)).toBe('tok');
    expect(a.device.getState()).toMatchObject({ sessionToken: 'tok', sessionKind: 'device' });
    expect(a.d.stores['secure.json']).not.toHaveProperty('session_kind');
    const { useUiStore } = await import('./ui');
    expect(useUiStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Не удалось сохранить вход в защищённом хранилище: Prompt dismissed'],
    ]);
  });

  it('an id that could not be read is never replaced by a new one', async () => {
    const a = await freshApp({ stores: { 'secure.json': { device_id: 'd1' } } });
    a.d.handle('plugin:store|get', () => {
      throw 'secure.json unreadable';
    });
    await expect(a.device.getState().hydrate()).rejects.toBe('secure.json unreadable');
    expect(a.device.getState().deviceName).toBe('Linux test-host');
    expect(await a.device.getState().ensureDevice()).toEqual({
      deviceId: null,
      deviceName: 'Linux test-host',
    });
    expect(a.d.callsOf('generate_device_id')).toEqual([]);
  });

  it('moves a legacy plain token into protected storage once', async () => {
    const a = await freshApp({
      stores: { 'secure.json': { device_id: 'd1', session_token: 'legacy' } },
    });
    await a.device.getState().hydrate();
    expect(a.device.getState().sessionToken).toBe('legacy');
    expect(a.d.secrets).toEqual({ session_token: 'legacy' });
    expect(a.d.saved['secure.json']).toEqual({ device_id: 'd1' });

    // Protected storage already holds one: the file is left alone.
    const b = await freshApp({
      stores: { 'secure.json': { session_token: 'legacy' } },
      secrets: { session_token: 'kept' },
    });
    await b.device.getState().hydrate();
    expect(b.device.getState().sessionToken).toBe('kept');
    expect(b.d.callsOf('plugin:store|delete')).toEqual([]);
  });

  it('ensureLauncherSession: held token, no device, empty token, failure', async () => {
    const a = await freshApp();
    const seen = serveApi(a.d, {
      'GET /device/session_token': { body: { ok: true, session_token: '' } },
    });
    quiet();
    expect(await a.device.getState().ensureLauncherSession()).toBeNull();
    expect(seen).toEqual([]);
    a.device.setState({ deviceId: 'd1', sessionToken: 'held', sessionKind: 'email' });
    expect(await a.device.getState().ensureLauncherSession()).toBe('held');
    expect(seen).toEqual([]);
    expect(await a.device.getState().ensureLauncherSession(true)).toBeNull();
    expect(a.device.getState()).toMatchObject({ sessionToken: 'held', sessionKind: 'email' });
    serveApi(a.d, { 'GET /device/session_token': { status: 500, body: {} } });
    expect(await a.device.getState().ensureLauncherSession(true)).toBeNull();
  });

  it('a failed write during renewal keeps the former fields', async () => {
    const a = await freshApp();
    serveApi(a.d, { 'GET /device/session_token': { body: { ok: true, session_token: 'fresh' } } });
    quiet();
    a.d.handle('plugin:store|set', () => {
      throw 'disk full';
    });
    a.device.setState({ deviceId: 'd1', sessionToken: 'held', sessionKind: 'email' });
    expect(await a.device.getState().ensureLauncherSession(true)).toBeNull();
    expect(a.device.getState()).toMatchObject({ sessionToken: 'held', sessionKind: 'email' });
  });

  it('loginEmail trims and lower-cases the address, keeps the password, stores an e-mail session', async () => {
    const a = await freshApp();
    const seen = serveApi(a.d, {
      'POST /auth/email/login': { body: { ok: true, session_token: 'et' } },
    });
    quiet();
    expect(await a.device.getState().loginEmail('  Ann@Example.COM ', ' p w ')).toBe(true);
    expect(seen[0].body).toEqual({ email: 'ann@example.com', password: ' p w ' });
    expect(a.device.getState()).toMatchObject({ sessionToken: 'et', sessionKind: 'email' });
    expect(a.d.saved['secure.json']).toEqual({ session_kind: 'email' });
    expect(a.d.secrets.session_token).toBe('et');
  });

  it.each([
    [{ body: { ok: false, error: 'Аккаунт заблокирован' } }, 'Аккаунт заблокирован'],
    [{ body: { ok: true } }, 'Неверный email или пароль'],
    [{ status: 429, body: { error: 'slow down' } }, 'slow down'],
  ])('loginEmail failure %#', async (route, message) => {
    const a = await freshApp();
    serveApi(a.d, { 'POST /auth/email/login': route });
    quiet();
    await expect(a.device.getState().loginEmail('a@b', 'x')).rejects.toMatchObject({ message });
    expect(a.device.getState().sessionToken).toBeNull();
  });
});
