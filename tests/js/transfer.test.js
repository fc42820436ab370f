// Copying and moving from the page: the copy and move dialog (F5, Shift+F5, F6), its choices
// and refusals, pasting the page's clipboard, and dragging rows between and within the panels.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
window.HTMLCanvasElement.prototype.getContext = () => null;
const { panes, view, T } = await import('../../ui/app/panels/model.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { run } = await import('../../ui/app/commands/registry.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { settings } = await import('../../ui/app/base/settings.js');
const ops = await import('../../ui/app/features/files/fileops.js');
const TO = await import('../../ui/app/base/transfer.js');
const J = await import('../../ui/app/features/jobs/model.js');
const dnd = await import('../../ui/app/panels/dnd.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const dialog = () => modalStack.at(-1)?.el ?? null;
const closeDialogs = () => {
  while (modalStack.length) modalStack.at(-1).close(null);
};

// A file name cannot hold "/", so the markup-breaking name of these tests does without it.
const EVIL = `x"><input name="dest" value="bad">&amp;'`;

const TREE = {
  '/w': [{ name: 'a.txt', size: 5 }, { name: 'b.txt', size: 7 }, { name: 'sub', isDir: true }, { name: 'other', isDir: true }, { name: EVIL }],
  '/data': [{ name: 'inbox', isDir: true }, { name: 'c.txt' }],
};

/** Both panels built and listed, the left one active; start_transfer answers ids from 1. */
async function page({ left = '/w', right = '/data', answers = {} } = {}) {
  closeDialogs();
  for (const card of J.jobs.values()) card.el.remove();
  J.jobs.clear();
  let id = 0;
  const shell = fakeShell(TREE, { start_transfer: () => ++id, ...answers });
  await showFolders(left, right);
  Object.assign(settings, { conflict: 'older', verify: '' });
  ops.clearClip();
  clearToasts();
  shell.calls.length = 0;
  return shell;
}

const cursorTo = (name, pane = panes.left) => {
  T(pane).cursor = T(pane).entries.findIndex((e) => e.name === name);
};
const select = (...names) => names.forEach((n) => T(panes.left).selected.add(n));
const field = (name) => dialog().querySelector(`[name="${name}"]`);
const confirm = async () => {
  press('Enter', { target: field('dest') });
  await settle();
  await settle();
};

test('the dialog starts with the last confirmed choices, or the defaults for unknown ones', () => {
  const cases = [
    [{ conflict: 'older', verify: '' }, { conflict: 'older', verify: '' }],
    [{ conflict: 'resume', verify: 'blake3' }, { conflict: 'resume', verify: 'blake3' }],
    [{ conflict: 'Overwrite', verify: 'md5' }, { conflict: 'older', verify: '' }],
    [{}, { conflict: 'older', verify: '' }],
  ];
  for (const [s, want] of cases) assert.deepEqual(TO.transferDefaults(s), want, JSON.stringify(s));
  assert.deepEqual(TO.CONFLICTS.map((c) => c.value), ['older', 'skip', 'overwrite', 'rename', 'resume']);
  assert.deepEqual(TO.VERIFY.map((v) => v.value), ['', 'xxh3', 'sha256', 'blake3']);
});

test('where a typed destination points: absolute and home paths as typed, names beside the first source', () => {
  const paths = ['/w/a.txt', '/w/b.txt'];
  const cases = [['/data', '/data'], ['  notes ', '/w/notes'], ['~/x', '~/x'], ['~', '~'], ['sub/deeper', '/w/sub/deeper']];
  for (const [typed, want] of cases) assert.equal(ops.transferTarget(paths, typed), want, typed);
  assert.equal(ops.transferTarget(['/a.txt'], 'b'), '/b');
});

test('F5 with two files selected proposes the other folder; the choices are sent and kept', async () => {
  const shell = await page();
  select('a.txt', 'b.txt');
  press('F5', { target: document.body });
  await settle();
  const d = dialog();
  assert.equal(d.querySelector('h2').textContent, 'Copy 2 items');
  assert.equal(field('dest').value, '/data');
  assert.equal(document.activeElement, field('dest'));
  assert.equal(d.querySelector('label').firstChild.textContent, 'Copy to folder (or new name):');
  assert.deepEqual([...d.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Cancel', 'Copy']);
  assert.equal(field('conflict').value, 'older');
  assert.equal(field('verify').value, '');
  assert.deepEqual([...field('conflict').options].map((o) => o.textContent), [
    'Overwrite older', 'Skip existing', 'Overwrite all', 'Keep both (rename new)',
    'Resume (skip complete files, continue partial ones)']);
  field('conflict').value = 'rename';
  field('verify').value = 'sha256';
  localStorage.clear();
  await confirm();
  assert.deepEqual(shell.sent('start_transfer'), [{
    op: 'copy', sources: ['/w/a.txt', '/w/b.txt'], dest: '/data', conflict: 'rename', verify: 'sha256',
  }]);
  assert.deepEqual([settings.conflict, settings.verify], ['rename', 'sha256']);
  assert.equal(T(panes.left).selected.size, 0, 'the source panel\'s selection is cleared');
  assert.ok(J.jobs.get(1), 'the job has a card');
  const stored = JSON.parse(localStorage.getItem('dorvane-state')).settings;
  assert.deepEqual([stored.conflict, stored.verify], ['rename', 'sha256'], 'the choices are saved');

  // the next dialog starts where this one ended; a bare name lands beside the sources
  cursorTo('a.txt');
  press('F6', { target: document.body });
  await settle();
  assert.equal(dialog().querySelector('h2').textContent, 'Move “a.txt”');
  assert.equal(field('conflict').value, 'rename');
  assert.equal(field('verify').value, 'sha256');
  field('dest').value = 'notes';
  await confirm();
  assert.equal(shell.sent('start_transfer')[1].dest, '/w/notes');
  assert.equal(shell.sent('start_transfer')[1].op, 'move');

  // cancelling sends nothing and keeps the selection
  select('b.txt');
  press('F5', { target: document.body });
  await settle();
  press('Escape', { target: field('dest') });
  await settle();
  assert.equal(shell.sent('start_transfer').length, 2);
  assert.ok(T(panes.left).selected.has('b.txt'));
});

test('Shift+F5 proposes “Copy of {name}” beside the file; a hostile name stays a value', async () => {
  const shell = await page();
  cursorTo(EVIL);
  press('F5', { target: document.body, shiftKey: true });
  await settle();
  assert.equal(dialog().querySelector('h2').textContent, `Copy “${EVIL}”`);
  assert.equal(field('dest').value, `Copy of ${EVIL}`);
  assert.equal(dialog().querySelectorAll('input').length, 1, 'no field made from the name');
  await confirm();
  assert.equal(shell.sent('start_transfer')[0].dest, `/w/Copy of ${EVIL}`);
  assert.deepEqual(shell.sent('start_transfer')[0].sources, [`/w/${EVIL}`]);

  cursorTo('..');
  run('copySame');
  await settle();
  assert.equal(modalStack.length, 0, 'nothing for ".."');
});

test('typed ~/x goes as typed; an emptied field sends nothing; a refused start shows its text', async () => {
  let shell = await page();
  cursorTo('a.txt');
  run('copy');
  await settle();
  field('dest').value = '~/x';
  await confirm();
  assert.equal(shell.sent('start_transfer')[0].dest, '~/x');

  cursorTo('a.txt');
  run('copy');
  await settle();
  field('dest').value = '  ';
  await confirm();
  assert.equal(shell.sent('start_transfer').length, 1);

  shell = await page({ answers: { start_transfer: () => { throw 'invalid args `dest` for command `start_transfer`: a path holds a NUL byte'; } } });
  cursorTo('a.txt');
  run('copy');
  await settle();
  await confirm();
  assert.deepEqual(toasts(), [{ text: 'invalid args `dest` for command `start_transfer`: a path holds a NUL byte', error: true }]);
  assert.equal(document.querySelectorAll('#jobs .job').length, 0);
});

test('archives: nothing goes into one, nothing moves out of one, a copy out is an extract job', async () => {
  const shell = await page();
  // the right panel shows an archive
  Object.assign(T(panes.right), { path: '/data/pack.zip', archive: '/data/pack.zip' });
  cursorTo('a.txt');
  run('copy');
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(toasts(), [{ text: ops.INTO_ARCHIVE, error: true }]);
  // a destination typed into it later is refused as well
  clearToasts();
  T(panes.right).path = '/data';
  run('copy');
  await settle();
  field('dest').value = '/data/pack.zip/inner';
  await confirm();
  assert.deepEqual(toasts(), [{ text: ops.INTO_ARCHIVE, error: true }]);

  // the left panel shows an archive: moving out is refused, copying out is an extract job
  clearToasts();
  Object.assign(T(panes.right), { path: '/data', archive: null });
  Object.assign(T(panes.left), { path: '/w/arc.zip', archive: '/w/arc.zip' });
  cursorTo('a.txt');
  run('move');
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(toasts(), [{ text: ops.MOVE_FROM_ARCHIVE, error: true }]);
  run('copy');
  await settle();
  await confirm();
  assert.deepEqual(shell.sent('start_transfer').map((a) => a.sources), [['/w/arc.zip/a.txt']]);
  assert.equal(J.jobs.get(1).op, 'extract');
});

test('paste: empty, a cut once with "skip", a copy again and again with "rename", never inside an archive', async () => {
  const shell = await page();
  await run('clipPaste');
  assert.deepEqual(toasts(), [{ text: 'Clipboard is empty', error: false }]);

  select('a.txt', 'b.txt');
  await run('clipCut');
  view.active = 'right';
  settings.verify = 'xxh3';
  await run('clipPaste');
  clearToasts();
  await run('clipPaste');
  assert.deepEqual(toasts(), [{ text: 'Clipboard is empty', error: false }]);
  assert.deepEqual(shell.sent('start_transfer'), [{
    op: 'move', sources: ['/w/a.txt', '/w/b.txt'], dest: '/data', conflict: 'skip', verify: 'xxh3',
  }]);

  view.active = 'left';
  T(panes.left).selected.clear();
  cursorTo('a.txt');
  await run('clipCopy');
  settings.verify = '';
  await run('clipPaste');
  await run('clipPaste');
  const copies = shell.sent('start_transfer').slice(1);
  assert.equal(copies.length, 2);
  for (const c of copies) assert.deepEqual(c, { op: 'copy', sources: ['/w/a.txt'], dest: '/w', conflict: 'rename', verify: null });

  clearToasts();
  Object.assign(T(panes.left), { archive: '/w' });
  await run('clipPaste');
  assert.match(toasts()[0].text, /^Pasting isn't possible inside an archive/);
  assert.equal(shell.sent('start_transfer').length, 3);
});

// ---- drag and drop ---------------------------------------------------------------------------

test('drop targets: folder rows, the other panel, never the dragged entries or their own panel', () => {
  const d = { from: 'left', names: new Set(['sub', 'a.txt']) };
  const tab = { path: '/w' };
  const dir = (name) => ({ name, isDir: true });
  const file = (name) => ({ name, isDir: false });
  const UP = T(panes.left).entries[0]?.name === '..' ? T(panes.left).entries[0] : null;
  const cases = [
    ['left', dir('other'), { path: '/w/other', row: true }],
    ['left', dir('sub'), null],
    ['left', file('b.txt'), null],
    ['left', undefined, null],
    ['right', dir('sub'), { path: '/w/sub', row: true }],
    ['right', file('b.txt'), { path: '/w', row: false }],
    ['right', undefined, { path: '/w', row: false }],
  ];
  if (UP) cases.push(['left', UP, null], ['right', UP, { path: '/w', row: false }]);
  for (const [paneId, entry, want] of cases) {
    assert.deepEqual(dnd.dropTarget(d, paneId, tab, entry), want, `${paneId} ${entry?.name}`);
  }
  assert.equal(dnd.dropTarget(null, 'right', tab, dir('x')), null, 'no drag of the page');
});

/** A drag event at `el`, with the modifier state and a stand-in for the transfer data. */
function dragEvent(type, el, { shiftKey = false } = {}) {
  const e = new window.Event(type, { bubbles: true, cancelable: true });
  const data = { items: {}, setData(k, v) { this.items[k] = v; }, effectAllowed: 'uninitialized', dropEffect: 'none' };
  Object.defineProperty(e, 'shiftKey', { value: shiftKey });
  Object.defineProperty(e, 'dataTransfer', { value: data });
  el.dispatchEvent(e);
  return e;
}
const rowEl = (pane, name) => {
  const i = T(pane).entries.findIndex((e) => e.name === name);
  return [...pane.el.rows.children].find((r) => Number(r.dataset.i) === i);
};

test('dragging: an unselected row goes alone, a selected one takes the selection; Shift at the drop moves', async () => {
  const shell = await page();
  select('a.txt', 'b.txt');
  const start = dragEvent('dragstart', rowEl(panes.left, 'sub'));
  assert.deepEqual([...dnd.drag.names], ['sub'], 'an unselected row is dragged alone');
  assert.equal(start.dataTransfer.items['text/plain'], '/w/sub');
  assert.equal(start.dataTransfer.effectAllowed, 'copyMove');
  dragEvent('dragend', rowEl(panes.left, 'sub'));
  assert.equal(dnd.drag, null);

  const s2 = dragEvent('dragstart', rowEl(panes.left, 'b.txt'));
  assert.equal(s2.dataTransfer.items['text/plain'], '/w/a.txt\n/w/b.txt');

  // over a file row of the same panel: no target, the drop is refused
  const own = dragEvent('dragover', rowEl(panes.left, 'a.txt'));
  assert.equal(own.defaultPrevented, false);
  assert.equal(panes.left.el.root.querySelectorAll('.drop').length, 0);
  // over a folder row of the same panel: that row is marked
  const over = dragEvent('dragover', rowEl(panes.left, 'sub'), { shiftKey: true });
  assert.equal(over.defaultPrevented, true);
  assert.equal(over.dataTransfer.dropEffect, 'move');
  assert.ok(rowEl(panes.left, 'sub').classList.contains('drop'));
  // over a file of the other panel: the whole list is marked, the own marks go when leaving
  dragEvent('dragleave', rowEl(panes.left, 'sub'));
  assert.equal(rowEl(panes.left, 'sub').classList.contains('drop'), false);
  const other = dragEvent('dragover', rowEl(panes.right, 'c.txt'));
  assert.equal(other.dataTransfer.dropEffect, 'copy');
  assert.ok(panes.right.el.list.classList.contains('drop'));

  // Shift held at the drop, not at the start, gives the move dialog for the dragged entries
  dragEvent('drop', rowEl(panes.right, 'c.txt'), { shiftKey: true });
  await settle();
  assert.equal(panes.right.el.list.classList.contains('drop'), false);
  assert.equal(dnd.drag, null);
  assert.equal(dialog().querySelector('h2').textContent, 'Move 2 items');
  assert.equal(field('dest').value, '/data');
  await confirm();
  assert.deepEqual(shell.sent('start_transfer')[0], {
    op: 'move', sources: ['/w/a.txt', '/w/b.txt'], dest: '/data', conflict: 'older', verify: null,
  });
  assert.equal(T(panes.left).selected.size, 0, 'the panel the drag came from loses its selection');

  // onto a folder row of the other panel, without Shift: the copy dialog for that folder
  dragEvent('dragstart', rowEl(panes.left, 'a.txt'));
  dragEvent('drop', rowEl(panes.right, 'inbox'));
  await settle();
  assert.equal(dialog().querySelector('h2').textContent, 'Copy “a.txt”');
  assert.equal(field('dest').value, '/data/inbox');
  closeDialogs();

  // dropped onto itself: nothing
  dragEvent('dragstart', rowEl(panes.left, 'sub'));
  dragEvent('drop', rowEl(panes.left, 'sub'));
  await settle();
  assert.equal(modalStack.length, 0);
});

test('a drag from another program marks nothing and cannot be dropped', async () => {
  await page();
  const over = dragEvent('dragover', rowEl(panes.right, 'inbox'));
  assert.equal(over.defaultPrevented, false);
  assert.equal(document.querySelectorAll('.drop').length, 0);
  dragEvent('drop', rowEl(panes.right, 'inbox'));
  await settle();
  assert.equal(modalStack.length, 0);
});
