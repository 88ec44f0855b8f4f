// The tray when the panel starts after the program (the usual race at logon) and restarts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program } from './harness.mjs';

let program;
before(async () => { program = await Program.start({ args: ['--minimized'] }); });
after(async () => { await program?.stop(); });

const tooltip = async (item) =>
  (await program.gdbus('--dest', item.name, '--object-path', item.path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip')).stdout;

test('a watcher that appears after the program gets the icon, and so does the next one', async () => {
  // The program runs with no watcher on its bus; the panel comes later.
  await program.startWatcher();
  const first = await program.trayItem();
  assert.match(first.name, /^org\.kde\.StatusNotifierItem-/);
  assert.match(await tooltip(first), /'Velmorian — отключено'/);

  // The panel restarts: the new watcher is told about the same item.
  await program.stopWatcher();
  await program.startWatcher();
  const again = await program.trayItem();
  assert.deepEqual(again, first);
  assert.match(await tooltip(again), /'Velmorian — отключено'/);
});
