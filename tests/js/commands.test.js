// The registered commands: what each command sends, what the runner does with failures and
// menus, and the message of every command whose feature is still to come.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const { run } = await import('../../ui/app/commands/registry.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { panes, view, T } = await import('../../ui/app/panels/model.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { showMenu, currentMenu } = await import('../../ui/app/kit/menu.js');
const { settings } = await import('../../ui/app/base/settings.js');

registerFeatures();

async function setup(answers) {
  const shell = fakeShell({
    '/w': [{ name: 'a.txt' }, { name: 'b.txt' }, { name: 'sub', isDir: true }],
    '/v': [{ name: 'c.txt' }],
  }, answers);
  await showFolders('/w', '/v');
  clearToasts();
  shell.calls.length = 0;
  return shell;
}
const cursorTo = (name) => { T().cursor = T().entries.findIndex((e) => e.name === name); };

test('pasting from an empty page clipboard says so, and sends nothing', async () => {
  const shell = await setup();
  clearToasts();
  await run('clipPaste');
  assert.deepEqual(toasts(), [{ text: 'Clipboard is empty', error: false }]);
  assert.deepEqual(shell.calls.filter((c) => c[0] !== 'list_dir' && c[0] !== 'watch_dir'), []);
  assert.equal(modalStack.length, 0);
});

test('placesRight makes the right panel active before saying it is not there yet', async () => {
  await setup();
  await run('placesRight');
  assert.equal(view.active, 'right');
  await run('placesLeft');
  assert.equal(view.active, 'left');
});

test('run closes an open menu, ignores unknown names, and shows a failure as an error toast', async () => {
  await setup({ open_terminal: () => { throw 'No terminal program found (os error 2)'; } });
  showMenu([{ label: 'x', action: () => {} }], 0, 0);
  await run('nosuchcommand');
  assert.ok(currentMenu(), 'an unknown name does nothing at all');
  await run('terminal');
  assert.equal(currentMenu(), null);
  assert.deepEqual(toasts(), [{ text: 'No terminal program found (os error 2)', error: true }]);
});

test('terminal and edit send the real folder and the cursor file; edit ignores folders', async () => {
  const shell = await setup();
  settings.terminal = '';
  await run('terminal');
  settings.terminal = 'xterm -e';
  T().archive = '/w/x.zip';
  await run('terminal');
  T().archive = null;
  assert.deepEqual(shell.sent('open_terminal'), [{ dir: '/w', command: null }, { dir: '/w', command: 'xterm -e' }]);
  cursorTo('sub');
  await run('edit');
  cursorTo('a.txt');
  await run('edit');
  assert.deepEqual(shell.sent('edit_path'), [{ path: '/w/a.txt' }]);
  settings.terminal = '';
});

test('selection commands: Insert moves on, select all skips "..", Escape clears hidden names too', async () => {
  await setup();
  cursorTo('a.txt');
  await run('toggleSel');
  assert.deepEqual([...T().selected], ['a.txt']);
  assert.equal(T().entries[T().cursor].name, 'b.txt');
  await run('selectAll');
  assert.deepEqual([...T().selected].sort(), ['a.txt', 'b.txt', 'sub']);
  T().selected = new Set(['filtered-out']);
  await run('escape');
  assert.equal(T().selected.size, 0);
  await run('escape');
  assert.equal(T().selected.size, 0);
});

test('Space on a folder selects it and computes its size once', async () => {
  const shell = await setup();
  cursorTo('sub');
  await run('toggleSelSize');
  assert.ok(T().selected.has('sub'));
  assert.equal(T().dirSizes.get('sub'), 4096);
  await run('toggleSelSize');
  await run('toggleSelSize');
  assert.equal(shell.sent('dir_size').length, 1, 'a known size is not asked again');
  assert.equal(T().entries[T().cursor].name, 'sub', 'the cursor stays');
});

test('copyPaths does nothing on "..", and says how many it copied', async () => {
  await setup();
  cursorTo('..');
  await run('copyPaths');
  assert.deepEqual(toasts(), []);
  T().selected = new Set(['a.txt', 'b.txt']);
  await run('copyPaths');
  assert.deepEqual(toasts(), [{ text: 'Copied 2 path(s)', error: false }]);
});

test('toggleHidden flips the setting, the button and reloads both panels', async () => {
  const shell = await setup();
  settings.showHidden = false;
  await run('toggleHidden');
  assert.equal(settings.showHidden, true);
  assert.ok(document.getElementById('btn-hidden').classList.contains('on'));
  assert.deepEqual(shell.sent('list_dir').map((a) => [a.path, a.showHidden]).sort(), [['/v', true], ['/w', true]]);
  await run('toggleHidden');
  assert.equal(settings.showHidden, false);
});

test('sorting, tabs and panels through their commands', async () => {
  await setup();
  await run('sortSize');
  assert.deepEqual(T().sort, { key: 'size', desc: false });
  await run('sortSize');
  assert.deepEqual(T().sort, { key: 'size', desc: true });
  await run('newTab');
  await settle();
  assert.equal(panes.left.tabs.length, 2);
  await run('nextTab');
  assert.equal(panes.left.cur, 0, 'after the last tab comes the first');
  await run('switchPane');
  assert.equal(view.active, 'right');
  await run('root');
  await settle();
  assert.equal(T(panes.right).path, '/');
});
