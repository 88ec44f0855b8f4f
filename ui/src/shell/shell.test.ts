import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../../test/support/bridge-double.js';
import { invoke, listen, keyValueFile, httpFetch, readSecret, writeSecret } from './index';
import {
  closeWindow,
  dragRegionMouseDown,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  toggleMaximizeWindow,
} from './window';

let d: BridgeDouble;
beforeEach(() => {
  d = installBridgeDouble(window);
});
afterEach(() => {
  delete window.__VELMORIAN__;
});

describe('bridge', () => {
  it('resolves with the reply and rejects with the host text', async () => {
    d.handle('echo', (a) => a);
    expect(await invoke('echo', { x: 1 })).toEqual({ x: 1 });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects when the host bridge is absent', async () => {
    delete window.__VELMORIAN__;
    await expect(invoke('vpn_status')).rejects.toBe('the desktop bridge is not available');
  });

  it('listen hands payloads over and its result ends the subscription', async () => {
    const got: unknown[] = [];
    const off = await listen('vpn://log', (p) => got.push(p));
    d.emit('vpn://log', 'line 1');
    off();
    d.emit('vpn://log', 'line 2');
    expect(got).toEqual(['line 1']);
  });

  it('accepts a host whose listen resolves asynchronously', async () => {
    const offs: string[] = [];
    window.__VELMORIAN__ = {
      invoke: async () => null,
      listen: async (e) => () => void offs.push(e),
    };
    const off = await listen('a://b', () => {});
    off();
    expect(offs).toEqual(['a://b']);
  });
});

describe('window operations', () => {
  it('names the window facility operations for window main', async () => {
    await minimizeWindow();
    await toggleMaximizeWindow();
    expect(await isWindowMaximized()).toBe(true);
    await closeWindow();
    expect(d.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }],
      ['plugin:window|is_maximized', { label: 'main' }],
      ['plugin:window|close', { label: 'main' }],
    ]);
  });

  it('drag regions start dragging only for a primary press outside controls', async () => {
    const region = document.createElement('div');
    const button = document.createElement('button');
    const icon = document.createElement('span');
    button.append(icon);
    region.append(button);
    dragRegionMouseDown({ button: 0, target: region });
    dragRegionMouseDown({ button: 2, target: region });
    dragRegionMouseDown({ button: 0, target: icon });
    await new Promise((r) => setTimeout(r, 5));
    expect(d.callsOf('plugin:window|start_dragging')).toHaveLength(1);
  });

  it('resize notification follows the host report and the viewport, and ends', async () => {
    const fn = vi.fn();
    const off = onWindowResized(fn);
    await new Promise((r) => setTimeout(r, 0));
    window.dispatchEvent(new Event('resize'));
    d.emit('window://resized', { width: 900, height: 620, maximized: false });
    off();
    window.dispatchEvent(new Event('resize'));
    d.emit('window://resized', { width: 1120, height: 720, maximized: false });
    expect(fn).toHaveBeenCalledTimes(2);
    expect(d.listenerCount('window://resized')).toBe(0);
  });
});

describe('store files', () => {
  it('loads a file once, tells absent from null, and saves', async () => {
    d = installBridgeDouble(window, { stores: { 'settings.json': { a: null } } });
    const f = keyValueFile('settings.json');
    expect(await f.get('a')).toBeNull();
    expect(await f.get('b')).toBeUndefined();
    await f.set('b', { n: 1 });
    await f.delete('a');
    await f.save();
    expect(d.saved['settings.json']).toEqual({ b: { n: 1 } });
    expect(d.callsOf('plugin:store|load')).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'settings.json', options: { autoSave: 200 } } },
    ]);
  });

  it('retries the open after a failed load', async () => {
    let fail = true;
    d.handle('plugin:store|load', () => {
      if (fail) throw 'store unavailable';
      return 7;
    });
    d.handle('plugin:store|get', (a) => [a.rid, true]);
    const f = keyValueFile('secure.json');
    await expect(f.get('x')).rejects.toBe('store unavailable');
    fail = false;
    expect(await f.get('x')).toBe(7);
    expect(await f.get('y')).toBe(7);
    expect(d.callsOf('plugin:store|load')).toHaveLength(2);
  });
});

describe('store file read ahead', () => {
  const getsOf = () => d.callsOf('plugin:store|get').map((c) => c.args.key);

  it('answers from one whole-file read until a change or its end', async () => {
    d = installBridgeDouble(window, { stores: { 'settings.json': { a: 1, n: null } } });
    const f = keyValueFile('settings.json');
    f.readAhead();
    expect([await f.get('a'), await f.get('n'), await f.get('absent')]).toEqual([
      1,
      null,
      undefined,
    ]);
    // Not open yet: the whole file comes with the open, in one call.
    expect(d.callsOf('plugin:store|load')).toEqual([
      {
        cmd: 'plugin:store|load',
        args: { path: 'settings.json', options: { autoSave: 200 }, entries: true },
      },
    ]);
    expect(d.callsOf('plugin:store|entries')).toHaveLength(0);
    expect(getsOf()).toEqual([]);
    // A change goes to the host and the copy is no longer trusted.
    await f.set('a', 2);
    expect(await f.get('a')).toBe(2);
    expect(getsOf()).toEqual(['a']);
    f.readAhead();
    await f.delete('n');
    expect(await f.get('n')).toBeUndefined();
    f.readAhead();
    f.endReadAhead();
    expect(await f.get('a')).toBe(2);
    expect(getsOf()).toEqual(['a', 'n', 'a']);
    // Open already: the later whole-file reads ask for the entries alone.
    expect(d.callsOf('plugin:store|entries')).toHaveLength(2);
    expect(d.callsOf('plugin:store|load')).toHaveLength(1);
  });

  it('reads the keys kept apart on their own without holding up the rest', async () => {
    d = installBridgeDouble(window, {
      stores: { 'settings.json': { a: 1, big: [1, 2], small: 'x' } },
      holds: ['plugin:store|get'],
    });
    const f = keyValueFile('settings.json');
    f.readAhead(['big']);
    // The copy answers while the large value's own read is still under way.
    expect([await f.get('a'), await f.get('small')]).toEqual([1, 'x']);
    expect(d.callsOf('plugin:store|load').map((c) => c.args)).toEqual([
      { path: 'settings.json', options: { autoSave: 200 }, entries: true, except: ['big'] },
    ]);
    const big = f.get('big');
    d.release('plugin:store|get');
    expect(await big).toEqual([1, 2]);
    // Asked once, ahead, and not again by the later get.
    expect(getsOf()).toEqual(['big']);
  });

  // Not open yet, the whole file would come with the open (which then fails as a whole and is
  // tried again by the first read); open already, with a call of its own.
  it.each([
    ['with the open', false],
    ['of a file open already', true],
  ])('reads key by key when the whole file cannot be had %s', async (_, openFirst) => {
    d = installBridgeDouble(window, { stores: { 'settings.json': { a: 1 } } });
    d.handle('plugin:store|entries', () => {
      throw 'entries unavailable';
    });
    const f = keyValueFile('settings.json');
    if (openFirst) await f.save();
    f.readAhead();
    expect(await f.get('a')).toBe(1);
    expect(await f.get('b')).toBeUndefined();
    expect(getsOf()).toEqual(['a', 'b']);
    expect(d.callsOf('plugin:store|load').map((c) => c.args.entries)).toEqual(
      openFirst ? [undefined] : [true, undefined],
    );
  });
});

describe('http and protected storage', () => {
  it('sends the request as one record', async () => {
    d.handle('plugin:http|fetch', (a) => ({
      status: 201,
      statusText: 'Created',
      headers: [],
      body: JSON.stringify(a),
    }));
    const r = await httpFetch({
      method: 'POST',
      url: 'https://h:8443/p',
      headers: { Accept: 'application/json' },
      body: '{}',
    });
    expect(r.status).toBe(201);
    expect(JSON.parse(r.body)).toEqual({
      method: 'POST',
      url: 'https://h:8443/p',
      headers: [['Accept', 'application/json']],
      body: '{}',
    });
  });

  it('reads back a written secret and null when none', async () => {
    expect(await readSecret('session_token')).toBeNull();
    await writeSecret('session_token', 't1');
    expect(await readSecret('session_token')).toBe('t1');
  });
});
