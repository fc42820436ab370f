// The searchable list dialog: word filtering, the highlight's moves and its skipping of grey
// rows, Enter and clicks, Delete with the caret at the end only, and names drawn as text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, HOSTILE } from './support/dom.js';

installDom();
const { pickList, filterItems, firstSelectable, moveHighlight, NOTHING_MATCHES } = await import(
  '../../ui/app/kit/picklist.js'
);
const { modalStack, dialogKey } = await import('../../ui/app/kit/dialog.js');
const { esc } = await import('../../ui/app/base/util.js');

document.addEventListener('keydown', (e) => dialogKey(e));

const top = () => modalStack[modalStack.length - 1];
const rows = () => [...top().el.querySelectorAll('.palette-list .prow')];
const rowTexts = () => rows().map((r) => r.textContent);
const current = () => top().el.querySelector('.prow.cur')?.textContent ?? null;
const field = () => top().el.querySelector('.palette-search');
const typeInto = (text) => {
  field().value = text;
  field().setSelectionRange(text.length, text.length);
  field().dispatchEvent(new window.Event('input', { bubbles: true }));
};
const closeAll = () => {
  while (modalStack.length) top().close(null);
};

const ITEMS = ['Select all', 'Switch panel', 'Close tab', 'Next tab', 'Zoom in'].map((label) => ({
  label,
  text: label.toLowerCase(),
}));

test('filtering keeps the items holding every word, in their order', () => {
  const cases = [
    ['', ITEMS.map((i) => i.label)],
    ['tab', ['Close tab', 'Next tab']],
    ['  SEL   all ', ['Select all']],
    ['al', ['Select all']],
    ['t a', ['Select all', 'Switch panel', 'Close tab', 'Next tab']],
    ['nothing', []],
  ];
  for (const [query, want] of cases) {
    assert.deepEqual(filterItems(ITEMS, query).map((i) => i.label), want, query);
  }
});

test('the highlight skips grey rows when filtering, and moves clamped', () => {
  const cls = (i) => (i.grey ? 'info' : '');
  assert.equal(firstSelectable([{ grey: true }, { grey: true }, {}], cls), 2);
  assert.equal(firstSelectable([{ grey: true }], cls), 0, 'only grey rows: the first of them');
  assert.equal(firstSelectable([], cls), 0);
  const moves = [[0, 5, 1, 1], [4, 5, 1, 4], [0, 5, -1, 0], [3, 25, 10, 13], [20, 25, 10, 24], [5, 25, -10, 0], [0, 0, 1, 0]];
  for (const [cur, n, delta, want] of moves) assert.equal(moveHighlight(cur, n, delta), want, `${cur}+${delta} of ${n}`);
});

test('typing narrows the rows; arrows move; Enter and a click pick with the event', () => {
  const picked = [];
  pickList({
    title: 'List',
    placeholder: 'Type',
    hint: '<i>hint</i>',
    items: ITEMS,
    row: (item) => esc(item.label),
    pick: (item, ctx, e) => picked.push([item.label, typeof ctx.close, e.ctrlKey === true]),
  });
  assert.equal(document.activeElement, field());
  assert.equal(field().placeholder, 'Type');
  assert.equal(top().el.querySelector('.body > .hint').innerHTML, '<i>hint</i>');
  assert.deepEqual(top().el.querySelectorAll('.buttons button').length, 1);
  assert.equal(current(), 'Select all');
  typeInto('tab');
  assert.deepEqual(rowTexts(), ['Close tab', 'Next tab']);
  press('ArrowDown');
  press('ArrowDown');
  assert.equal(current(), 'Next tab', 'no wrapping at the end');
  press('Enter', { ctrlKey: true });
  rows()[0].dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(picked, [['Next tab', 'function', true], ['Close tab', 'function', false]]);
  typeInto('zzz');
  assert.equal(rows().length, 0);
  assert.equal(top().el.querySelector('.palette-list').textContent, NOTHING_MATCHES);
  press('ArrowDown');
  press('Enter');
  assert.equal(picked.length, 2, 'nothing to pick');
  closeAll();
});

test('Delete removes the highlighted item only with the caret at the end of the search text', () => {
  const removed = [];
  pickList({
    items: ITEMS.map((i) => ({ ...i })),
    row: (item) => esc(item.label),
    pick: () => {},
    remove: (item) => removed.push(item.label),
  });
  typeInto('t');
  press('ArrowDown');
  assert.equal(current(), 'Switch panel');
  field().setSelectionRange(0, 0);
  press('Delete');
  assert.deepEqual(removed, [], 'the caret before the end: Delete edits the text');
  field().setSelectionRange(1, 1);
  press('Delete');
  assert.deepEqual(removed, ['Switch panel']);
  assert.equal(current(), 'Close tab', 'the highlight stays at the same index');
  typeInto('');
  assert.ok(!rowTexts().includes('Switch panel'), 'gone from the items too');
  press('PageDown');
  press('Delete');
  assert.deepEqual(removed, ['Switch panel', 'Zoom in']);
  assert.equal(current(), 'Next tab', 'the new last row');
  closeAll();
});

test('Enter on an extra button presses that button, not the highlighted row', async () => {
  const picked = [];
  pickList({
    items: ITEMS,
    row: (item) => esc(item.label),
    pick: (item) => picked.push(item.label),
    buttons: [{ label: 'About', action: (ctx) => ctx.close(null) }],
  });
  const button = top().el.querySelector('.buttons button');
  assert.equal(button.textContent, 'About');
  button.focus();
  assert.equal(press('Enter'), false, 'left to the button itself');
  assert.deepEqual(picked, []);
  assert.equal(modalStack.length, 1);
  closeAll();
});

test('rows are drawn from the row function with their classes; hostile text stays text', () => {
  pickList({
    title: HOSTILE,
    items: [{ name: HOSTILE, text: 'x' }, { name: 'b', text: 'y' }],
    row: (item, previous) => `${esc(item.name)}|${previous ? esc(previous.name) : ''}`,
    rowClass: (item) => (item.name === 'b' ? 'info extra' : ''),
    pick: () => {},
  });
  assert.equal(top().el.querySelector('h2').textContent, HOSTILE);
  assert.deepEqual(rowTexts(), [`${HOSTILE}|`, `b|${HOSTILE}`]);
  assert.equal(rows()[1].className, 'prow info extra');
  assert.equal(top().el.querySelectorAll('b').length, 0);
  closeAll();
});
