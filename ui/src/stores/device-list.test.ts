import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const OWN = 'own-hwid';
const LIST = '/launcher/hwid_devices';
const DELETE = '/launcher/hwid_devices/delete';
const DELETE_ALL = '/launcher/hwid_devices/delete_all';

const PHONE = {
  hwid: 'p-1',
  deviceModel: 'Pixel 8',
  platform: 'Android 15',
  osVersion: '15',
  createdAt: '2026-11-20T18:05:00Z',
};
const IPHONE = { hwid: 'i-1', deviceModel: 'iPhone', platform: 'iPhone OS' };
const MAC = { hwid: 'm-1', platform: 'MacBook' };
const BARE = { hwid: 'b-1', platform: '' };

// A signed-in device (session token held) over a table of service answers.
async function app(
  routes: Record<string, unknown>,
  config: Parameters<typeof freshApp>[0] = {},
  token: string | null = 'tok',
) {
  const a = await freshApp(config);
  const seen = serveApi(a.d, routes);
  a.device.setState({ deviceId: OWN, deviceName: 'Linux test-host', sessionToken: token });
  const store = (await import('./device-list')).useDevicesStore;
  return { ...a, seen, store };
}

const OWN_ENTRY = {
  hwid: OWN,
  device_name: 'Test',
  platform: 'linux',
  os_version: 'Debian 12',
  is_current: true,
};

describe('devices load', () => {
  it('puts this computer first when the service lacks it, and normalises the others', async () => {
    const a = await app({
      [`GET ${LIST}`]: { body: { ok: true, devices: [PHONE, IPHONE, MAC, BARE] } },
    });
    await a.store.getState().load();
    const s = a.store.getState();
    expect(s.list).toEqual([
      OWN_ENTRY,
      {
        hwid: 'p-1',
        device_name: 'Pixel 8',
        platform: 'android',
        os_version: '15',
        created_at: '2026-11-20T18:05:00Z',
        is_current: false,
      },
      {
        hwid: 'i-1',
        device_name: 'iPhone',
        platform: 'ios',
        os_version: undefined,
        created_at: undefined,
        is_current: false,
      },
      {
        hwid: 'm-1',
        device_name: 'macos',
        platform: 'macos',
        os_version: undefined,
        created_at: undefined,
        is_current: false,
      },
      {
        hwid: 'b-1',
        device_name: 'unknown',
        platform: 'unknown',
        os_version: undefined,
        created_at: undefined,
        is_current: false,
      },
    ]);
    expect(s).toMatchObject({
      loading: false,
      error: null,
      requiresSession: false,
      backendAvailable: true,
    });
    expect(a.seen[0].headers).toMatchObject({ Authorization: 'Bearer tok', 'X-Device-Id': OWN });
  });

  it('marks this computer in place when the service lists it, without adding a second entry', async () => {
    const mine = {
      hwid: OWN,
      deviceModel: 'Desktop',
      platform: 'windows',
      osVersion: '10.0.22631',
    };
    const a = await app({ [`GET ${LIST}`]: { body: { ok: true, devices: [PHONE, mine] } } });
    await a.store.getState().load();
    expect(a.store.getState().list.map((e) => [e.hwid, e.device_name, e.is_current])).toEqual([
      ['p-1', 'Pixel 8', false],
      [OWN, 'Desktop', true],
    ]);
  });

  // Every way of not getting a list leaves this computer alone in it, with no message.
  it.each([
    [
      'no launcher session',
      { [`GET /device/session_token`]: { body: { ok: false } } },
      null,
      { requiresSession: true, backendAvailable: false },
    ],
    [
      'an answer with ok false',
      { [`GET ${LIST}`]: { body: { ok: false, error: 'rate_limited' } } },
      'tok',
      { requiresSession: false, backendAvailable: false },
    ],
    [
      'a server error',
      { [`GET ${LIST}`]: { status: 500, body: { error: 'boom' } } },
      'tok',
      { requiresSession: false, backendAvailable: false },
    ],
    [
      'a transport failure',
      { [`GET ${LIST}`]: 'transport:unreachable' },
      'tok',
      { requiresSession: false, backendAvailable: false },
    ],
    [
      'an empty list',
      { [`GET ${LIST}`]: { body: { ok: true } } },
      'tok',
      { requiresSession: false, backendAvailable: true },
    ],
  ])('%s', async (_name, routes, token, flags) => {
    const a = await app(routes, {}, token);
    a.store.setState({
      requiresSession: !flags.requiresSession,
      backendAvailable: !flags.backendAvailable,
    });
    await a.store.getState().load();
    expect(a.store.getState()).toMatchObject({
      list: [OWN_ENTRY],
      loading: false,
      error: null,
      ...flags,
    });
  });

  it('without a device description the own entry falls back to the device name, then to the fixed texts', async () => {
    const a = await app(
      { [`GET ${LIST}`]: { body: { ok: true, devices: [] } } },
      { errors: { get_device_meta: 'no meta' } },
    );
    await a.store.getState().load();
    expect(a.store.getState().list).toEqual([
      {
        hwid: OWN,
        device_name: 'Linux test-host',
        platform: 'windows',
        os_version: undefined,
        is_current: true,
      },
    ]);
    a.device.setState({ deviceName: null });
    await a.store.getState().load();
    expect(a.store.getState().list[0].device_name).toBe('Это устройство');
  });

  it('does nothing without a device id', async () => {
    const a = await app({});
    a.device.setState({ deviceId: null });
    await a.store.getState().load();
    expect(a.seen).toEqual([]);
    expect(a.store.getState()).toMatchObject({ list: [], loading: false });
  });
});

describe('device removal', () => {
  async function loaded(routes: Record<string, unknown>, token: string | null = 'tok') {
    const a = await app(
      { [`GET ${LIST}`]: { body: { ok: true, devices: [PHONE, MAC] } }, ...routes },
      {},
      token,
    );
    await a.store.getState().load();
    a.seen.length = 0;
    return a;
  }

  it('unbinds one device, marks it while removing and drops it from the list without reloading', async () => {
    const a = await loaded({ [`POST ${DELETE}`]: { body: { ok: true } } });
    const pending = a.store.getState().remove('p-1');
    expect(a.store.getState().removing).toEqual(['p-1']);
    await pending;
    expect(a.seen.map((r) => [r.method, r.path, r.body])).toEqual([
      ['POST', DELETE, { hwid: 'p-1' }],
    ]);
    expect(a.store.getState().list.map((e) => e.hwid)).toEqual([OWN, 'm-1']);
    expect(a.store.getState()).toMatchObject({ removing: [], error: null });
  });

  it('a list asked for before a removal does not bring the removed device back', async () => {
    let answerList: (() => void) | null = null;
    let lists = 0;
    const a = await loaded({
      [`POST ${DELETE}`]: { body: { ok: true } },
      [`GET ${LIST}`]: () =>
        ++lists === 1
          ? { body: { ok: true, devices: [PHONE, MAC] } }
          : new Promise(
              (r) => (answerList = () => r({ body: { ok: true, devices: [PHONE, MAC] } })),
            ),
    });
    // The screen is shown again while the list is up: a reload is asked for, then the removal.
    const reload = a.store.getState().load();
    await vi.waitFor(() => expect(answerList).not.toBeNull());
    await a.store.getState().remove('p-1');
    answerList!();
    await reload;
    expect(a.store.getState().list.map((e) => e.hwid)).toEqual([OWN, 'm-1']);
    expect(a.store.getState().loading).toBe(false);
    // A list asked for after the removal is the service's word again.
    serveApi(a.d, { [`GET ${LIST}`]: { body: { ok: true, devices: [MAC] } } });
    await a.store.getState().load();
    expect(a.store.getState().list.map((e) => e.hwid)).toEqual([OWN, 'm-1']);
  });

  it('two removals at once: each stays busy until its own answer', async () => {
    const answers = new Map<string, () => void>();
    const a = await loaded({
      [`POST ${DELETE}`]: (req: { body: { hwid: string } }) =>
        new Promise((r) => answers.set(req.body.hwid, () => r({ body: { ok: true } }))),
    });
    const phone = a.store.getState().remove('p-1');
    const mac = a.store.getState().remove('m-1');
    await vi.waitFor(() => expect([...answers.keys()].sort()).toEqual(['m-1', 'p-1']));
    expect(a.store.getState().removing).toEqual(['p-1', 'm-1']);
    answers.get('p-1')!();
    await phone;
    expect(a.store.getState().removing).toEqual(['m-1']);
    answers.get('m-1')!();
    await mac;
    expect(a.store.getState()).toMatchObject({ removing: [], error: null });
    expect(a.store.getState().list.map((e) => e.hwid)).toEqual([OWN]);
  });

  it.each([
    ['this computer', OWN],
    ['an entry without an id', ''],
  ])('never removes %s', async (_name, hwid) => {
    const a = await loaded({});
    await a.store.getState().remove(hwid);
    expect(a.seen).toEqual([]);
    expect(a.store.getState().list).toHaveLength(3);
  });

  it.each([
    [
      'a known code',
      { body: { ok: false, error: 'rate_limited' } },
      'Слишком часто. Подождите немного.',
    ],
    [
      'another known code',
      { body: { ok: false, error: 'delete_failed' } },
      'Не удалось удалить устройство.',
    ],
    ['a code outside the table', { body: { ok: false, error: 'hwid_locked' } }, 'hwid_locked'],
    ['no code', { body: { ok: false } }, ''],
    ['a server error', { status: 502, body: { error: 'bad gateway' } }, 'bad gateway'],
    ['a transport failure', 'transport:connection refused', 'connection refused'],
  ])('a failure with %s keeps the entry and shows its text', async (_name, answer, text) => {
    const a = await loaded({ [`POST ${DELETE}`]: answer });
    await a.store.getState().remove('p-1');
    expect(a.store.getState()).toMatchObject({ error: text, removing: [] });
    expect(a.store.getState().list.map((e) => e.hwid)).toContain('p-1');
  });

  it('without a launcher session asks for the Telegram link', async () => {
    const a = await loaded({ [`GET /device/session_token`]: { body: { ok: false } } }, null);
    await a.store.getState().remove('m-1');
    expect(a.store.getState()).toMatchObject({ error: 'Нужна привязка Telegram', removing: [] });
  });
});

describe('remove all', () => {
  it('unbinds every other device and loads the list again', async () => {
    let devices = [PHONE, MAC];
    const a = await app({
      [`GET ${LIST}`]: () => ({ body: { ok: true, devices } }),
      [`POST ${DELETE_ALL}`]: () => {
        devices = [];
        return { body: { ok: true } };
      },
    });
    await a.store.getState().load();
    await a.store.getState().removeAll();
    expect(a.seen.map((r) => `${r.method} ${r.path}`)).toEqual([
      `GET ${LIST}`,
      `POST ${DELETE_ALL}`,
      `GET ${LIST}`,
    ]);
    expect(a.store.getState()).toMatchObject({ list: [OWN_ENTRY], loading: false, error: null });
  });

  it.each([
    ['only this computer is listed', [{ hwid: OWN, deviceModel: 'Desktop' }]],
    ['the others carry no id', [{ hwid: OWN }, { deviceModel: 'Old phone' }, { hwid: '' }]],
  ])('asks nothing when %s', async (_name, devices) => {
    const a = await app({ [`GET ${LIST}`]: { body: { ok: true, devices } } });
    await a.store.getState().load();
    await a.store.getState().removeAll();
    expect(a.seen.map((r) => r.path)).toEqual([LIST]);
  });

  it.each([
    [
      'a failure code',
      { body: { ok: false, error: 'vpn_user_not_found' } },
      'tok',
      'VPN-пользователь не найден.',
    ],
    ['no launcher session', { body: { ok: true } }, null, 'Нужна привязка Telegram'],
  ])('%s is shown and the list stays', async (_name, answer, token, text) => {
    const a = await app({
      [`GET ${LIST}`]: { body: { ok: true, devices: [PHONE] } },
      [`POST ${DELETE_ALL}`]: answer,
      'GET /device/session_token': { body: { ok: false } },
    });
    await a.store.getState().load();
    // The session may be gone by the time the user asks.
    a.device.setState({ sessionToken: token });
    await a.store.getState().removeAll();
    expect(a.store.getState()).toMatchObject({ error: text, loading: false });
    expect(a.store.getState().list.map((e) => e.hwid)).toEqual([OWN, 'p-1']);
  });
});
