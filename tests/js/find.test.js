// Find files in the page: the model's handling of early, late and foreign events, and the
// dialog against an in-memory shell: fields, keys, streamed batches drawn only where they can
// be seen, stopping, closing, a bad pattern, going to a hit, and names that hold markup.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom();
const model = await import('../../ui/app/features/find/model.js');
const { searchDialog } = await import('../../ui/app/features/find/dialog.js');
const { wireSearchEvents, openSearch } = await import('../../ui/app/features/find/events.js');
const { tableRows } = await import('../../ui/app/features/find/markup.js');
const { panes, view, newTab, T } = await import('../../ui/app/panels/model.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { settings } = await import('../../ui/app/base/settings.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { commandForKey } = await import('../../ui/app/commands/registry.js');
const { ROW_H } = await import('../../ui/app/base/util.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const hit = (path, extra = {}) => ({ path, isDir: false, size: 1536, mtime: 1700000000, ...extra });

test('the model keeps early events, replays only its own id, and ignores other searches', () => {
  const f = model.newFind();
  model.beginSearch(f);
  assert.equal(f.status, 'Searching…');
  // Before the id: everything waits, a foreign search's events too.
  assert.equal(model.takeBatch(f, { id: 9, hits: [hit('/old/x')], scanned: 1, current: '/old' }), null);
  assert.equal(model.takeBatch(f, { id: 4, hits: [hit('/a/1'), hit('/a/2')], scanned: 5, current: '/a' }), null);
  assert.equal(model.takeDone(f, { id: 4, found: 3, cancelled: false }), false);
  assert.equal(model.takeBatch(f, { id: 4, hits: [hit('/b/3')], scanned: 1234567, current: '' }), null);
  assert.equal(f.pending.length, 4);
  // The id: the replay keeps arrival order; the done that came before the final batch still
  // ends the search, and the later batch of the same id then finds it ended.
  assert.equal(model.started(f, 4), false);
  assert.deepEqual(f.hits.map((h) => h.path), ['/a/1', '/a/2']);
  assert.equal(f.running, null);
  assert.equal(f.status, 'Done — 3 found');
  assert.equal(f.pending.length, 0);

  const g = model.newFind();
  model.beginSearch(g);
  g.stopAsked = true;
  assert.equal(model.started(g, 5), true, 'a stop asked for while starting is passed on');
  const first = model.takeBatch(g, { id: 5, hits: [hit('/x/1')], scanned: 1200, current: '/x' });
  assert.deepEqual(first, { added: 1, chose: true });
  assert.equal(g.cur, 0);
  g.cur = 0;
  const second = model.takeBatch(g, { id: 5, hits: [hit('/x/2')], scanned: 2400, current: '/x/deeper' });
  assert.deepEqual(second, { added: 1, chose: false }, 'later batches leave the choice alone');
  assert.equal(g.status, 'Found 2 · scanned 2,400 · /x/deeper');
  // the final batch (empty `current`) leaves the status line as it was
  model.takeBatch(g, { id: 5, hits: [], scanned: 3000, current: '' });
  assert.equal(g.status, 'Found 2 · scanned 2,400 · /x/deeper');
  assert.equal(model.takeBatch(g, { id: 6, hits: [hit('/y')], scanned: 1, current: '/' }), null);
  assert.equal(model.takeDone(g, { id: 6, found: 1, cancelled: false }), false);
  assert.equal(model.takeDone(g, { id: 5, found: 12345, cancelled: true }), true);
  assert.equal(g.status, 'Stopped — 12,345 found');

  const h = model.newFind();
  model.beginSearch(h);
  model.startFailed(h, "error parsing glob '[x': unclosed character class; missing ']'");
  assert.equal(h.running, null);
  assert.equal(h.status, "error parsing glob '[x': unclosed character class; missing ']'");
});

test('a batch of half a million hits is taken whole', () => {
  const f = model.newFind();
  model.beginSearch(f);
  model.started(f, 1);
  const hits = Array.from({ length: 500000 }, (_, i) => hit(`/h/${i}`));
  assert.deepEqual(model.takeBatch(f, { id: 1, hits, scanned: 500000, current: '/h' }), { added: 500000, chose: true });
  assert.equal(f.hits.length, 500000);
  assert.equal(f.status, 'Found 500,000 · scanned 500,000 · /h');
});

test('choices clamp to the hits, and hits split into folder and name', () => {
  const f = model.newFind();
  assert.equal(model.clampChoice(f, 0), -1);
  f.hits = [hit('/a'), hit('/b'), hit('/c')];
  for (const [asked, got] of [[-1, 0], [1, 1], [7, 2]]) assert.equal(model.clampChoice(f, asked), got);
  assert.deepEqual(model.hitPlace('/srv/a/b.txt'), { dir: '/srv/a', name: 'b.txt' });
  assert.deepEqual(model.hitPlace('/top'), { dir: '/', name: 'top' });
});

test('the viewer steps from a hit to the nearest file hit either way, over folders, never wrapping', () => {
  const f = model.newFind();
  assert.equal(model.fileHitFrom(f, 0, 1), -1, 'no hits');
  f.hits = [hit('/d1', { isDir: true }), hit('/a'), hit('/d2', { isDir: true }), hit('/d3', { isDir: true }), hit('/b'), hit('/d4', { isDir: true })];
  const cases = [
    // [from, direction, index]
    [1, 1, 4],
    [4, -1, 1],
    [4, 1, -1],
    [1, -1, -1],
    [0, 1, 1],
    [2, -1, 1],
    [5, -1, 4],
  ];
  for (const [from, d, want] of cases) assert.equal(model.fileHitFrom(f, from, d), want, `${from} ${d}`);
});

test('rows are drawn only where they can be seen, between spacers for the rest', () => {
  const hits = Array.from({ length: 100000 }, (_, i) => hit(`/big/f${i}`));
  const html = tableRows(hits, 5000, 5040, 5001);
  const box = document.createElement('tbody');
  box.innerHTML = html;
  const rows = box.querySelectorAll('tr[data-i]');
  assert.equal(rows.length, 40);
  assert.equal(rows[0].dataset.i, '5000');
  assert.ok(rows[1].classList.contains('cur'));
  const spacers = [...box.querySelectorAll('tr.spacer td')].map((td) => td.style.height);
  assert.deepEqual(spacers, [`${5000 * 22}px`, `${(100000 - 5040) * 22}px`]);
});

test('a hit whose size and time are unknown shows empty cells, not a 0-byte file', () => {
  const box = document.createElement('tbody');
  box.innerHTML = tableRows(
    [hit('/a/gone', { size: null, mtime: null }), hit('/a/empty', { size: 0 }), hit('/a/dir', { isDir: true, size: 0, mtime: null })],
    0,
    3,
    -1,
  );
  const cells = [...box.querySelectorAll('tr[data-i]')].map((tr) => [...tr.querySelectorAll('td')].slice(1).map((td) => td.textContent));
  assert.deepEqual(cells, [
    ['', ''],
    ['0 B', cells[1][1]],
    ['', ''],
  ]);
  assert.notEqual(cells[1][1], '');
});

// One shell for the whole file: the page follows the search events once.
const noPreview = () => {
  throw 'read_preview is not available in this build';
};
const behave = { start: () => 11, cancel: () => null, preview: noPreview };
const shell = fakeShell(
  {
    '/home/u': [{ name: 'src', isDir: true }],
    '/home/u/src': [{ name: 'lib', isDir: true }],
    '/home/u/src/lib': [{ name: 'a.rs', size: 3 }, { name: 'b.rs', size: 4 }, { name: HOSTILE, size: 5 }],
  },
  {
    start_search: (args) => behave.start(args),
    cancel_job: () => behave.cancel(),
    read_preview: (args) => behave.preview(args),
  },
);
wireSearchEvents();

async function openFind() {
  for (const id of ['left', 'right']) {
    panes[id].tabs = [newTab('/home/u/src')];
    panes[id].cur = 0;
    await loadDir(panes[id], '/home/u/src', { silent: true });
  }
  view.active = 'left';
  shell.calls.length = 0;
  clearToasts();
  const closed = searchDialog();
  await settle();
  return { closed, el: modalStack[modalStack.length - 1].el };
}
const rowsOf = (el) => [...el.querySelectorAll('tbody tr[data-i]')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
const status = (el) => el.querySelector('.status-line').textContent;

test('Alt+F7 and Ctrl+Shift+F name the command; the dialog opens on the active folder with the last pattern', async () => {
  assert.equal(commandForKey('A-F7'), 'search');
  assert.equal(commandForKey('C-S-F'), 'search');
  settings.search = '*.rs;*.toml';
  const { closed, el } = await openFind();
  assert.equal(el.querySelector('h2').textContent, 'Find files');
  assert.equal(el.querySelector('input[name="root"]').value, '/home/u/src');
  const pattern = el.querySelector('input[name="pattern"]');
  assert.equal(pattern.value, '*.rs;*.toml');
  assert.equal(document.activeElement, pattern);
  assert.equal(pattern.selectionStart, 0);
  assert.equal(pattern.selectionEnd, pattern.value.length);
  assert.deepEqual([...el.querySelectorAll('.find-fields label')].map((l) => l.textContent.trim()),
    ['Search in', 'File name(s) — *.rs;*.toml', 'Containing text', 'Case sensitive', 'Include hidden']);
  assert.deepEqual([...el.querySelectorAll('input[type="checkbox"]')].map((c) => [c.name, c.checked]),
    [['caseSensitive', false], ['hidden', false]]);
  assert.deepEqual([...el.querySelectorAll('th')].map((t) => t.textContent), ['Path', 'Size', 'Modified']);
  assert.equal(status(el), model.HELP_TEXT);
  assert.deepEqual([...el.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Start', 'Stop', 'View', 'Go to file', 'Close']);
  press('Escape');
  await closed;
  assert.equal(modalStack.length, 0);
  assert.equal(openSearch(), null);
});

test('Enter starts; batches stream in; Escape stops, a second Escape closes', async () => {
  let early = null;
  behave.start = () => {
    // The first batch comes before the id does.
    shell.emit('search-result', { id: 21, hits: [hit('/home/u/src/lib/a.rs')], scanned: 3, current: '/home/u/src/lib' });
    early = openSearch();
    return 21;
  };
  const { closed, el } = await openFind();
  el.querySelector('input[name="pattern"]').value = '*.rs';
  el.querySelector('input[name="content"]').value = ' fn ';
  el.querySelector('input[name="hidden"]').checked = true;
  press('Enter', { target: el.querySelector('input[name="pattern"]') });
  await settle();
  assert.ok(early);
  assert.deepEqual(shell.sent('start_search'), [{ root: '/home/u/src', pattern: '*.rs', content: ' fn ', caseSensitive: false, hidden: true }]);
  assert.equal(settings.search, '*.rs', 'the pattern is remembered');
  assert.deepEqual(rowsOf(el), [['/home/u/src/lib/a.rs', '1.5 KB', '2023-11-14 22:13']]);
  assert.ok(el.querySelector('tr[data-i="0"]').classList.contains('cur'), 'the first hit is chosen');
  shell.emit('search-result', { id: 21, hits: [hit('/home/u/src/lib', { isDir: true, size: 0 }), hit(`/home/u/src/lib/${HOSTILE}`)], scanned: 1234, current: '/home/u/src/lib' });
  shell.emit('search-result', { id: 99, hits: [hit('/elsewhere')], scanned: 1, current: '/' });
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(rowsOf(el).map((r) => r[0]), ['/home/u/src/lib/a.rs', '/home/u/src/lib/', `/home/u/src/lib/${HOSTILE}`]);
  assert.equal(rowsOf(el)[1][1], '', 'no size for a folder');
  assert.equal(el.querySelectorAll('tbody b').length, 0, 'names are text, never markup');
  assert.equal(status(el), 'Found 3 · scanned 1,234 · /home/u/src/lib');
  // Down from the field leaves it and chooses the next hit; Up on the first stays there.
  press('ArrowDown', { target: el.querySelector('input[name="content"]') });
  assert.notEqual(document.activeElement?.name, 'content');
  assert.ok(el.querySelector('tr[data-i="1"]').classList.contains('cur'));
  press('ArrowUp');
  press('ArrowUp');
  assert.ok(el.querySelector('tr[data-i="0"]').classList.contains('cur'));
  press('Escape');
  await settle();
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 21 }]);
  assert.equal(modalStack.length, 1, 'the dialog stays');
  shell.emit('search-done', { id: 21, found: 3, cancelled: true });
  assert.equal(status(el), 'Stopped — 3 found');
  assert.equal(rowsOf(el).length, 3, 'the hits stay');
  press('Escape');
  await closed;
  assert.equal(modalStack.length, 0);
});

test('closing while a search runs cancels it; one still starting is cancelled once its id comes', async () => {
  let answer;
  behave.start = () => new Promise((r) => { answer = r; });
  const { closed, el } = await openFind();
  press('Enter', { target: el.querySelector('input[name="pattern"]') });
  await settle();
  press('Escape'); // stops a starting search: it is cancelled once the id is there
  assert.equal(modalStack.length, 1);
  el.querySelector('.buttons button:last-child').click();
  await closed;
  assert.deepEqual(shell.sent('cancel_job'), []);
  answer(31);
  await settle();
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 31 }]);
  shell.emit('search-result', { id: 31, hits: [hit('/late')], scanned: 1, current: '/' });

  behave.start = () => 32;
  const second = await openFind();
  press('Enter', { target: second.el.querySelector('input[name="pattern"]') });
  await settle();
  second.el.querySelector('.buttons button:last-child').click();
  await second.closed;
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 32 }]);
});

test('a new Start cancels the running search first and shows only the new hits', async () => {
  let next = 40;
  behave.start = () => ++next;
  const { closed, el } = await openFind();
  const field = el.querySelector('input[name="pattern"]');
  press('Enter', { target: field });
  await settle();
  shell.emit('search-result', { id: 41, hits: [hit('/one')], scanned: 1, current: '/' });
  press('Enter', { target: field });
  await settle();
  await settle();
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 41 }]);
  shell.emit('search-result', { id: 41, hits: [hit('/old')], scanned: 2, current: '/' });
  shell.emit('search-result', { id: 42, hits: [hit('/two')], scanned: 1, current: '/' });
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(rowsOf(el).map((r) => r[0]), ['/two']);
  press('Escape');
  shell.emit('search-done', { id: 42, found: 1, cancelled: true });
  press('Escape');
  await closed;
});

test('a bad pattern shows the back end\'s text; the viewer of a hit reports a failed preview; Go to file lands on the hit', async () => {
  behave.start = () => {
    throw "error parsing glob '[x': unclosed character class; missing ']'";
  };
  const { closed, el } = await openFind();
  press('Enter', { target: el.querySelector('input[name="pattern"]') });
  await settle();
  assert.equal(status(el), "error parsing glob '[x': unclosed character class; missing ']'");
  assert.equal(rowsOf(el).length, 0);

  behave.start = () => 50;
  press('Enter', { target: el.querySelector('input[name="pattern"]') });
  await settle();
  shell.emit('search-result', { id: 50, hits: [hit('/home/u/src/lib', { isDir: true }), hit('/home/u/src/lib/b.rs')], scanned: 9, current: '/home/u/src' });
  shell.emit('search-done', { id: 50, found: 2, cancelled: false });
  assert.equal(status(el), 'Done — 2 found');
  press('F3', { target: el.querySelector('.results') });
  await settle();
  assert.deepEqual(shell.sent('read_preview'), [], 'a folder hit has nothing to view');
  press('ArrowDown', { target: el.querySelector('.results') });
  press('F3', { target: el.querySelector('.results') });
  await settle();
  assert.deepEqual(shell.sent('read_preview'), [{ path: '/home/u/src/lib/b.rs', hex: false }]);
  // The viewer opens over the dialog and says there why the file could not be read.
  const viewer = modalStack.at(-1).el;
  assert.ok(viewer.classList.contains('viewer'));
  assert.equal(viewer.querySelector('h2').textContent, '/home/u/src/lib/b.rs');
  assert.equal(viewer.querySelector('.viewer-body pre.err').textContent, 'read_preview is not available in this build');
  assert.deepEqual(toasts(), []);
  press('Escape');
  assert.equal(modalStack.at(-1).el, el, 'Escape closes the viewer only');
  // Enter on a button goes to the chosen hit rather than pressing it.
  press('Enter', { target: el.querySelector('.buttons button') });
  await closed;
  await settle();
  await settle();
  assert.equal(T(panes.left).path, '/home/u/src/lib');
  assert.equal(T(panes.left).entries[T(panes.left).cursor].name, 'b.rs');
});

test('the table grows with every batch, though the rows in sight stay the same', async () => {
  behave.start = () => 60;
  const { closed, el } = await openFind();
  press('Enter', { target: el.querySelector('input[name="pattern"]') });
  await settle();
  // What the table stands for: its drawn rows and the rows its spacers hold the room of.
  const rowsStoodFor = () => el.querySelectorAll('tbody tr[data-i]').length
    + [...el.querySelectorAll('tbody tr.spacer td')].reduce((n, td) => n + parseFloat(td.style.height) / ROW_H, 0);
  const batch = (from) => Array.from({ length: 500 }, (_, i) => hit(`/many/f${from + i}`));
  for (const [from, total] of [[0, 500], [500, 1000], [1000, 1500]]) {
    shell.emit('search-result', { id: 60, hits: batch(from), scanned: total, current: '/many' });
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(rowsStoodFor(), total, `after ${total} hits`);
  }
  shell.emit('search-done', { id: 60, found: 1500, cancelled: false });
  press('Escape');
  await closed;
});

test('Enter pressed again while a restart waits for the old search to stop starts one search, not two', async () => {
  let next = 70;
  behave.start = () => ++next;
  const { closed, el } = await openFind();
  const field = el.querySelector('input[name="pattern"]');
  press('Enter', { target: field });
  await settle();
  // cancel_job answers only when let go, as a busy back end would.
  const cancels = [];
  behave.cancel = () => new Promise((r) => cancels.push(r));
  press('Enter', { target: field });
  press('Enter', { target: field });
  await settle();
  for (const go of cancels.splice(0)) go(null);
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(shell.sent('start_search').length, 2, 'the first search and one restart');
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 71 }]);
  shell.emit('search-result', { id: 72, hits: [hit('/two')], scanned: 1, current: '/' });
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(rowsOf(el).map((r) => r[0]), ['/two']);

  // Escape while the restart waits: the old search is stopped and no new one starts.
  press('Enter', { target: field });
  await settle();
  press('Escape');
  for (const go of cancels.splice(0)) go(null);
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(shell.sent('start_search').length, 2, 'nothing started after the stop');
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 71 }, { id: 72 }]);
  assert.equal(status(el), 'Stopped — 1 found');
  assert.deepEqual(rowsOf(el).map((r) => r[0]), ['/two'], 'the hits stay');
  behave.cancel = () => null;
  press('Escape');
  await closed;
});

test('F3 views a hit as F3 views a panel\'s file: H asks for the dump, N and P choose the next file hits', async () => {
  behave.start = () => 80;
  behave.preview = ({ path, hex }) => ({ kind: 'text', text: `${hex ? 'dump' : 'text'} of ${path}`, dataUrl: '', size: 1, truncated: false });
  try {
    const { closed, el } = await openFind();
    press('Enter', { target: el.querySelector('input[name="pattern"]') });
    await settle();
    shell.emit('search-result', {
      id: 80, scanned: 4, current: '/s',
      hits: [hit('/s/a.rs'), hit('/s/d', { isDir: true }), hit('/s/b.rs'), hit('/s/e', { isDir: true })],
    });
    shell.emit('search-done', { id: 80, found: 4, cancelled: false });
    shell.calls.length = 0;
    press('F3', { target: el.querySelector('.results') });
    await settle();
    const viewer = modalStack.at(-1).el;
    const shown = () => [viewer.querySelector('h2').textContent, viewer.querySelector('.viewer-body').textContent];
    assert.deepEqual(shown(), ['/s/a.rs', 'text of /s/a.rs']);
    assert.equal(viewer.querySelector('.viewer-hint').textContent, 'T text · H hex · W wrap · N/P next/previous file · Esc close');
    assert.deepEqual([...viewer.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Text / Hex', 'Wrap', 'Open externally', 'Close']);
    assert.equal(document.activeElement.textContent, 'Close');
    const chosen = () => [...el.querySelectorAll('tbody tr.cur')].map((tr) => tr.dataset.i);

    press('h');
    await settle();
    assert.deepEqual(shown(), ['/s/a.rs', 'dump of /s/a.rs']);
    press('t');
    press('n');
    await settle();
    assert.deepEqual(shown(), ['/s/b.rs', 'text of /s/b.rs'], 'N passes over the folder hit');
    assert.deepEqual(chosen(), ['2'], 'the dialog chooses the hit shown');
    press('n');
    await settle();
    assert.deepEqual(shown(), ['/s/b.rs', 'text of /s/b.rs'], 'N on the last file hit stays');
    press('p');
    await settle();
    assert.deepEqual(shown(), ['/s/a.rs', 'text of /s/a.rs']);
    assert.deepEqual(chosen(), ['0']);
    assert.deepEqual(shell.sent('read_preview').map((a) => [a.path, a.hex]),
      [['/s/a.rs', false], ['/s/a.rs', true], ['/s/a.rs', false], ['/s/b.rs', false], ['/s/a.rs', false]]);
    press('F3');
    assert.equal(modalStack.at(-1).el, el, 'F3 closes the viewer, back to the hits');
    assert.equal(status(el), 'Done — 4 found');
    press('Escape');
    await closed;
  } finally {
    behave.preview = noPreview;
  }
});
