// Key names, the registered key map against the documented key map and the page, the registry's
// refusals, and the order in which the document key handler hands a key on: zoom, menu,
// dialog, field, quick search, map, new search.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { keyName, keyOf } = await import('../../ui/app/base/keynames.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { commandNames, commandOf, keyMap, registerCommand } = await import('../../ui/app/commands/registry.js');
const { pageRows } = await import('../../ui/app/panels/rows.js');
const { panes, view, newTab, T } = await import('../../ui/app/panels/model.js');
const { buildPane } = await import('../../ui/app/panels/panes.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { modal, modalStack } = await import('../../ui/app/kit/dialog.js');
const { showMenu, currentMenu, closeMenu } = await import('../../ui/app/kit/menu.js');
const { settings } = await import('../../ui/app/base/settings.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

/** The key map as documented, binding for binding: what the registrations together must give. */
const SPEC_KEYMAP = {
  ArrowUp: 'up', ArrowDown: 'down', PageUp: 'pageUp', PageDown: 'pageDown', Home: 'top', End: 'bottom',
  'S-ArrowUp': 'selUp', 'S-ArrowDown': 'selDown', 'S-PageUp': 'selPageUp', 'S-PageDown': 'selPageDown',
  'S-Home': 'selTop', 'S-End': 'selBottom',
  Enter: 'open', Backspace: 'parent', 'C-PageUp': 'parent', 'A-ArrowLeft': 'back', 'A-ArrowRight': 'forward',
  'C-`': 'home', 'C-\\': 'root', Tab: 'switchPane', 'S-Tab': 'switchPane', 'C-U': 'swap',
  'C-ArrowLeft': 'openInLeft', 'C-ArrowRight': 'openInRight', 'C-D': 'places', 'A-F1': 'placesLeft',
  'A-1': 'placesLeft', 'A-F2': 'placesRight', 'A-2': 'placesRight', 'C-B': 'favourite', 'A-ArrowDown': 'popular',
  'C-L': 'focusPath', 'C-R': 'refresh',
  Insert: 'toggleSel', Space: 'toggleSelSize', 'C-A': 'selectAll', '+': 'selectPattern', '-': 'deselectPattern',
  '*': 'invertSel', Escape: 'escape', 'C-S-C': 'copyPaths',
  F2: 'rename', 'S-F6': 'rename', F3: 'view', F4: 'edit', 'S-F4': 'newFile', F5: 'copy', 'S-F5': 'copySame',
  F6: 'move', F7: 'mkdir', F8: 'delete', Delete: 'delete', 'S-F8': 'deletePerm', 'S-Delete': 'deletePerm',
  'C-C': 'clipCopy', 'C-X': 'clipCut', 'C-V': 'clipPaste', 'A-S-Enter': 'calcAllSizes', 'A-F5': 'pack',
  'A-P': 'pack', 'A-F9': 'unpack', 'A-U': 'unpack',
  F9: 'terminal', 'A-F7': 'search', 'C-S-F': 'search', 'C-F': 'filter', 'C-I': 'filterName', 'C-M': 'multiRename',
  'S-F2': 'compare', 'C-Q': 'quickView', 'C-P': 'audioPlay', 'C-S-P': 'audioLoop', 'C-E': 'focusCmd',
  'C-Enter': 'nameToCmd', 'C-S-Enter': 'pathToCmd',
  'C-T': 'newTab', 'C-W': 'closeTab', 'C-Tab': 'nextTab', 'C-S-Tab': 'prevTab', 'C-S-T': 'reopenTab',
  'C-J': 'jumpBack', 'C-S-J': 'setJumpPoint',
  'C-H': 'toggleHidden', 'C-F3': 'sortName', 'C-F4': 'sortExt', 'C-F5': 'sortDate', 'C-F6': 'sortSize',
  'C-,': 'preferences', F1: 'help', 'S-F1': 'userGuide', F10: 'quit',
};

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

test('key names: a key the web view calls "Unidentified" is named after its physical key', () => {
  // WebKitGTK reports Shift+Tab (GTK's ISO_Left_Tab) as key "Unidentified" with code "Tab".
  const k = (code, mods = {}) =>
    keyName({ key: 'Unidentified', code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [k('Tab', { shiftKey: true }), 'S-Tab'],
    [k('Tab', { ctrlKey: true, shiftKey: true }), 'C-S-Tab'],
    [k('Tab', { ctrlKey: true }), 'C-Tab'],
    [k('KeyJ', { ctrlKey: true, shiftKey: true }), 'C-S-J'],
    [k('Digit2', { altKey: true }), 'A-2'],
    [k('F5', { shiftKey: true }), 'S-F5'],
    [k('Space'), 'Space'],
    [k('Backslash', { ctrlKey: true }), 'C-\\'],
    [k('NumpadAdd'), '+'],
    [k('IntlRo', { shiftKey: true }), 'S-Unidentified'],
    [k('', { shiftKey: true }), 'S-Unidentified'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(keyOf({ key: 'Unidentified', code: 'Tab' }), 'Tab');
  assert.equal(keyOf({ key: 'a', code: 'KeyQ' }), 'a', 'a named key keeps its own value (another layout)');
  assert.equal(keyOf({ key: 'Unidentified', code: 'toString' }), 'Unidentified');
});

test('every binding of a modifier with Tab is pressed as a real X key event by tests/e2e/xkeys.mjs', () => {
  const withTab = Object.keys(keyMap()).filter((k) => /^(?:[CAS]-)+Tab$/.test(k)).sort();
  assert.deepEqual(withTab, ['C-S-Tab', 'C-Tab', 'S-Tab']);
  const journey = readFileSync(new URL('../e2e/xkeys.mjs', import.meta.url), 'utf8');
  const combo = (key) => key.replace('C-', 'ctrl+').replace('A-', 'alt+').replace('S-', 'shift+');
  for (const key of withTab) assert.ok(journey.includes(`press('${combo(key)}')`), `${key} as ${combo(key)}`);
});

test('the key map binds 91 keys to existing commands; 11 commands have no key; every button names a command', () => {
  const names = commandNames();
  assert.equal(names.length, 92);
  assert.equal(new Set(names).size, 92);
  const KEYMAP = keyMap();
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

test('the registrations give exactly the documented key map, and every command a label and its own keys', () => {
  assert.deepEqual({ ...keyMap() }, SPEC_KEYMAP);
  for (const name of commandNames()) {
    const c = commandOf(name);
    assert.equal(typeof c.label, 'string', name);
    assert.notEqual(c.label, '', name);
    assert.equal(typeof c.run, 'function', name);
    for (const key of c.keys) assert.equal(SPEC_KEYMAP[key], name, `${key} of ${name}`);
  }
  assert.equal(commandOf('nosuchcommand'), undefined);
});

test('the registry refuses a name or a key that is taken, and a command without a label or action', () => {
  const action = () => {};
  assert.throws(() => registerCommand({ name: 'copy', label: 'Again', run: action }), /copy is registered already/);
  assert.throws(() => registerCommand({ name: 'copyTwice', label: 'Copy', run: action, keys: ['F5'] }),
    /the key F5 of copyTwice is bound to copy already/);
  assert.throws(() => registerCommand({ name: 'unlabelled', run: action }), /needs a label/);
  assert.throws(() => registerCommand({ name: 'inactive', label: 'Nothing' }), /needs an action/);
  assert.equal(commandNames().length, 92, 'nothing was added');
  assert.equal(keyMap().F5, 'copy');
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

test('router: keys that are only modifiers leave an open quick search alone', async () => {
  fakeShell({ '/m': ['My Music', 'My Pictures', 'Photos backup', 'mystery'].map((name) => ({ name })) });
  for (const id of ['left', 'right']) {
    const pane = panes[id];
    pane.tabs = [newTab('/m')];
    pane.cur = 0;
    pane.qs = null;
    buildPane(pane);
    await loadDir(pane, '/m', { silent: true });
  }
  view.active = 'left';
  document.activeElement?.blur();
  // "My P" as a keyboard sends it: each capital after its Shift key's own event, and the
  // other modifiers pressed and let go on the way.
  const keys = [['Shift'], ['M', { shiftKey: true }], ['CapsLock'], ['y'], ['Control'], [' '], ['Alt'],
    ['AltGraph'], ['Meta'], ['Shift'], ['P', { shiftKey: true }]];
  for (const [key, mods] of keys) press(key, mods);
  assert.deepEqual(panes.left.qs, { text: 'My P' });
  assert.equal(cursorName(), 'My Pictures');
  assert.equal(panes.left.el.root.querySelector('.quicksearch').textContent, 'Find: My P');
  press('Escape');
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

test('router: Shift+Tab and Ctrl+Shift+Tab as WebKitGTK reports them switch panels and tabs, not the focus', async () => {
  await setup();
  document.activeElement?.blur();
  const shiftTab = (mods = {}) => press('Unidentified', { code: 'Tab', shiftKey: true, ...mods });
  assert.equal(shiftTab(), true, 'the web view does not move the focus');
  await settle();
  assert.equal(view.active, 'right');
  assert.equal(shiftTab(), true);
  await settle();
  assert.equal(view.active, 'left');
  panes.left.tabs.push(newTab('/w'), newTab('/w'));
  assert.equal(shiftTab({ ctrlKey: true }), true);
  await settle();
  assert.equal(panes.left.cur, 2, 'before the first tab the last');
  assert.equal(press('Tab', { ctrlKey: true }), true);
  await settle();
  assert.equal(panes.left.cur, 0);
  assert.equal(view.active, 'left');
  // In the path field Shift+Tab gives the keys back to the panels, as Tab does.
  const path = panes.left.el.path;
  path.focus();
  assert.equal(shiftTab({ target: path }), true);
  await settle();
  assert.equal(document.activeElement, document.body);
  assert.equal(view.active, 'left', 'a key of the field runs no command');
  panes.left.tabs.length = 1;
  panes.left.cur = 0;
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
