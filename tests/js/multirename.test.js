// The multi-rename tool: masks, counters, dates, search and replace, case rules, the clashes
// of a plan, the two passes through temporary names against a back end that fails chosen
// renames, the dialog in a document, and the figure of a 10,000-name table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const {
  renamedName, planRename, renameMoves, runRenames, folderName, counterText, TEMP_PREFIX,
} = await import('../../ui/app/features/multirename/rename.js');
const { multiRename, visibleRows, tableRows, REGEX_DELAY_MS } = await import('../../ui/app/features/multirename/dialog.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { modalStack, dialogKey } = await import('../../ui/app/kit/dialog.js');
const { panes, T } = await import('../../ui/app/panels/model.js');
const { splitExt, join } = await import('../../ui/app/base/util.js');
const windowFeature = await import('../../ui/app/features/window/index.js');
const { run: runCommand } = await import('../../ui/app/commands/registry.js');

registerFeatures();
document.addEventListener('keydown', (e) => dialogKey(e));

const entry = (name, extra = {}) => {
  const e = { name, isDir: false, mtime: 0, ...extra };
  [e.base, e.ext] = splitExt(e);
  return e;
};
const opts = (o) => ({ nameMask: '[N]', extMask: '[E]', ...o });

test('masks, ranges, counters and dates build the new names', () => {
  // TZ=UTC is set for the js tests: 5 March 2024 01:30 local is this instant.
  const notes = entry('notes.txt', { mtime: Date.UTC(2024, 2, 5, 1, 30, 7) / 1000 });
  const cases = [
    [entry('a.txt'), 0, { nameMask: '[N]_[C]', digits: 3 }, 'a_001.txt'],
    [entry('b.txt'), 1, { nameMask: '[N]_[C]', digits: 3 }, 'b_002.txt'],
    [entry('report.txt'), 0, { nameMask: '[N2-4]' }, 'epo.txt'],
    [entry('report.txt'), 0, { nameMask: '[N9]' }, '.txt'],
    [entry('report.txt'), 0, { nameMask: '[N3-]' }, 'port.txt'],
    [entry('report.txt'), 0, { nameMask: '[N0]x' }, 'x.txt'],
    [entry('report.txt'), 0, { nameMask: '[N0-2]' }, 're.txt'],
    [entry('report.txt'), 0, { nameMask: '[N]', extMask: '' }, 'report'],
    [entry('report.txt'), 0, { nameMask: '[E]-[N1]', extMask: '[E2-3]' }, 'txt-r.xt'],
    [entry('sub.dir', { isDir: true }), 0, {}, 'sub.dir'],
    [entry('x.txt'), 0, { nameMask: '[P]-[P1-3]' }, 'music-mus.txt'],
    [notes, 0, { nameMask: '[Y]-[M]-[D]' }, '2024-03-05.txt'],
    [notes, 0, { nameMask: '[h][m][s]' }, '013007.txt'],
    [entry('a.txt'), 0, { nameMask: '[X] [N' }, '[X] [N.txt'],
    [entry('a.txt'), 0, { nameMask: '[n]' }, '[n].txt'],
    [entry('åäö.txt'), 0, { nameMask: '[N2]' }, 'ä.txt'],
    [entry('a.txt'), 2, { nameMask: '[C]', start: 10, step: -5, digits: 2 }, '00.txt'],
    [entry('a.txt'), 3, { nameMask: '[C]', start: 10, step: -5, digits: 3 }, '-005.txt'],
    [entry('a.txt'), 0, { nameMask: '[C]', start: 'x', step: '', digits: '0' }, '0.txt'],
    [entry('a.txt'), 4, { nameMask: '[C]', start: '', step: 'y', digits: 'z' }, '0.txt'],
  ];
  for (const [e, i, o, want] of cases) assert.equal(renamedName(e, i, opts(o), 'music'), want, `${e.name} ${JSON.stringify(o)}`);
  assert.equal(folderName('/'), '/');
  assert.equal(folderName('/home/u/music'), 'music');
  assert.equal(renamedName(entry('a.txt'), 0, opts({ nameMask: '[C]', digits: '1000000000' }), 'd'), `${'0'.repeat(63)}1.txt`,
    'an absurd width is capped, not allocated');
  assert.equal(counterText(-5, 0, 3, 0), '-005');
});

test('search and replace: literal text, regular expressions with groups, case rules on any letters', () => {
  const cases = [
    ['track 7.mp3', { search: '\\d+', replace: '#$&', regex: true }, 'track #7.mp#3'],
    ['a.b.c.txt', { search: '.', replace: '$&_' }, 'a$&_b$&_c$&_txt'],
    ['Foo foo.txt', { search: 'foo', replace: 'bar' }, 'bar bar.txt'],
    ['Foo foo.txt', { search: 'foo', replace: 'bar', caseSensitive: true }, 'Foo bar.txt'],
    ['2024-03-05 trip.jpg', { search: '(\\d+)-(\\d+)-(\\d+)', replace: '$3.$2.$1', regex: true }, '05.03.2024 trip.jpg'],
    ['IMG_1234.JPG', { search: '^img_(?<n>\\d+)', replace: 'photo-$<n>', regex: true }, 'photo-1234.JPG'],
    ['a.txt', { search: '(unclosed', replace: 'x', regex: true }, 'a.txt'],
    ['my_song-title.mp3', { case: 'title' }, 'My_Song-Title.Mp3'],
    ['ÉCOLE été.txt', { case: 'lower' }, 'école été.txt'],
    ['straße.txt', { case: 'upper' }, 'STRASSE.TXT'],
    ['élan vital.ÖL', { case: 'title' }, 'Élan Vital.Öl'],
    ['x 1a.txt', { case: 'title' }, 'X 1a.Txt'],
  ];
  for (const [name, o, want] of cases) assert.equal(renamedName(entry(name), 0, opts(o), 'd'), want, `${name} ${JSON.stringify(o)}`);
  const plan = planRename([entry('a.txt')], opts({ search: '[', regex: true }), 'd', new Set(['a.txt']));
  assert.match(plan.error, /./, 'a pattern that does not compile is reported');
  assert.equal(plan.rows[0].name, 'a.txt');
});

test('the plan marks duplicates, invalid names and names held by untouched entries', () => {
  const names = (p) => p.rows.map((r) => [r.old, r.name, r.err, r.changed]);
  const listing = new Set(['1.txt', '2.txt', 'x.txt', 'keep.txt', 'b.txt']);
  let p = planRename([entry('1.txt'), entry('2.txt')], opts({}), 'd', listing);
  assert.deepEqual(names(p), [['1.txt', '1.txt', false, false], ['2.txt', '2.txt', false, false]]);
  p = planRename([entry('1.txt'), entry('2.txt')], opts({ nameMask: 'x' }), 'd', listing);
  assert.equal(p.conflicts, 2, 'two targets to one name are both red');
  p = planRename([entry('b.txt')], opts({ nameMask: 'keep' }), 'd', listing);
  assert.deepEqual(names(p), [['b.txt', 'keep.txt', true, true]], 'an untouched entry holds the name');
  for (const mask of ['a/b', 'a\0b', '.', '..', '']) {
    p = planRename([entry('b')], opts({ nameMask: mask, extMask: '' }), 'd', listing);
    assert.equal(p.conflicts, 1, JSON.stringify(mask));
  }
  // Swapping is fine: each name is left by the entry that had it.
  p = planRename([entry('1.txt'), entry('2.txt')], opts({ nameMask: '[C]', start: 2, step: -1 }), 'd', listing);
  assert.deepEqual(names(p), [['1.txt', '2.txt', false, true], ['2.txt', '1.txt', false, true]]);
  // A target keeping its name holds it against another target.
  p = planRename([entry('1.txt'), entry('x.txt')], opts({ nameMask: 'x' }), 'd', listing);
  assert.equal(p.conflicts, 2);
});

/** A folder of names in memory whose rename refuses chosen steps and taken names. */
function fakeFolder(names, refuse = () => null) {
  const have = new Set(names);
  const log = [];
  const rename = async (from, to) => {
    const a = from.slice('/dd/'.length);
    const b = to.slice('/dd/'.length);
    log.push(`${a}>${b}`);
    const no = refuse(a, b);
    if (no) throw no;
    if (!have.has(a)) throw `${from}: No such file or directory`;
    if (have.has(b)) throw `${to} already exists`;
    have.delete(a);
    have.add(b);
  };
  return { have, log, rename };
}

test('swaps and renumbering go through temporary names in two passes; plain renames do not', async () => {
  const now = () => 777;
  const swap = planRename([entry('1.txt'), entry('2.txt')], opts({ nameMask: '[C]', start: 2, step: -1 }), 'd', new Set(['1.txt', '2.txt']));
  const moves = renameMoves(swap.rows, now);
  assert.deepEqual(moves.map((m) => m.tmp), [`${TEMP_PREFIX}777-0`, `${TEMP_PREFIX}777-1`]);
  let f = fakeFolder(['1.txt', '2.txt']);
  let out = await runRenames(moves, '/dd', f.rename, join);
  assert.deepEqual(out.failures, []);
  assert.deepEqual(f.log, ['1.txt>.dorvane-rename-777-0', '2.txt>.dorvane-rename-777-1',
    '.dorvane-rename-777-0>2.txt', '.dorvane-rename-777-1>1.txt']);

  const three = [entry('1.txt'), entry('2.txt'), entry('3.txt')];
  const renum = planRename(three, opts({ nameMask: '[C]', start: 2 }), 'd', new Set(['1.txt', '2.txt', '3.txt']));
  f = fakeFolder(['1.txt', '2.txt', '3.txt']);
  await runRenames(renameMoves(renum.rows, now), '/dd', f.rename, join);
  assert.deepEqual([...f.have].sort(), ['2.txt', '3.txt', '4.txt']);

  const plain = renameMoves(planRename([entry('a.txt'), entry('b.txt')], opts({ nameMask: 'n_[N]' }), 'd', new Set()).rows);
  assert.deepEqual(plain.map((m) => m.tmp), [null, null]);
  f = fakeFolder(['a.txt', 'b.txt', 'n_b.txt']);
  out = await runRenames(plain, '/dd', f.rename, join);
  assert.deepEqual(out.failures, ['b.txt: /dd/n_b.txt already exists'], 'a name taken by an unlisted file fails alone');
  assert.deepEqual([...f.have].sort(), ['b.txt', 'n_a.txt', 'n_b.txt']);
});

test('failures: the first pass drops a move, the second puts it back, a failed put-back names the temporary name', async () => {
  const three = new Set(['1.txt', '2.txt', '3.txt']);
  const renumber = () => renameMoves(planRename([entry('1.txt'), entry('2.txt'), entry('3.txt')],
    opts({ nameMask: '[C]', start: 2 }), 'd', three).rows, () => 5);

  // First pass: 2.txt cannot leave its name, so 1.txt cannot take it and goes back; 3 → 4 still runs.
  let f = fakeFolder([...three], (a) => (a === '2.txt' ? 'Permission denied' : null));
  let out = await runRenames(renumber(), '/dd', f.rename, join);
  assert.deepEqual(out.failures, ['2.txt: Permission denied', '1.txt: /dd/2.txt already exists']);
  assert.deepEqual([...f.have].sort(), ['1.txt', '2.txt', '4.txt']);
  assert.deepEqual(out.done.map((m) => m.old), ['3.txt']);

  // Second pass of a swap: 1.txt cannot take 2.txt and is put back; 2.txt then finds 1.txt taken
  // and is put back too. Nothing is lost, both failures are listed.
  const swap = renameMoves(planRename([entry('1.txt'), entry('2.txt')], opts({ nameMask: '[C]', start: 2, step: -1 }), 'd',
    new Set(['1.txt', '2.txt'])).rows, () => 5);
  f = fakeFolder(['1.txt', '2.txt'], (a, b) => (a.endsWith('-0') && b === '2.txt' ? 'Disk quota exceeded' : null));
  out = await runRenames(swap, '/dd', f.rename, join);
  assert.deepEqual(out.failures, ['1.txt: Disk quota exceeded', '2.txt: /dd/1.txt already exists']);
  assert.deepEqual([...f.have].sort(), ['1.txt', '2.txt']);

  // The put-back fails too: 3.txt cannot take 4.txt and its old name now belongs to the former
  // 2.txt. It stays under its temporary name, and the list says which and where.
  f = fakeFolder([...three], (a, b) => (b === '4.txt' ? 'Read-only file system' : null));
  out = await runRenames(renumber(), '/dd', f.rename, join);
  assert.deepEqual(out.failures, ['3.txt: Read-only file system',
    '3.txt: /dd/3.txt already exists; it is left as .dorvane-rename-5-2 in /dd']);
  assert.deepEqual([...f.have].sort(), ['.dorvane-rename-5-2', '2.txt', '3.txt']);
});

test('closing the window mid-run: no new first-pass rename starts and no file is left under a temporary name', async () => {
  // Each case: the targets' names, the name mask and counter, and how many first-pass renames
  // run before the window is asked to close. The stop is read before every rename.
  const cases = [
    // Renumbering 1..6 to 2..7, cut after three files left their names: every moved file's
    // new name is held by the next file, which is still in place, so all three go back.
    { names: ['1', '2', '3', '4', '5', '6'], o: { nameMask: '[C]', start: 2 }, after: 3,
      want: ['1', '2', '3', '4', '5', '6'] },
    // Two swaps, cut after three: the first pair is complete and finishes; the third file
    // cannot take its partner's name (still there) and goes back.
    { names: ['a', 'b', 'c', 'd'], after: 3,
      plan: [['a', 'b'], ['b', 'a'], ['c', 'd'], ['d', 'c']], want: ['a', 'b', 'c', 'd'], swapped: ['a', 'b'] },
    // Plain renames (no temporary names): the ones not started stay as they are.
    { names: ['p', 'q', 'r'], o: { nameMask: 'n_[N]' }, after: 1, want: ['n_p', 'q', 'r'] },
  ];
  for (const c of cases) {
    const targets = c.names.map((n) => entry(`${n}.txt`));
    let moves;
    if (c.plan) {
      moves = renameMoves(c.plan.map(([o, n]) => ({ old: `${o}.txt`, name: `${n}.txt`, changed: true })), () => 9);
    } else {
      moves = renameMoves(planRename(targets, opts(c.o), 'd', new Set(targets.map((t) => t.name))).rows, () => 9);
    }
    // Files carry their first names, so that where each ended up can be seen.
    const where = new Map(c.names.map((n) => [`${n}.txt`, `${n}.txt`]));
    let renames = 0;
    const f = fakeFolder(c.names.map((n) => `${n}.txt`));
    const rename = async (from, to) => {
      await f.rename(from, to);
      renames++;
      const a = from.slice(4);
      const b = to.slice(4);
      for (const [k, v] of where) if (v === a) where.set(k, b);
    };
    const firstPass = () => f.log.filter((l) => !l.startsWith(TEMP_PREFIX) && l.includes(`>${TEMP_PREFIX}`)).length;
    const out = await runRenames(moves, '/dd', rename, join, () => renames >= c.after);
    const label = JSON.stringify(c.names);
    assert.equal(moves[0].tmp ? firstPass() : f.log.length, c.after, `${label}: nothing starts after the stop`);
    assert.deepEqual([...f.have].filter((n) => n.startsWith(TEMP_PREFIX)), [], `${label}: no temporary name is left`);
    assert.deepEqual([...f.have].sort(), c.want.map((n) => `${n}.txt`).sort(), label);
    assert.deepEqual(out.failures, [], `${label}: a stop is not a failure`);
    for (const n of c.swapped ?? []) {
      assert.notEqual(where.get(`${n}.txt`), `${n}.txt`, `${label}: ${n} finished its swap`);
    }
  }
});

test('figure: the plan and the drawn rows for 10,000 names after one keystroke', () => {
  const targets = Array.from({ length: 10000 }, (_, i) => entry(`photo ${i}.jpg`, { mtime: 1.7e9 + i }));
  const listing = new Set(targets.map((t) => t.name));
  const o = opts({ nameMask: '[N]_[Y][M][D]_[C]', digits: 5, search: '(\\d+)', replace: '#$1', regex: true, case: 'title' });
  planRename(targets, o, 'd', listing);
  const times = [];
  for (let k = 0; k < 5; k++) {
    const t0 = performance.now();
    const plan = planRename(targets, o, 'd', listing);
    const [first, end] = visibleRows(0, 600, plan.rows.length);
    const html = tableRows(plan.rows, first, end);
    times.push(performance.now() - t0);
    assert.ok(end - first < 50, 'only the rows in sight are drawn');
    assert.ok(html.length < 10000);
  }
  times.sort((a, b) => a - b);
  // The time is printed, not asserted: on a loaded machine (the suites run side by side) a
  // bound would fail on the machine's load rather than on the code.
  console.log(`figure: multi-rename table for 10,000 names, one keystroke: median ${times[2].toFixed(1)} ms (goal ≤ 50 ms)`);
});

async function panelWith(entries) {
  const shell = fakeShell({ '/m': entries, '/v': [] });
  await showFolders('/m', '/v');
  shell.calls.length = 0;
  return shell;
}
const top = () => modalStack[modalStack.length - 1];
const setField = (name, value) => {
  const f = top().el.querySelector(`[name="${name}"]`);
  if (f.type === 'checkbox') f.checked = value;
  else f.value = value;
  f.dispatchEvent(new window.Event(f.type === 'checkbox' || f.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
};
const tableNow = () => [...top().el.querySelectorAll('tbody tr:not(.spacer)')].map((r) =>
  [...r.children].map((td) => td.textContent + (td.className ? `!${td.className}` : '')).join(' → '));

test('the dialog: a live table, red names refusing Rename, a swap run with the panel reloaded and the cursor kept', async () => {
  const shell = await panelWith([{ name: '1.txt' }, { name: '2.txt' }, { name: 'other.txt' }]);
  const tab = T(panes.left);
  for (const n of ['1.txt', '2.txt']) tab.selected.add(n);
  tab.cursor = tab.entries.findIndex((e) => e.name === '2.txt');
  const done = multiRename();
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'Multi-rename 2 items');
  const mask = top().el.querySelector('[name="nameMask"]');
  assert.equal(document.activeElement, mask);
  assert.deepEqual([mask.selectionStart, mask.selectionEnd], [0, 3]);
  assert.deepEqual(tableNow(), ['1.txt → 1.txt', '2.txt → 2.txt']);

  setField('nameMask', 'other');
  assert.deepEqual(tableNow(), ['1.txt → other.txt!err', '2.txt → other.txt!err']);
  assert.match(top().el.querySelector('.rename-status').textContent, /^2 new names cannot be used/);
  clearToasts();
  press('Enter', { target: mask });
  assert.deepEqual(toasts(), [{ text: 'Fix the names marked in red first', error: true }]);
  assert.equal(modalStack.length, 1);

  // A regular expression waits for typing to pause; a broken one says why.
  setField('regex', true);
  setField('nameMask', '[N]');
  setField('search', '(');
  await new Promise((r) => setTimeout(r, REGEX_DELAY_MS + 30));
  assert.match(top().el.querySelector('.rename-status').textContent, /^The regular expression does not work: /);
  setField('search', '');
  setField('regex', false);

  setField('nameMask', '[C]');
  setField('start', '2');
  setField('step', '-1');
  assert.deepEqual(tableNow(), ['1.txt → 2.txt!changed', '2.txt → 1.txt!changed']);
  [...top().el.querySelectorAll('.buttons button')].find((b) => b.textContent === 'Rename').click();
  await done;
  assert.equal(shell.sent('rename_path').length, 4, 'two passes through temporary names');
  assert.ok(shell.sent('rename_path').every((a) => a.from.startsWith('/m/') && a.to.startsWith('/m/')));
  assert.deepEqual(shell.names('/m'), ['1.txt', '2.txt', 'other.txt']);
  assert.equal(T(panes.left).selected.size, 0, 'the selection is cleared');
  assert.equal(T(panes.left).entries[T(panes.left).cursor].name, '1.txt', 'the cursor follows its file to its new name');
});

test('nothing opens inside an archive or without targets; a failed rename is listed', async () => {
  let shell = await panelWith([{ name: 'a.txt' }]);
  T(panes.left).archive = '/m.zip';
  clearToasts();
  await multiRename();
  assert.equal(modalStack.length, 0);
  assert.match(toasts()[0].text, /^Renaming isn't possible inside an archive/);
  T(panes.left).archive = null;

  shell = await panelWith([]);
  await multiRename();
  assert.equal(modalStack.length, 0);

  shell = await panelWith([{ name: 'a.txt' }]);
  const tab = T(panes.left);
  tab.cursor = tab.entries.findIndex((e) => e.name === 'a.txt');
  shell.folders.get('/m').push({ name: '.hidden-b.txt', isDir: false, isLink: false, size: 0, mtime: 0, mode: 0 });
  const done = multiRename();
  await settle();
  setField('nameMask', '.hidden-b');
  assert.deepEqual(tableNow(), ['a.txt → .hidden-b.txt!changed'], 'a name the panel does not list is not red');
  press('Enter', { target: top().el.querySelector('[name="nameMask"]') });
  await done;
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'Some files could not be renamed');
  assert.match(top().el.querySelector('td.err').textContent, /^a\.txt: \/m\/\.hidden-b\.txt: File exists/);
  top().close(null);
});

test('closing the window while a run goes: the page holds the close, finishes the moved files, says so, then closes', async () => {
  const names = Array.from({ length: 8 }, (_, i) => `${i + 1}.txt`);
  // Every rename waits until the test lets it go, so that the close lands mid-run.
  const gates = [];
  const pass = () => new Promise((resolve) => gates.push(resolve));
  const slow = fakeShell({ '/m': names.map((name) => ({ name })), '/v': [] }, {
    rename_path: async ({ from, to }) => {
      await pass();
      const list = slow.folders.get('/m');
      const a = from.slice(3);
      const b = to.slice(3);
      if (list.some((e) => e.name === b)) throw `${to} already exists`;
      list.find((e) => e.name === a).name = b;
      return null;
    },
  });
  await showFolders('/m', '/v');
  windowFeature.wire?.();
  assert.equal(slow.emit('close-requested', null), false, 'nothing running: the shell may close at once');

  const tab = T(panes.left);
  for (const n of names) tab.selected.add(n);
  const done = multiRename();
  await settle();
  setField('nameMask', '[C]');
  setField('start', '2');
  [...top().el.querySelectorAll('.buttons button')].find((b) => b.textContent === 'Rename').click();
  const step = async () => {
    await settle();
    gates.shift()?.();
    await settle();
  };
  for (let k = 0; k < 3; k++) await step();
  const started = () => slow.sent('rename_path').length;
  assert.equal(started(), 4, 'three renames done, the fourth waiting');

  assert.equal(slow.emit('close-requested', null), true, 'the page holds the close');
  assert.equal(document.querySelector('#pane-left .status').textContent, 'Finishing the rename before closing…');
  // F10 meanwhile closes nothing either.
  runCommand('quit');
  await settle();
  const closes = () => slow.windowCalls.filter(([call]) => call === 'close');
  assert.deepEqual(closes(), []);
  for (let k = 0; k < 20 && gates.length; k++) await step();
  await done;
  await settle();
  const sent = slow.sent('rename_path');
  const firstPass = sent.filter((a) => !a.from.includes(TEMP_PREFIX)).length;
  assert.equal(firstPass, 4, 'no first-pass rename starts after the close request');
  assert.deepEqual(slow.names('/m').filter((n) => n.startsWith(TEMP_PREFIX)), []);
  assert.deepEqual(slow.names('/m'), [...names].sort());
  assert.deepEqual(closes(), [['close']], 'the page closes the window once it is done');
  assert.equal(modalStack.length, 0, 'no error list is shown on the way out');
});
