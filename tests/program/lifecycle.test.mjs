// Close-to-hide, the tray (through a StatusNotifierWatcher on the test's bus) and a second launch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Program, waitFor } from './harness.mjs';

const run = promisify(execFile);

let program;
let item;
before(async () => {
  program = await Program.start({ watcher: true });
  item = await program.trayItem();
});
after(async () => { await program?.stop(); });

const property = async (name) =>
  (await program.gdbus('--dest', item.name, '--object-path', item.path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name)).stdout;

test('the tray icon shows the disconnected state', async () => {
  assert.match(await property('ToolTip'), /'Velmorian — отключено'/);
  // A 32 px pixmap and a 64 px one for a panel drawn at twice the scale, each ARGB in network
  // order: a grey disc, transparent corners, opaque centre.
  const pixmaps = [...(await property('IconPixmap')).matchAll(/\((\d+), (\d+), \[([^\]]*)\]\)/g)]
    .map((m) => ({ size: [Number(m[1]), Number(m[2])], bytes: [...m[3].matchAll(/0x([0-9a-f]{2})/g)].map((b) => parseInt(b[1], 16)) }));
  assert.deepEqual(pixmaps.map((p) => p.size), [[32, 32], [64, 64]]);
  for (const { size: [side], bytes } of pixmaps) {
    assert.equal(bytes.length, side * side * 4);
    const pixel = (x, y) => bytes.slice((y * side + x) * 4, (y * side + x) * 4 + 4);
    assert.deepEqual(pixel(side / 2, side / 2), [255, 150, 150, 160]);
    assert.equal(pixel(0, 0)[0], 0);
  }
  const layout = (await program.gdbus('--dest', item.name, '--object-path', '/MenuBar', '--method',
    'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '[]')).stdout;
  const labels = [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
  assert.deepEqual(labels, ['Открыть', 'Подключить', 'Выход']);
});

test('closing the window hides it and the tray brings it back', async () => {
  assert.equal(await program.visible(), true);
  const closed = await program.invoke('plugin:window|close', {});
  assert.equal(closed.ok, true);
  await waitFor('the window to hide', async () => (await program.visible()) === false);
  // The process is still there and still answers.
  assert.equal((await program.invoke('vpn_status', {})).ok, true);
  // The page knows it is out of sight: its polls and clocks wait on this.
  const visibility = () => program.exec('return document.visibilityState');
  await waitFor('the page to be hidden', async () => (await visibility()) === 'hidden');
  await program.gdbus('--dest', item.name, '--object-path', item.path, '--method',
    'org.kde.StatusNotifierItem.Activate', '0', '0');
  await waitFor('the window to show', async () => (await program.visible()) === true);
  await waitFor('the page to be visible', async () => (await visibility()) === 'visible');
});

test('the tray menu asks the page to connect', async () => {
  // The listener is in place once this script has answered, before the menu is clicked.
  await program.exec(
    `window.__trayToggles = [];
     window.__VELMORIAN__.listen('tray://toggle-connect', (m) => window.__trayToggles.push(m));`);
  // Item 2 is "connect" (items are numbered from 1 in the menu's order).
  await program.gdbus('--dest', item.name, '--object-path', '/MenuBar', '--method',
    'com.canonical.dbusmenu.Event', '2', 'clicked', '<0>', '0');
  const seen = await waitFor('the page to hear the tray', () => program.exec('return window.__trayToggles.length && window.__trayToggles'));
  assert.deepEqual(seen, [{ event: 'tray://toggle-connect', payload: null }]);
});

test('a second launch ends with 0 and brings the hidden window back', async () => {
  assert.equal((await program.invoke('plugin:window|close', {})).ok, true);
  await waitFor('the window to hide', async () => (await program.visible()) === false);
  assert.equal(await program.launchAgain(['--minimized']), 0);
  await waitFor('the window to show', async () => (await program.visible()) === true);
});

test('a second launch hands its startup id to the window it brings back', async () => {
  assert.equal((await program.invoke('plugin:window|close', {})).ok, true);
  await waitFor('the window to hide', async () => (await program.visible()) === false);
  // As a launcher sets it: the id ends with the time of the click that started the launch.
  const id = `velmorian-test-${process.pid}_TIME4242`;
  assert.equal(await program.launchAgain([], { DESKTOP_STARTUP_ID: id }), 0);
  await waitFor('the window to show', async () => (await program.visible()) === true);
  const { id: xid } = await program.xwindow();
  const { stdout } = await run('xprop', ['-id', xid, '_NET_STARTUP_ID']);
  assert.equal(stdout.trim(), `_NET_STARTUP_ID(UTF8_STRING) = "${id}"`);
});
