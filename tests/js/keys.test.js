// Key names, the key map against the command table and the page, and the order in which the
// document key handler hands a key on: zoom, menu, dialog, field, quick search, map, new search.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { keyName, KEYMAP, pageRows, onKeyDown } = await import('../../ui/app/keys.js');
const { COMMANDS } = await import('../../ui/app/commands.js');
const { panes, view, newTab, T } = await import('../../ui/app/model.js');
const { buildPane } = await import('../../ui/app/panes.js');
const { loadDir } = await import('../../ui/app/load.js');
const { modal, modalStack } = await import('../../ui/app/dialog.js');
const { showMenu, currentMenu, closeMenu } = await import('../../ui/app/menu.js');
const { settings } = await import('../../ui/app/settings.js');

document.addEventListener('keydown', onKeyDown);

test('key names: prefixes in the order C- A- S-, Shift only where it is not part of the character', () => {
  const k = (key, mods = {}) => keyName({ key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [k('F', { ctrlKey: true, shiftKey: true }), 'C-S-F'],
    [k('F5', { shiftKey: true }), 'S-F5'],
    [k('1', { altKey: true }), 'A-1'],
    [k('Tab', { shiftKey: true }), 'S-Tab'],
    [k('F5', { ctrlKey: true, altKey: true, shiftKey: true }), 'C-A-S-F5'],
    [k('+', { ctrlKey: true, shiftKey: true }), 'C-+'],
    [k(' ', { shiftKey: true }), 'Space'],
    [k('a'), 'A'],
    [k('A', { shiftKey: true }), 'S-A'],
    [k('é'), 'É'],
    [k('*', { shiftKey: true }), '*'],
    [k('Enter', { altKey: true, shiftKey: true }), 'A-S-Enter'],
    [k('c', { ctrlKey: true, shiftKey: true }), 'C-S-C'],
    [k('ArrowUp', { metaKey: true }), 'ArrowUp'],
    [k('`', { ctrlKey: true }), 'C-`'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('the key map binds 91 keys to existing commands; 11 commands have no key; every button names a command', () => {
  const names = Object.keys(COMMANDS);
  assert.equal(names.length, 92);
  assert.equal(Object.keys(KEYMAP).length, 91);
  for (const [key, cmd] of Object.entries(KEYMAP)) assert.ok(names.includes(cmd), `${key} -> ${cmd}`);
  const bound = new Set(Object.values(KEYMAP));
  assert.deepEqual(names.filter((n) => !bound.has(n)).sort(), [
    'about', 'closeOtherTabs', 'deselectAll', 'disclaimer', 'fileColors', 'licence', 'licences',
    'togglePin', 'zoomIn', 'zoomOut', 'zoomReset',
  ]);
  const html = readFileSync(new URL('../../ui/index.html', import.meta.url), 'utf8');
  const buttons = [...html.matchAll(/data-cmd="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(buttons.length, 22);
  for (const b of buttons) assert.ok(names.includes(b), b);
});

test('a page move covers the whole rows less one, at least one', () => {
  assert.equal(pageRows(230), 9);
  assert.equal(pageRows(43), 1);
  assert.equal(pageRows(0), 1);
  assert.equal(pageRows(440), 19);
});

async function setup() {
  const shell = fakeShell({
    '/w': [{ name: 'alpha' }, { name: 'beta' }, { name: 'gamma' }, { name: 'alphabet' }, { name: 'sub', isDir: true }],
  });
  for (const id of ['left', 'right']) {
    const pane = panes[id];
    pane.tabs = [newTab('/w')];
    pane.cur = 0;
    pane.qs = null;
    buildPane(pane);
    await loadDir(pane, '/w', { silent: true });
  }
  view.active = 'left';
  clearToasts();
  shell.calls.length = 0;
  return shell;
}
const cursorName = () => T().entries[T().cursor]?.name;

test('router: bound keys run their command and lose their default; unbound letters start a quick search', async () => {
  await setup();
  document.activeElement?.blur();
  // view: .., sub, alpha, alphabet, beta, gamma
  assert.equal(press('ArrowDown'), true);
  await settle();
  assert.equal(cursorName(), 'sub');
  assert.equal(press(' '), true, 'Space toggles the selection while no quick search is open');
  await settle();
  assert.ok(T().selected.has('sub'));
  assert.equal(press('g'), true);
  assert.deepEqual(panes.left.qs, { text: 'g' });
  assert.equal(cursorName(), 'gamma');
  assert.equal(press(' '), true, 'Space is typed into an open quick search');
  assert.equal(panes.left.qs.text, 'g ');
  assert.ok(T().selected.has('sub'), 'and selects nothing');
  press('Escape');
  assert.equal(panes.left.qs, null);
  assert.ok(T().selected.has('sub'), 'Escape only closed the quick search');
  assert.equal(press('F11'), false, 'an unbound named key is left to the web view');
  assert.equal(press('k', { ctrlKey: true }), false, 'an unbound Ctrl combination too');
});

test('router: Enter ends a quick search and opens the entry found', async () => {
  const shell = await setup();
  press('s');
  assert.equal(cursorName(), 'sub');
  press('Enter');
  await settle();
  await settle();
  assert.equal(panes.left.qs, null);
  assert.equal(T().path, '/w/sub');
  assert.deepEqual(shell.sent('list_dir').map((a) => a.path), ['/w/sub']);
});

test('router: a menu takes every key, then a dialog; fields keep their keys; zoom works everywhere', async () => {
  const shell = await setup();
  showMenu([{ label: 'x', action: () => {} }], 0, 0);
  assert.equal(press('F7'), true, 'swallowed by the menu');
  await settle();
  assert.equal(modalStack.length, 0, 'F7 did not reach the commands');
  assert.ok(currentMenu());
  closeMenu();

  const d = modal({ title: 'D', body: '<input name="v">', buttons: [{ label: 'OK', value: 'ok', cls: 'primary' }] });
  press('F8');
  press('Delete', { target: modalStack[0].el.querySelector('input') });
  await settle();
  assert.equal(modalStack.length, 1, 'no delete confirmation over the dialog');
  press('Escape');
  await d;

  const path = panes.left.el.path;
  path.focus();
  assert.equal(press('F7', { target: path }), false);
  assert.equal(press('a', { target: path }), false, 'typing in the path field opens no quick search');
  await settle();
  assert.equal(modalStack.length, 0);
  assert.equal(panes.left.qs, null);

  const zoom = settings.zoom;
  assert.equal(press('=', { ctrlKey: true, target: path }), true, 'zoom keys work in fields too');
  assert.ok(settings.zoom > zoom);
  press('0', { ctrlKey: true, target: path });
  assert.equal(settings.zoom, 1);
  path.blur();
  assert.deepEqual(shell.sent('delete_paths'), []);
});

test('+ - * select by mask, deselect by mask and invert; with Ctrl they are zoom or nothing', async () => {
  await setup();
  press('+', { shiftKey: true });
  await settle();
  assert.equal(modalStack.at(-1).el.querySelector('h2').textContent, 'Select files');
  press('Escape');
  press('-');
  await settle();
  assert.equal(modalStack.at(-1).el.querySelector('h2').textContent, 'Deselect files');
  press('Escape');
  press('*', { shiftKey: true });
  await settle();
  assert.deepEqual([...T().selected].sort(), ['alpha', 'alphabet', 'beta', 'gamma'], 'files flipped, the folder kept');
  const zoom = settings.zoom;
  press('-', { ctrlKey: true });
  assert.ok(settings.zoom < zoom);
  press('*', { ctrlKey: true, shiftKey: true });
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(toasts().filter((t) => t.error), []);
});
