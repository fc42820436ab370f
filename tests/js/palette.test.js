// The command palette and the list dialog under it: key labels, the rows and their keys as
// the registry binds them, filtering and the highlight, and the dialog's keys in a document.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { PALETTE, keyLabel, keysFor, paletteItems, paletteRow, showHelp } = await import(
  '../../ui/app/features/palette/palette.js'
);
const { pickList, filterItems, firstSelectable, moveHighlight } = await import('../../ui/app/kit/picklist.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { commandOf, keyMap } = await import('../../ui/app/commands/registry.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { dialogKey } = await import('../../ui/app/kit/dialog.js');

registerFeatures();
document.addEventListener('keydown', (e) => dialogKey(e));
fakeShell();

const top = () => modalStack[modalStack.length - 1];
const closeAll = () => { while (modalStack.length) top().close(null); };
const type = (text) => {
  const f = top().el.querySelector('.palette-search');
  f.value = text;
  f.setSelectionRange(text.length, text.length);
  f.dispatchEvent(new window.Event('input'));
};
const shownLabels = () => [...top().el.querySelectorAll('.prow .plabel')].map((e) => e.textContent);
const current = () => top().el.querySelector('.prow.cur .plabel')?.textContent;

test('keyLabel writes modifiers and special keys; a "-" key survives the split', () => {
  const cases = [
    ['C-S-F5', 'Ctrl+Shift+F5'], ['C--', 'Ctrl+-'], ['-', '-'], ['A-ArrowDown', 'Alt+↓'],
    ['C-+', 'Ctrl++'], ['S-Delete', 'Shift+Del'], ['C-PageUp', 'Ctrl+PgUp'], ['Escape', 'Esc'],
    ['C-`', 'Ctrl+`'], ['A-S-Enter', 'Alt+Shift+Enter'], ['Space', 'Space'],
  ];
  for (const [name, label] of cases) assert.equal(keyLabel(name), label, name);
});

test('the palette has 82 rows; each command row names a registered command by its own label', () => {
  assert.equal(PALETTE.length, 82);
  assert.equal(PALETTE.filter((r) => !r.cmd).length, 3);
  for (const r of PALETTE.filter((x) => x.cmd)) {
    assert.ok(commandOf(r.cmd), `${r.cmd} is registered`);
    assert.equal(commandOf(r.cmd).label, r.label, r.cmd);
  }
  for (const hidden of ['up', 'down', 'pageUp', 'pageDown', 'top', 'bottom', 'selUp', 'selDown', 'selTop',
    'selBottom', 'selPageUp', 'selPageDown', 'deselectAll']) {
    assert.ok(!PALETTE.some((r) => r.cmd === hidden), hidden);
  }
});

test('keys shown come from the key map in force, then the zoom keys, then the extra labels', () => {
  const items = Object.fromEntries(paletteItems().map((i) => [i.label, i.keys]));
  assert.deepEqual(items['Zoom in'], ['Ctrl++', 'Ctrl+=', 'Ctrl+wheel']);
  assert.deepEqual(items['Zoom out'], ['Ctrl+-']);
  assert.deepEqual(items['Close tab'], ['Ctrl+W', 'Middle-click']);
  assert.deepEqual(items['Close other tabs'], []);
  assert.deepEqual(items['Parent folder'], ['Backspace', 'Ctrl+PgUp']);
  assert.deepEqual(items['Switch panel'], ['Tab', 'Shift+Tab']);
  assert.deepEqual(items['Popular folders (most visited, also from zoxide)'], ['Alt+↓']);
  // A new binding shows beside its command with no change to the rows.
  assert.deepEqual(keysFor('swap', { ...keyMap(), 'C-K': 'swap' }), ['Ctrl+U', 'Ctrl+K']);
});

test('filtering keeps rows holding every typed word; the highlight skips grey rows', () => {
  const items = paletteItems();
  const labels = (q) => filterItems(items, q).map((i) => i.label);
  assert.deepEqual(labels('ctrl+q'), ['Quick view (plays audio files)']);
  assert.deepEqual(labels('sel   all'), ['Select all']);
  const tab = labels('tab');
  for (const r of PALETTE.filter((x) => x.group === 'Tabs')) assert.ok(tab.includes(r.label), r.label);
  assert.ok(tab.includes('Switch panel'));
  assert.deepEqual(labels('zzz'), []);
  const info = (i) => (i.cmd ? '' : 'info');
  const quick = filterItems(items, 'typing');
  assert.equal(quick.length, 1);
  assert.equal(firstSelectable(quick, info), 0, 'only grey rows: the first of them');
  const enter = filterItems(items, 'enter');
  assert.equal(enter[0].label, 'Open folder / file');
  const archive = filterItems(items, 'archive');
  assert.equal(archive[firstSelectable(archive, info)].cmd, 'pack');
  assert.equal(moveHighlight(8, 12, 10), 11);
  assert.equal(moveHighlight(0, 12, -1), 0);
  assert.equal(moveHighlight(3, 12, -10), 0);
});

test('row markup names the group once per run of shown rows and escapes every text', () => {
  const [a, b] = paletteItems();
  assert.match(paletteRow(a, undefined), /<span class="pgroup">Navigation<\/span>/);
  assert.match(paletteRow(b, a), /<span class="pgroup"><\/span>/);
  const hostile = { group: '<i>', label: '<b>x</b>', keys: ['<'] };
  const html = paletteRow(hostile, undefined);
  assert.ok(!/<b>|<i>|<kbd><<\/kbd>/.test(html), html);
});

test('the palette: typing narrows, arrows and pages clamp, Enter runs the command and closes', async () => {
  showHelp();
  assert.equal(top().el.querySelector('h2').textContent, 'Commands and keyboard shortcuts');
  assert.equal(document.activeElement, top().el.querySelector('.palette-search'));
  assert.equal(current(), 'Open folder / file');
  assert.equal(press('ArrowUp'), true);
  assert.equal(current(), 'Open folder / file', 'ArrowUp on the first row stays');
  for (let i = 0; i < 20; i++) press('PageDown');
  assert.equal(current(), 'Exit', 'PageDown stops on the last row');

  type('typing');
  assert.deepEqual(shownLabels(), ['Quick search (↑↓ next match)']);
  assert.ok(top().el.querySelector('.prow.cur').classList.contains('info'));
  press('Enter');
  assert.equal(modalStack.length, 1, 'Enter on a grey row does nothing');

  type('nothing like this');
  assert.equal(top().el.querySelector('.palette-list').textContent, 'Nothing matches');
  press('Enter');

  type('about');
  assert.equal(current(), 'About Dorvane');
  press('Enter');
  await settle();
  await settle();
  assert.equal(modalStack.length, 1, 'the palette closed');
  assert.equal(top().el.querySelector('h2').textContent, 'About Dorvane', 'and the command ran');
  closeAll();
});

test('Enter on a focused button presses that button, not the highlighted row', async () => {
  showHelp();
  type('refresh');
  const about = [...top().el.querySelectorAll('.buttons button')].find((b) => b.textContent === 'About Dorvane');
  about.focus();
  assert.equal(press('Enter'), false, 'the key is left to the button');
  assert.equal(modalStack.length, 1);
  assert.equal(top().el.querySelector('h2').textContent, 'Commands and keyboard shortcuts');
  about.click();
  await settle();
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'About Dorvane');
  closeAll();
});

test('Delete removes the highlighted item only with the caret at the end of the search text', () => {
  const removed = [];
  const items = ['alpha', 'beta', 'gamma'].map((t) => ({ text: t }));
  pickList({
    title: 'L', items, row: (i) => i.text, pick: () => {}, remove: (i) => removed.push(i.text),
  });
  const f = top().el.querySelector('.palette-search');
  type('a');
  press('ArrowDown');
  f.setSelectionRange(0, 0);
  assert.equal(press('Delete'), false, 'caret before the end: Delete edits the text');
  assert.deepEqual(removed, []);
  f.setSelectionRange(1, 1);
  assert.equal(press('Delete'), true);
  assert.deepEqual(removed, ['beta']);
  assert.deepEqual([...top().el.querySelectorAll('.prow')].map((r) => r.textContent), ['alpha', 'gamma']);
  press('ArrowDown');
  press('Delete');
  assert.deepEqual(removed, ['beta', 'gamma']);
  assert.equal(top().el.querySelector('.prow.cur').textContent, 'alpha', 'the highlight moves to the new last row');
  closeAll();
});
