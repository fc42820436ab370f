// The panel engine in a document: virtual rows and their reuse, escaping of hostile names,
// the status line, loads that overlap, cursor and selection after loads, the folder watch,
// the "dir-changed" debounce, tabs, quick search and the filter bar. The shell is a fake
// that answers from an in-memory folder tree and can hold answers back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { setBridge } from '../../ui/app/base/bridge.js';
import { panes, view, newTab, T, UP_ENTRY, closedTabs, targetEntries, targetPaths, describe, cursorEntry } from '../../ui/app/panels/model.js';
import { buildPane } from '../../ui/app/panels/panes.js';
import { switchTab, addTab, closeTab, reopenTab, closeOtherTabs, togglePin } from '../../ui/app/panels/tabs.js';
import { setActive } from '../../ui/app/panels/active.js';
import { renderRows, rowRange, statusText, setCursor, moveSelection } from '../../ui/app/panels/rows.js';
import { render } from '../../ui/app/panels/frame.js';
import { loadDir, refresh, dirChanged, CHANGE_DELAY_MS, setSort } from '../../ui/app/panels/load.js';
import { applySort, countsOf } from '../../ui/app/panels/tabview.js';
import { quickSearchFind, quickSearchKey } from '../../ui/app/panels/quicksearch.js';
import { chipsFor, toggleChip } from '../../ui/app/panels/filterbar.js';
import { openFilter, setFilter } from '../../ui/app/panels/filter.js';
import { settings } from '../../ui/app/base/settings.js';
import { splitExt, ROW_H } from '../../ui/app/base/util.js';
import { manualTimeouts } from './support/timeouts.js';

const root = new URL('../../', import.meta.url).pathname;
const html = readFileSync(`${root}ui/index.html`, 'utf8').replace(/<script[^>]*><\/script>/, '');
const dom = new JSDOM(html, { pretendToBeVisual: true, url: 'http://localhost/' });
Object.assign(globalThis, {
  window: dom.window,
  document: dom.window.document,
  localStorage: dom.window.localStorage,
  requestAnimationFrame: (f) => setTimeout(f, 0),
  cancelAnimationFrame: (id) => clearTimeout(id),
});

// A name made to break markup and attribute quoting if it were ever pasted unescaped (file
// names hold no "/", so the closing tag is spelt with a backslash).
const HOSTILE = `<b>x"y<\\b>' onmouseover='z&amp;`;
const tick = () => new Promise((r) => setImmediate(r));

const file = (name, size = 1, mtime = 1000) => ({ name, isDir: false, isLink: false, size, mtime, mode: 0o644 });
const dir = (name) => ({ name, isDir: true, isLink: false, size: 0, mtime: 1000, mode: 0o755 });

/** The fake shell: folders by path, every call recorded, answers held back on request. */
const shell = {
  folders: {},
  calls: [],
  held: new Map(),
  failWatch: false,
  reset(folders) {
    this.folders = folders;
    this.calls = [];
    this.held.clear();
  },
  hold(path) {
    this.held.set(path, []);
    return () => {
      const waiting = this.held.get(path);
      this.held.delete(path);
      for (const go of waiting) go();
    };
  },
  lists() {
    return this.calls.filter((c) => c[0] === 'list_dir').map((c) => c[1].path);
  },
};
const norm = (p) => (p === '~' ? '/home/u' : p.length > 1 ? p.replace(/\/+$/, '') : p);
setBridge({
  invoke(cmd, args) {
    shell.calls.push([cmd, args]);
    if (cmd === 'watch_dir') return shell.failWatch ? Promise.reject('no watch here') : Promise.resolve(null);
    if (cmd !== 'list_dir') return Promise.resolve(null);
    const path = norm(args.path);
    const answer = () => {
      const entries = shell.folders[path];
      if (!entries) return Promise.reject(`${path}: No such file or directory (os error 2)`);
      return Promise.resolve({ path, entries: entries.map((e) => ({ ...e })), free: 2048, archive: null });
    };
    if (shell.held.has(args.path)) return new Promise((r) => shell.held.get(args.path).push(() => r(answer())));
    return answer();
  },
  listen: () => () => {},
  window: { setTitle: () => Promise.resolve(), close: () => Promise.resolve() },
});

for (const id of ['left', 'right']) buildPane(id);
const left = panes.left;
const right = panes.right;
const listHeight = 440;
for (const pane of [left, right]) {
  Object.defineProperty(pane.el.list, 'clientHeight', { get: () => listHeight, configurable: true });
}

/** Resets a panel to one fresh tab at `path`. */
function fresh(pane, path = '/start') {
  pane.tabs = [newTab(path)];
  pane.cur = 0;
  pane.watched = null;
  pane.qs = null;
  pane.rendered = '';
  pane.el.list.scrollTop = 0;
}
const names = (pane) => T(pane).entries.map((e) => e.name);
const toastTexts = () => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent);
const clearToasts = () => document.getElementById('toasts').replaceChildren();

test('rows: only those in sight exist, their elements are reused, and a cursor move swaps classes only', async () => {
  assert.deepEqual(rowRange(0, 440, 10000), [0, 24]);
  assert.deepEqual(rowRange(0, 0, 10000), [0, Math.ceil(800 / 22) + 4], 'no height counts as 800 px');
  assert.deepEqual(rowRange(22 * 1000, 440, 10000), [996, 1024]);
  assert.deepEqual(rowRange(0, 440, 5), [0, 5]);

  const big = Array.from({ length: 9999 }, (_, i) => file(`f${i}.txt`, i));
  shell.reset({ '/big': big });
  fresh(left);
  assert.equal(await loadDir(left, '/big'), true);
  const rows = () => [...left.el.rows.querySelectorAll('.row')];
  assert.equal(left.el.spacer.style.height, '220000px');
  assert.equal(rows().length, 24);
  assert.deepEqual(rows().map((r) => Number(r.dataset.i)).sort((a, b) => a - b), [...Array(24).keys()]);

  const before = rows();
  setCursor(left, 3);
  assert.deepEqual(rows(), before, 'the same elements after a cursor move');
  assert.deepEqual(rows().filter((r) => r.classList.contains('cursor')).map((r) => r.dataset.i), ['3']);

  // Scrolling by one row refills one element; the others keep element and content.
  const byIndex = new Map(rows().map((r) => [r.dataset.i, r]));
  left.el.list.scrollTop = 22 * 5;
  renderRows(left);
  const after = new Map(rows().map((r) => [r.dataset.i, r]));
  assert.ok(rows().length <= Math.floor(listHeight / 22) + 10);
  for (let i = 5; i < 24; i++) assert.equal(after.get(String(i)), byIndex.get(String(i)), `row ${i} kept`);
  assert.equal(after.get('28').querySelector('.text').textContent, 'f27');
  assert.equal(after.get('28').style.top, `${28 * 22}px`);

  // Far away and back: never more elements than fit, whatever the folder's size.
  for (const top of [22 * 5000, 22 * 9990, 0]) {
    left.el.list.scrollTop = top;
    renderRows(left);
    assert.ok(rows().length <= Math.floor(listHeight / 22) + 10, `at ${top}`);
  }
});

test('row cells: "..", folders with and without a size, files, full names', async () => {
  shell.reset({ '/d': [dir('sub'), file('archive.tar.gz', 1234567)] });
  fresh(left);
  await loadDir(left, '/d');
  const row = (i) => left.el.rows.querySelector(`.row[data-i="${i}"]`);
  assert.equal(row(0).className, 'row dir cursor');
  assert.ok(row(0).querySelector('path').getAttribute('d').startsWith('M8 13.5V3'), 'the up icon');
  assert.deepEqual([...row(0).querySelectorAll('.num,.date,.attr')].map((c) => c.textContent), ['', '', '']);
  assert.equal(row(0).draggable, false);
  assert.equal(row(1).querySelector('.num').textContent, '<DIR>');
  assert.equal(row(1).querySelector('.num').title, '');
  assert.equal(row(2).querySelector('.text').textContent, 'archive.tar');
  assert.equal(row(2).querySelector('.ext').textContent, 'gz');
  assert.equal(row(2).querySelector('.num').textContent, '1.2 MB');
  assert.equal(row(2).querySelector('.num').title, '1,234,567 bytes');
  assert.equal(row(2).querySelector('.attr').textContent, '-rw-r--r--');
  assert.equal(row(2).draggable, true);

  T(left).dirSizes.set('sub', 5000);
  T(left).version++;
  settings.extInName = true;
  renderRows(left);
  assert.equal(row(1).querySelector('.num').textContent, '4.9 KB');
  assert.equal(row(2).querySelector('.text').textContent, 'archive.tar.gz');
  settings.extInName = false;
  renderRows(left);
  assert.equal(row(2).querySelector('.text').textContent, 'archive.tar', 'the switch alone redraws the names');
});

test('hostile names show as typed in rows, tabs, path field, status and chips', async () => {
  const folder = `/d/${HOSTILE}`;
  shell.reset({ [folder]: [dir(HOSTILE), file(`${HOSTILE}.${HOSTILE}`)] });
  fresh(left);
  await loadDir(left, folder);
  const texts = [...left.el.rows.querySelectorAll('.row')]
    .sort((a, b) => a.dataset.i - b.dataset.i)
    .map((r) => r.querySelector('.text').textContent);
  assert.deepEqual(texts, ['..', HOSTILE, HOSTILE]);
  assert.equal(left.el.rows.querySelectorAll('b').length, 0, 'no markup from a name');
  assert.equal(left.el.rows.querySelector('.row[data-i="2"] .ext').textContent, HOSTILE);
  const tab = left.el.tabs.querySelector('.tab');
  assert.equal(tab.textContent, HOSTILE);
  assert.equal(tab.title, folder);
  assert.equal(tab.attributes.length, 3, 'class, data-t and title only');
  assert.equal(left.el.path.value, folder);
  openFilter(left, 'types');
  const chip = left.el.chips.querySelector('.chip');
  assert.equal(chip.dataset.ext, HOSTILE.toLowerCase());
  assert.equal(chip.firstChild.textContent, `${HOSTILE.toLowerCase()} `);
  assert.equal(left.el.chips.querySelectorAll('b').length, 0);
  left.editingFilter = false;
  T(left).selected.add(HOSTILE);
  assert.equal(statusText(T(left)), '0 B / 1 B in 0 / 1 files, 1 / 1 folders selected');
  assert.equal(describe([cursorEntry(left), T(left).entries[1]]), '2 items');
  assert.equal(describe([T(left).entries[1]]), `“${HOSTILE}”`);
});

test('status line: empty view, filtered and selected entries, folders without sizes', () => {
  const tab = newTab('/d');
  tab.entries = [UP_ENTRY];
  assert.equal(statusText(tab), '0 B / 0 B in 0 / 0 files, 0 / 0 folders selected');
  tab.entries = [UP_ENTRY, ...Array.from({ length: 1500 }, (_, i) => file(`f${i}`, 0))];
  assert.equal(statusText(tab), '0 B / 0 B in 0 / 1,500 files, 0 / 0 folders selected', 'counts in digit groups');

  const raw = ['a.iso', 'b.iso', 'c.txt', 'd.txt', 'e.txt'].map((n) => ({ ...file(n, 1024), ext: splitExt({ name: n })[1] }));
  raw.push(dir('sub'), dir('sized'));
  Object.assign(tab, { raw, filter: 'iso', dirSizes: new Map([['sized', 2048]]) });
  tab.entries = [UP_ENTRY, raw[5], raw[6], raw[0], raw[1]];
  tab.selected = new Set(['a.iso', 'c.txt', 'sub', 'sized']);
  assert.equal(
    statusText(tab),
    '3.0 KB / 4.0 KB in 1 / 2 files, 2 / 2 folders selected · 3 hidden by the filter (1 selected, left out of operations)',
  );
  // targets leave the hidden selected name out; ".." is never one
  const pane = { tabs: [tab], cur: 0 };
  assert.deepEqual(targetEntries(pane).map((e) => e.name), ['sub', 'sized', 'a.iso']);
  assert.deepEqual(targetPaths(pane), ['/d/sub', '/d/sized', '/d/a.iso']);
  tab.selected = new Set(['c.txt']);
  tab.cursor = 0;
  assert.deepEqual(targetEntries(pane), []);
});

test('the status of a built view, from the counts made with it, is the one a walk of its rows gives', () => {
  const raw = [];
  for (let i = 0; i < 400; i++) raw.push(i % 7 === 0 ? dir(`d${i}.iso`) : file(`f${i}.${['iso', 'txt', 'md'][i % 3]}`, i * 1031));
  for (const path of ['/d', '/']) {
    for (const [filter, filterMode] of [['', 'types'], ['iso', 'types'], ['f1', 'name'], ['*.md', 'types'], ['nothing', 'name']]) {
      for (const dirSizes of [new Map(), new Map([['d0.iso', 5e9], ['d7.iso', 3e6], ['d399.iso', 7e9], ['gone', 77]])]) {
        const tab = Object.assign(newTab(path), { raw, filter, filterMode, dirSizes });
        applySort(tab);
        const label = `${path} ${filterMode} "${filter}" with ${dirSizes.size} folder sizes`;
        const rows = tab.entries.filter((e) => e !== UP_ENTRY);
        const files = rows.filter((e) => !e.isDir);
        assert.deepEqual(countsOf(tab.entries), {
          files: files.length, dirs: rows.length - files.length, fileBytes: files.reduce((sum, e) => sum + e.size, 0),
        }, label);
        // A copy of the view is a list the counts were not made with: its rows are walked.
        const walked = statusText({ ...tab, entries: [...tab.entries] });
        assert.equal(statusText(tab), walked, label);
      }
    }
  }
});

test('the moving selection trails the cursor and includes the ends', () => {
  const tab = newTab('/d');
  tab.entries = [UP_ENTRY, ...['a', 'b', 'c', 'd', 'e', 'f'].map((n) => file(n))];
  const sel = () => [...tab.selected].sort().join('');
  tab.cursor = 3;
  tab.cursor = moveSelection(tab, 4);
  assert.equal(sel(), 'c');
  assert.equal(tab.cursor, 4);
  tab.cursor = moveSelection(tab, 99);
  assert.equal(sel(), 'cdef', 'to the last row, inclusive');
  tab.cursor = moveSelection(tab, 99);
  assert.equal(sel(), 'cde', 'again on the last row flips it');
  tab.selected.clear();
  tab.cursor = 5;
  tab.cursor = moveSelection(tab, 0);
  assert.equal(sel(), 'abcde', 'to the top, ".." excepted');
  assert.equal(tab.cursor, 0);
});

test('overlapping loads: the newest wins whatever order the answers come in', async () => {
  shell.reset({ '/one': [file('1')], '/two': [file('2')] });
  fresh(left);
  const release = shell.hold('/one');
  const first = loadDir(left, '/one');
  assert.equal(await loadDir(left, '/two'), true);
  release();
  assert.equal(await first, undefined);
  assert.equal(T(left).path, '/two');
  assert.deepEqual(names(left), ['..', '2']);

  // An overtaken failure says nothing; the newest failure shows the back end's text.
  clearToasts();
  const releaseGone = shell.hold('/gone');
  const failing = loadDir(left, '/gone');
  await loadDir(left, '/one');
  releaseGone();
  assert.equal(await failing, undefined);
  assert.deepEqual(toastTexts(), []);
  assert.equal(await loadDir(left, '/gone'), false);
  assert.deepEqual(toastTexts(), ['/gone: No such file or directory (os error 2)']);
  assert.equal(await loadDir(left, '/gone', { silent: true }), false);
  assert.equal(toastTexts().length, 1, 'silent');
  assert.equal(T(left).path, '/one', 'a failed load leaves the tab as it was');

  // An answer for a tab that is no longer current is dropped.
  const releaseLate = shell.hold('/two');
  const late = loadDir(left, '/two');
  left.tabs.push(newTab('/one'));
  left.cur = 1;
  releaseLate();
  assert.equal(await late, undefined);
  assert.equal(left.tabs[0].path, '/one');
});

test('cursor after loads: the folder left when going up, the same name on a reload', async () => {
  shell.reset({
    '/a': [dir('b'), dir('x')],
    '/a/b': [dir('c')],
    '/a/b/c': [file('f1'), file('f2'), file('f3')],
    '/': [dir('a'), dir('z')],
  });
  fresh(left);
  await loadDir(left, '/a/b/c');
  assert.equal(T(left).cursor, 0, 'into a folder: the ".." row');
  await loadDir(left, '/a');
  assert.equal(cursorEntry(left).name, 'b');
  await loadDir(left, '/');
  assert.equal(cursorEntry(left).name, 'a');
  assert.ok(!T(left).entries.includes(UP_ENTRY));

  await loadDir(left, '/a/b/c', { focus: 'f2' });
  assert.equal(cursorEntry(left).name, 'f2');
  T(left).selected = new Set(['f1', 'f3']);
  T(left).dirSizes.set('kept', 1);
  shell.folders['/a/b/c'] = [file('f0'), file('f1'), file('f2')];
  await refresh(left);
  assert.equal(cursorEntry(left).name, 'f2', 'same name after the reload');
  assert.deepEqual([...T(left).selected], ['f1'], 'names gone leave the selection');
  assert.ok(T(left).dirSizes.has('kept'), 'sizes survive a reload');
  shell.folders['/a/b/c'] = [file('f0')];
  await refresh(left);
  assert.equal(T(left).cursor, 1, 'the old index, limited to the last row');
  await loadDir(left, '/a');
  assert.equal(T(left).selected.size, 0);
  assert.equal(T(left).dirSizes.size, 0);
});

test('history, jump-back folder and the pinned tab branching into a new tab', async () => {
  shell.reset({ '/A': [], '/B': [], '/C': [], '/D': [] });
  fresh(left, '/A');
  await loadDir(left, '/A');
  await loadDir(left, '/B');
  await loadDir(left, '/C');
  T(left).hpos = 1;
  await loadDir(left, '/B', { history: false });
  await loadDir(left, '/D');
  assert.deepEqual(T(left).history, ['/A', '/B', '/D']);
  assert.equal(T(left).jump, '/A', 'the first folder loaded');

  T(left).pinned = true;
  await refresh(left);
  assert.equal(left.tabs.length, 1, 'a reload of its own folder stays in the pinned tab');
  await loadDir(left, '/C');
  assert.equal(left.tabs.length, 2);
  assert.equal(left.tabs[0].path, '/D');
  assert.equal(left.cur, 1);
  assert.deepEqual([T(left).path, T(left).history, T(left).jump, T(left).pinned], ['/C', ['/C'], '/C', false]);
});

test('the folder watch follows the folder shown, once per change, failures ignored', async () => {
  shell.reset({ '/a': [], '/b': [] });
  fresh(right, '/a');
  shell.failWatch = true;
  await loadDir(right, '/a');
  await refresh(right);
  await loadDir(right, '/b');
  right.tabs.push(newTab('/a'));
  await switchTab(right, 1);
  shell.failWatch = false;
  const watches = shell.calls.filter((c) => c[0] === 'watch_dir').map((c) => c[1]);
  assert.deepEqual(watches, [
    { pane: 'right', path: '/a' },
    { pane: 'right', path: '/b' },
    { pane: 'right', path: '/a' },
  ]);
  await tick();
  assert.equal(right.watched, '/a');
});

test('"dir-changed": one silent reload 250 ms after the last report of a panel', async () => {
  shell.reset({ '/l': [file('x')], '/r': [] });
  fresh(left, '/l');
  fresh(right, '/r');
  const clock = manualTimeouts();
  try {
    for (let i = 0; i < 3; i++) {
      dirChanged('left');
      clock.tick(100);
    }
    dirChanged('right');
    dirChanged('middle');
    dirChanged({ pane: 'left' });
    assert.deepEqual(shell.lists(), []);
    clock.tick(CHANGE_DELAY_MS - 100 - 1);
    assert.deepEqual(shell.lists(), []);
    clock.tick(1);
    assert.deepEqual(shell.lists(), ['/l'], 'left: 250 ms after the third report');
    clock.tick(100);
    assert.deepEqual(shell.lists(), ['/l', '/r'], 'right on its own timer');
    clock.tick(1000);
    assert.equal(shell.lists().length, 2);
  } finally {
    clock.reset();
  }
  await tick();
  assert.deepEqual(names(left), ['..', 'x']);
});

test('tabs: switching, closing, the pinned and the only tab, reopening, the stored state', async () => {
  shell.reset({ '/t0': [], '/t1': [], '/t2': [], '/t3': [] });
  clearToasts();
  closedTabs.length = 0;
  setActive('left');
  left.tabs = ['/t0', '/t1', '/t2', '/t3'].map((p) => newTab(p));
  left.cur = 2;
  await closeTab(left);
  assert.deepEqual([left.tabs.map((t) => t.path), left.cur], [['/t0', '/t1', '/t3'], 1], 'closing the current third shows the second');
  await closeTab(left, 0);
  assert.deepEqual([left.tabs.map((t) => t.path), T(left).path], [['/t1', '/t3'], '/t1'], 'a tab to the left: the same tab stays current');
  await closeTab(left, 0);
  assert.deepEqual([left.tabs.map((t) => t.path), left.cur], [['/t3'], 0], 'the current first: the one that followed');
  assert.equal(await closeTab(left), undefined);
  assert.equal(left.tabs.length, 1, 'the only tab stays');
  assert.deepEqual(toastTexts(), []);

  await addTab(left);
  togglePin(left);
  await closeTab(left);
  assert.deepEqual(toastTexts(), ['This tab is pinned. Unpin it first (right-click the tab).']);
  assert.equal(left.tabs.length, 2);

  // The stored state: pinned and jump only where set.
  const stored = JSON.parse(localStorage.getItem('dorvane-state'));
  assert.deepEqual(stored.panes.left.tabs, [
    { path: '/t3', sort: { key: 'name', desc: false }, jump: '/t3' },
    { path: '/t3', sort: { key: 'name', desc: false }, pinned: true, jump: '/t3' },
  ]);
  assert.equal(stored.panes.left.cur, 1);
  await setSort(left, 'size');
  await setSort(left, 'size');
  assert.deepEqual(JSON.parse(localStorage.getItem('dorvane-state')).panes.left.tabs[1].sort, { key: 'size', desc: true });

  // 25 closes: the newest 20 come back, newest first, then the message.
  clearToasts();
  closedTabs.length = 0;
  right.tabs = Array.from({ length: 26 }, (_, i) => newTab(`/r${i}`));
  right.cur = 0;
  for (let i = 0; i < 25; i++) await closeTab(right, 1);
  assert.equal(closedTabs.length, 20);
  const back = [];
  for (let i = 0; i < 20; i++) {
    reopenTab();
    back.push(T(right).path);
  }
  assert.equal(view.active, 'right', 'the reopened tab\'s panel becomes active');
  assert.deepEqual(back, Array.from({ length: 20 }, (_, i) => `/r${25 - i}`));
  reopenTab();
  assert.deepEqual(toastTexts(), ['No closed tabs to reopen']);

  // Reopening where the panel has fewer tabs now: at the end.
  right.tabs = ['/a', '/b', '/c'].map((p) => newTab(p));
  right.cur = 0;
  await closeTab(right, 2);
  right.tabs.splice(1, 1);
  reopenTab();
  assert.deepEqual(right.tabs.map((t) => t.path), ['/a', '/c']);
  assert.equal(right.cur, 1);

  // Close others keeps the current tab and the pinned ones.
  right.tabs = ['/a', '/b', '/c', '/d'].map((p) => newTab(p));
  right.tabs[0].pinned = true;
  right.cur = 2;
  closeOtherTabs(right);
  assert.deepEqual(right.tabs.map((t) => t.path), ['/a', '/c']);
  assert.equal(T(right).path, '/c');
  await tick();
});

test('tab strip: the current and pinned marks, labels and tooltips', () => {
  left.tabs = [newTab('/'), newTab('/home/u/x', undefined, { pinned: true })];
  left.cur = 1;
  render(left);
  const tabs = [...left.el.tabs.querySelectorAll('.tab')];
  assert.deepEqual(tabs.map((t) => [t.className, t.textContent, t.title, t.dataset.t]), [
    ['tab', '/', '/', '0'],
    ['tab current pinned', 'x', '/home/u/x (pinned)', '1'],
  ]);
});

test('tabs: the current tab is kept in sight in a strip too narrow for all; the wheel scrolls the strip', async () => {
  shell.reset({ '/t': [] });
  fresh(left, '/t');
  await loadDir(left, '/t');
  const strip = left.el.tabs;
  // A 300 px strip; each tab 100 px wide, 2 px apart, after 4 px of padding.
  const stripWidth = 300;
  const tabX = (i) => 4 + i * 102;
  Object.defineProperty(strip, 'clientWidth', { value: stripWidth, configurable: true });
  Object.defineProperty(strip, 'scrollWidth', { get: () => tabX(left.tabs.length) + 2, configurable: true });
  strip.scrollLeft = 0;
  strip.getBoundingClientRect = () => ({ left: 50, right: 50 + stripWidth, top: 0, bottom: 26, width: stripWidth, height: 26 });
  const realRect = window.Element.prototype.getBoundingClientRect;
  window.Element.prototype.getBoundingClientRect = function rect() {
    if (!this.classList.contains('tab')) return realRect.call(this);
    const x = 50 + tabX(Number(this.dataset.t)) - strip.scrollLeft;
    return { left: x, right: x + 100, top: 0, bottom: 26, width: 100, height: 26 };
  };
  const inSight = () => {
    const r = strip.querySelector('.tab.current').getBoundingClientRect();
    return r.left >= 50 && r.right <= 50 + stripWidth;
  };
  try {
    for (let i = 0; i < 11; i++) addTab(left);
    assert.equal(left.cur, 11);
    assert.ok(inSight(), `the new last tab in sight (scrolled ${strip.scrollLeft})`);
    switchTab(left, 0);
    assert.ok(inSight(), `the first tab in sight again (scrolled ${strip.scrollLeft})`);
    switchTab(left, 6);
    assert.ok(inSight(), `a middle tab (scrolled ${strip.scrollLeft})`);
    const before = strip.scrollLeft;
    const wheel = new window.WheelEvent('wheel', { deltaY: 120, deltaMode: 0, bubbles: true, cancelable: true });
    strip.querySelector('.tab').dispatchEvent(wheel);
    assert.equal(strip.scrollLeft, before + 120, 'the wheel scrolls the strip sideways');
    assert.equal(wheel.defaultPrevented, true);
  } finally {
    window.Element.prototype.getBoundingClientRect = realRect;
    delete strip.getBoundingClientRect;
    while (left.tabs.length > 1) closeTab(left, 1);
  }
});

test('quick search: prefix first, then contains, wrapping both ways', async () => {
  const entries = [UP_ENTRY, ...['alpha', 'beta', 'gamma', 'alphabet'].map((n) => file(n))];
  const cases = [
    ['a', 1, 1, 1],
    ['a', 2, 1, 4],
    ['a', 5, 1, 1],
    ['al', 2, 1, 4],
    ['mm', 0, 1, 3],
    ['ALPHA', 0, 1, 1],
    ['.', 0, 1, 0],
    ['al', 0, -1, 4],
    ['zz', 0, 1, -1],
  ];
  for (const [text, start, dirn, want] of cases) assert.equal(quickSearchFind(entries, text, start, dirn), want, `${text} from ${start}`);
  assert.equal(quickSearchFind([], 'a', 0, 1), -1);

  shell.reset({ '/q': ['alpha', 'beta', 'gamma', 'alphabet'].map((n) => file(n)) });
  fresh(left);
  await loadDir(left, '/q');
  const key = (k, mods = {}) => quickSearchKey(left, { key: k, ctrlKey: false, altKey: false, metaKey: false, ...mods });
  const box = () => left.el.root.querySelector('.quicksearch');
  left.qs = { text: '' };
  assert.equal(key('a'), true);
  assert.equal(key('l'), true);
  assert.equal(cursorEntry(left).name, 'alpha');
  assert.equal(box().textContent, 'Find: al');
  key('ArrowDown', { shiftKey: true });
  assert.equal(cursorEntry(left).name, 'alphabet');
  key('ArrowUp');
  assert.equal(cursorEntry(left).name, 'alpha');
  key('x');
  assert.ok(box().classList.contains('miss'));
  assert.equal(cursorEntry(left).name, 'alpha', 'no match: the cursor stays');
  key('Backspace');
  assert.ok(!box().classList.contains('miss'));
  key(' ');
  assert.equal(left.qs.text, 'al ');
  assert.equal(key('Enter'), false, 'an unhandled key closes and goes on');
  assert.equal(left.qs, null);
  assert.equal(box(), null);
  left.qs = { text: '' };
  key('b');
  key('Backspace');
  assert.equal(left.qs, null, 'Backspace on the last character closes');
});

test('quick search: a match below the rows in sight is scrolled clear of the "Find:" box, the last row too', async () => {
  const many = Array.from({ length: 100 }, (_, i) => file(`f${String(i).padStart(3, '0')}`));
  shell.reset({ '/many': many });
  fresh(left);
  await loadDir(left, '/many');
  // The list's place on screen, and the box floating over its bottom rows.
  const listBox = { top: 100, bottom: 100 + listHeight };
  const boxTop = listBox.bottom - 30;
  left.el.list.getBoundingClientRect = () => ({ ...listBox, left: 0, right: 400, height: listHeight, width: 400 });
  const realRect = window.Element.prototype.getBoundingClientRect;
  window.Element.prototype.getBoundingClientRect = function rect() {
    if (this.classList.contains('quicksearch')) return { top: boxTop, bottom: boxTop + 26, left: 10, right: 90, height: 26, width: 80 };
    return realRect.call(this);
  };
  try {
    const key = (k) => quickSearchKey(left, { key: k, ctrlKey: false, altKey: false, metaKey: false });
    for (const [typed, row] of [['f05', 51], ['f099', 100], ['f000', 1]]) {
      left.qs = { text: '' };
      for (const ch of typed) key(ch);
      assert.equal(T(left).cursor, row, typed);
      const top = left.el.list.scrollTop;
      const rowTop = listBox.top + row * ROW_H - top;
      assert.ok(rowTop >= listBox.top, `${typed}: row in sight (top ${rowTop})`);
      assert.ok(rowTop + ROW_H <= boxTop, `${typed}: the row ends at ${rowTop + ROW_H}, the box starts at ${boxTop}`);
      assert.ok(parseFloat(left.el.spacer.style.height) >= top + listHeight, `${typed}: the list can scroll that far`);
      key('Escape');
    }
    assert.equal(parseFloat(left.el.spacer.style.height), 101 * ROW_H, 'closing gives the room back');
  } finally {
    window.Element.prototype.getBoundingClientRect = realRect;
    delete left.el.list.getBoundingClientRect;
  }
});

test('filter bar: chips, the chip toggle, and the keys of the field', async () => {
  const raw = [
    ...Array.from({ length: 20 }, (_, i) => ({ ...file(`f.e${String(i).padStart(2, '0')}`), ext: `e${String(i).padStart(2, '0')}` })),
    { ...file('a.JPG'), ext: 'JPG' }, { ...file('b.jpg'), ext: 'jpg' }, { ...file('c.png'), ext: 'png' },
    { ...file('d.png'), ext: 'png' }, { ...file('e.jpg'), ext: 'jpg' }, { ...dir('photos.jpg'), ext: '' },
    { ...file('README'), ext: '' },
  ];
  const chips = chipsFor(raw);
  assert.equal(chips.length, 16);
  assert.deepEqual(chips.slice(0, 4), [{ ext: 'jpg', count: 3 }, { ext: 'png', count: 2 }, { ext: 'e00', count: 1 }, { ext: 'e01', count: 1 }]);
  assert.equal(toggleChip('*.ISO deb', 'iso'), 'deb');
  assert.equal(toggleChip('deb', 'png'), 'deb png');
  assert.equal(toggleChip('iso .ISO, deb', 'iso'), 'deb');

  shell.reset({ '/f': [dir('docs'), file('a.iso'), file('b.deb'), file('c.txt')], '/g': [file('x.iso'), file('y.txt')] });
  fresh(left);
  await loadDir(left, '/f');
  openFilter(left, 'types');
  assert.equal(left.el.filterbar.hidden, false);
  assert.equal(document.activeElement, left.el.filter);
  left.el.filter.value = 'iso';
  left.el.filter.dispatchEvent(new window.Event('input'));
  assert.deepEqual(names(left), ['..', 'docs', 'a.iso']);
  assert.match(left.el.status.textContent, /· 2 hidden by the filter$/);
  // A keystroke that changes neither the chips nor the tabs leaves their elements alone.
  const [chip, tabEl] = [left.el.chips.querySelector('[data-ext="iso"]'), left.el.tabs.firstChild];
  left.el.filter.value = 'iso x';
  left.el.filter.dispatchEvent(new window.Event('input'));
  assert.deepEqual(names(left), ['..', 'docs', 'a.iso']);
  assert.ok(left.el.chips.querySelector('[data-ext="iso"]') === chip && left.el.tabs.firstChild === tabEl, 'chips and tabs kept');
  assert.ok(chip.classList.contains('on'));
  left.el.chips.querySelector('[data-ext="deb"]').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.ok(left.el.chips.querySelector('[data-ext="deb"]').classList.contains('on'), 'a chip switched on is drawn so');
  assert.equal(T(left).filter, 'iso x deb');
  left.el.filter.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal(left.editingFilter, false);
  assert.equal(left.el.filterbar.hidden, false, 'Enter keeps the filter and the bar');
  assert.notEqual(document.activeElement, left.el.filter);
  await loadDir(left, '/g');
  assert.deepEqual(names(left), ['..', 'x.iso'], 'the filter stays in another folder');

  openFilter(left, 'name');
  assert.equal(T(left).filter, '', 'another mode clears the filter');
  assert.equal(left.el.filterLabel.textContent, 'Name');
  setFilter(left, 'y');
  assert.deepEqual(names(left), ['..', 'y.txt']);
  assert.equal(left.el.chips.children.length, 0);
  left.el.filter.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(T(left).filter, '');
  assert.equal(left.el.filterbar.hidden, true);
});
