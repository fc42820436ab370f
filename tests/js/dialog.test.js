// The dialog and menu kit in a document: stacking, keys, focus, field values, placement, and
// names that hold markup showing as typed wherever the kit puts them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, HOSTILE } from './support/dom.js';

installDom();
const { modal, ask, confirmDlg, showErrors, modalStack, dialogKey, scrollTarget, defaultButton } = await import(
  '../../ui/app/kit/dialog.js'
);
const { showMenu, closeMenu, menuKey, currentMenu, menuPos, stepHighlight, outsidePress } = await import(
  '../../ui/app/kit/menu.js'
);
const { toast } = await import('../../ui/app/kit/toast.js');

// The page's router hands keys to the menu first, then to the top dialog.
document.addEventListener('keydown', (e) => {
  if (currentMenu()) menuKey(e);
  else dialogKey(e);
});
document.addEventListener('mousedown', outsidePress, true);

const top = () => modalStack[modalStack.length - 1];
const dialogs = () => document.querySelectorAll('#modal-root .overlay').length;

test('Escape closes only the top dialog; the one beneath then gets the keys', async () => {
  const lower = modal({ title: 'Lower', body: '<input name="a" value="1">', buttons: [{ label: 'OK', value: 'ok', cls: 'primary' }] });
  const upper = modal({ title: 'Upper', body: '', buttons: [{ label: 'Close', value: 'x' }] });
  assert.equal(modalStack.length, 2);
  press('Escape', { target: document.body });
  assert.equal(await upper, null, 'the top dialog settles as cancelled');
  assert.equal(modalStack.length, 1);
  assert.equal(top().el.querySelector('h2').textContent, 'Lower');
  press('Enter', { target: top().el.querySelector('input') });
  const r = await lower;
  assert.equal(r.value, 'ok');
  assert.deepEqual(r.data, { a: '1' });
  assert.equal(dialogs(), 0);
  assert.equal(document.activeElement, document.body, 'closing the last dialog leaves nothing focused');
});

test('Enter presses the default button from a field, only the focused button on a button, nothing in a textarea', async () => {
  const clicked = [];
  const d = modal({
    title: 'T',
    body: '<input name="f"><textarea name="t"></textarea>',
    buttons: [
      { label: 'Other', action: () => clicked.push('other') },
      { label: 'Go', cls: 'danger', action: (ctx) => { clicked.push('go'); ctx.close('go'); } },
    ],
  });
  const el = top().el;
  assert.equal(document.activeElement, el.querySelector('input'), 'the first field has the focus');
  assert.equal(press('Enter', { target: el.querySelector('textarea') }), false, 'Enter in a textarea keeps its default');
  const other = el.querySelector('button[data-b="0"]');
  other.focus();
  assert.equal(press('Enter', { target: other }), false, 'a focused button keeps Enter for itself');
  assert.deepEqual(clicked, []);
  assert.equal(press('Enter', { target: el.querySelector('input') }), true);
  assert.deepEqual(clicked, ['go']);
  assert.equal((await d).value, 'go');
});

test('a dialog without field or default button focuses nothing, and Enter does nothing', async () => {
  document.body.focus();
  const d = modal({ title: 'Plain', body: '<p>text</p>', buttons: [{ label: 'A', value: 'a' }] });
  assert.equal(document.activeElement, document.body);
  assert.equal(press('Enter', { target: document.body }), false);
  assert.equal(modalStack.length, 1);
  top().close(null);
  assert.equal(await d, null);
});

test('close twice changes nothing, even with another dialog open; a backdrop click keeps the dialog', async () => {
  const a = modal({ title: 'A' });
  const ctxA = top();
  const b = modal({ title: 'B' });
  const ctxB = top();
  ctxA.close('first');
  ctxA.close('second');
  assert.deepEqual(modalStack, [ctxB]);
  assert.equal((await a).value, 'first');
  document.querySelector('.overlay').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(modalStack, [ctxB], 'the dimmed area does not close the dialog');
  ctxB.close();
  assert.equal(await b, null);
});

test('field values: checkboxes as booleans, the last element of a name wins, buttons by data-b', async () => {
  const d = modal({
    title: 'Fields',
    body: '<input type="checkbox" name="c" checked><input name="x" value="one"><select name="x"><option value="two" selected>2</option></select>',
    buttons: [{ label: 'No' }, { label: 'Yes', value: 'y', cls: 'primary' }],
  });
  const buttons = [...top().el.querySelectorAll('.buttons button')];
  assert.deepEqual(buttons.map((b) => [b.dataset.b, b.textContent, b.className]), [['0', 'No', ''], ['1', 'Yes', 'primary']]);
  buttons[1].click();
  const r = await d;
  assert.deepEqual(r.data, { c: true, x: 'two' });
  assert.equal(r.el.isConnected, false, 'the element has left the page');
});

test('scroll keys move a results list unless a text field has the focus', async () => {
  const d = modal({ title: 'List', body: '<input name="q"><div class="results"></div><input type="checkbox" name="k">', buttons: [] });
  const list = top().el.querySelector('.results');
  Object.defineProperty(list, 'scrollHeight', { value: 1000 });
  Object.defineProperty(list, 'clientHeight', { value: 100 });
  assert.equal(press('ArrowDown', { target: top().el.querySelector('input[name="q"]') }), false);
  assert.equal(list.scrollTop, 0);
  assert.equal(press('ArrowDown', { target: top().el.querySelector('input[name="k"]') }), true);
  assert.equal(list.scrollTop, 40);
  press('End', { target: top().el.querySelector('input[name="k"]') });
  assert.equal(list.scrollTop, 1000);
  top().close();
  await d;
  assert.equal(scrollTarget('PageDown', 10, 100, 500), 100);
  assert.equal(scrollTarget('PageUp', 50, 100, 500), 0);
  assert.equal(scrollTarget('Home', 300, 100, 500), 0);
  assert.equal(scrollTarget('a', 300, 100, 500), null);
  assert.equal(defaultButton([{ cls: 'x' }, { cls: 'big danger' }, { cls: 'primary' }]), 1);
  assert.equal(defaultButton([{}]), null);
});

test('ask: label and value shown as typed, the base preselected, the typed text untrimmed', async () => {
  const answer = ask(HOSTILE, `Rename “${HOSTILE}” to:`, HOSTILE, 3);
  const el = top().el;
  assert.equal(el.querySelector('h2').textContent, HOSTILE);
  assert.equal(el.querySelector('label').textContent, `Rename “${HOSTILE}” to:`);
  assert.equal(el.querySelectorAll('input').length, 1, 'the name adds no elements');
  assert.equal(el.querySelector('b'), null);
  const input = el.querySelector('input[name="v"]');
  assert.equal(input.value, HOSTILE);
  assert.equal(document.activeElement, input);
  assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 3]);
  input.value = '  new  ';
  press('Enter', { target: input });
  assert.equal(await answer, '  new  ');

  const whole = ask('T', 'L', 'abc');
  const field = top().el.querySelector('input');
  assert.deepEqual([field.selectionStart, field.selectionEnd], [0, 3]);
  press('Escape', { target: field });
  assert.equal(await whole, null);
});

test('confirmDlg: focus on the confirming button, Enter confirms a danger dialog, text as typed', async () => {
  const yes = confirmDlg('Delete permanently', `Permanently delete “${HOSTILE}”? This cannot be undone.`, 'Delete', 'danger');
  const el = top().el;
  const ok = el.querySelector('button.danger');
  assert.equal(ok.textContent, 'Delete');
  assert.equal(document.activeElement, ok);
  assert.equal(el.querySelector('.body').textContent, `Permanently delete “${HOSTILE}”? This cannot be undone.`);
  assert.equal(el.querySelector('.body b'), null);
  // Enter reaches the page from the focused button: the button presses itself.
  ok.click();
  assert.equal(await yes, true);

  const no = confirmDlg('Move to Trash', 'Move it?', 'Move to Trash');
  press('Escape', { target: document.activeElement });
  assert.equal(await no, false);
});

test('showErrors lists each error as text in a results table with a Close button', async () => {
  showErrors(HOSTILE, [`${HOSTILE}: Permission denied (os error 13)`, 'second']);
  const el = top().el;
  assert.equal(el.querySelector('h2').textContent, HOSTILE);
  assert.deepEqual([...el.querySelectorAll('.results td.err')].map((td) => td.textContent), [
    `${HOSTILE}: Permission denied (os error 13)`,
    'second',
  ]);
  assert.equal(el.querySelector('.results b'), null);
  assert.equal(document.activeElement.textContent, 'Close');
  press('Escape', { target: document.activeElement });
  assert.equal(modalStack.length, 0);
});

test('menus: placement inside the window, wrapping highlight, Enter and Delete, other keys swallowed', async () => {
  assert.deepEqual(menuPos(100, 50, 200, 100, 1000, 800), { left: 100, top: 50 });
  assert.deepEqual(menuPos(900, 750, 200, 100, 1000, 800), { left: 794, top: 694 });
  assert.deepEqual(menuPos(10, 10, 1200, 900, 1000, 800), { left: 0, top: 0 }, 'never off the top left');
  assert.deepEqual([stepHighlight(-1, 3, 1), stepHighlight(-1, 3, -1), stepHighlight(2, 3, 1), stepHighlight(0, 3, -1)], [0, 2, 0, 2]);
  assert.equal(stepHighlight(0, 1, 1), 0);

  const ran = [];
  showMenu(
    [
      { header: 'Group' },
      { label: 'One', kbd: 'Ctrl+1', action: () => ran.push('one') },
      '-',
      { label: 'Two', kind: 'note', onDelete: () => ran.push('del two'), action: () => ran.push('two') },
    ],
    20,
    30,
  );
  const m = currentMenu();
  assert.equal(m.actions.length, 2, 'headers and separators are not selectable');
  assert.equal(press('Enter'), true, 'Enter with nothing highlighted is swallowed');
  assert.deepEqual(ran, []);
  assert.ok(currentMenu());
  assert.equal(press('F5'), true, 'a panel key does nothing while a menu is open');
  assert.ok(currentMenu());
  press('ArrowUp');
  assert.equal(m.cur, 1);
  assert.ok(m.actions[1].el.classList.contains('cur'));
  press('ArrowDown');
  assert.equal(m.cur, 0, 'wraps from the last to the first');
  press('Delete');
  assert.deepEqual(ran, [], 'Delete on an item without onDelete does nothing');
  press('ArrowDown');
  press('Delete');
  assert.deepEqual(ran, ['del two']);
  assert.equal(currentMenu(), null);

  showMenu([{ label: 'A', action: () => ran.push('a') }], 0, 0);
  press('ArrowDown');
  press('Enter');
  assert.deepEqual(ran, ['del two', 'a']);
  assert.equal(currentMenu(), null);
});

test('menus show labels, keys, notes, headers and tooltips as typed; an outside press closes', () => {
  showMenu(
    [{ header: HOSTILE }, { label: HOSTILE, kbd: HOSTILE, title: HOSTILE, swatch: 'red' }, { label: 'x', kind: HOSTILE, cls: 'sub' }],
    0,
    0,
  );
  const el = currentMenu().el;
  assert.equal(el.querySelector('h3').textContent, HOSTILE);
  const [first, second] = el.querySelectorAll(':scope > div');
  assert.equal(first.querySelector('.label').textContent, HOSTILE);
  assert.ok(first.querySelector('.label .swatch-dot'));
  assert.equal(first.querySelector('kbd').textContent, HOSTILE);
  assert.equal(first.title, HOSTILE);
  assert.equal(second.className, 'sub');
  assert.equal(second.querySelector('.kind').textContent, HOSTILE);
  assert.equal(el.querySelector('b'), null);
  const down = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  first.dispatchEvent(down);
  assert.ok(currentMenu(), 'a press on an entry keeps the menu');
  assert.equal(down.defaultPrevented, true, 'and keeps the focus where it was');
  document.body.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(currentMenu(), null);
  closeMenu();
});

test('button labels and toasts show markup as text', async () => {
  const d = modal({ title: 'T', buttons: [{ label: HOSTILE, value: 'v', cls: 'primary' }] });
  const button = top().el.querySelector('.buttons button');
  assert.equal(button.textContent, HOSTILE);
  assert.equal(top().el.querySelector('b'), null);
  button.click();
  assert.equal((await d).value, 'v');
  toast(HOSTILE, true);
  toast(new Error(HOSTILE));
  assert.deepEqual(toasts(), [{ text: HOSTILE, error: true }, { text: HOSTILE, error: false }]);
  assert.equal(document.querySelector('#toasts b'), null);
  document.getElementById('toasts').replaceChildren();
});

test('a menu over a dialog takes the keys first', async () => {
  const d = modal({ title: 'Under', body: '<input name="v">', buttons: [{ label: 'OK', value: 'ok', cls: 'primary' }] });
  showMenu([{ label: 'Pick', action: () => {} }], 0, 0);
  press('Escape');
  assert.equal(currentMenu(), null);
  assert.equal(modalStack.length, 1, 'Escape closed the menu, not the dialog');
  press('Escape');
  assert.equal(await d, null);
  await settle();
  assert.deepEqual(toasts(), []);
});
