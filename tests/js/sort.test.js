// The view of a tab: order by each column in both directions, folders first, ".." on top,
// stability, filters, and the fast keyed sort agreeing with the collator.
import test from 'node:test';
import assert from 'node:assert/strict';
import { applySort, compareFor, sortEntries, wantedCursorName } from '../../ui/app/panels/sort.js';
import { newTab, UP_ENTRY } from '../../ui/app/panels/model.js';
import { splitExt } from '../../ui/app/base/util.js';

const entry = (name, { dir = false, size = 0, mtime = 0 } = {}) => {
  const e = { name, isDir: dir, isLink: false, size, mtime, mode: 0o644 };
  [e.base, e.ext] = splitExt(e);
  return e;
};

function view(raw, sort, extra = {}) {
  const tab = Object.assign(newTab('/d', sort), extra);
  tab.raw = raw;
  applySort(tab);
  return tab.entries.map((e) => (e === UP_ENTRY ? '..' : e.name));
}

test('each column in both directions; folders above files and ".." on top', () => {
  const raw = [
    entry('file10.txt', { size: 5, mtime: 30 }),
    entry('b', { dir: true, mtime: 5 }),
    entry('file2.txt', { size: 50, mtime: 10 }),
    entry('A', { dir: true, mtime: 9 }),
    entry('zeta.doc', { size: 5, mtime: 20 }),
    entry('Alpha.TXT', { size: 7, mtime: 10 }),
  ];
  const cases = [
    ['name', false, ['..', 'A', 'b', 'Alpha.TXT', 'file2.txt', 'file10.txt', 'zeta.doc']],
    ['name', true, ['..', 'b', 'A', 'zeta.doc', 'file10.txt', 'file2.txt', 'Alpha.TXT']],
    ['ext', false, ['..', 'A', 'b', 'zeta.doc', 'Alpha.TXT', 'file2.txt', 'file10.txt']],
    ['ext', true, ['..', 'b', 'A', 'file10.txt', 'file2.txt', 'Alpha.TXT', 'zeta.doc']],
    ['size', false, ['..', 'A', 'b', 'file10.txt', 'zeta.doc', 'Alpha.TXT', 'file2.txt']],
    ['size', true, ['..', 'b', 'A', 'file2.txt', 'Alpha.TXT', 'zeta.doc', 'file10.txt']],
    ['date', false, ['..', 'b', 'A', 'Alpha.TXT', 'file2.txt', 'zeta.doc', 'file10.txt']],
    ['date', true, ['..', 'A', 'b', 'file10.txt', 'zeta.doc', 'file2.txt', 'Alpha.TXT']],
  ];
  for (const [key, desc, want] of cases) assert.deepEqual(view(raw, { key, desc }), want, `${key} ${desc ? 'desc' : 'asc'}`);
});

test('folders without a computed size come first by size; "/" has no ".." entry', () => {
  const raw = [entry('big', { dir: true }), entry('none', { dir: true }), entry('small', { dir: true }), entry('f', { size: 1 })];
  const dirSizes = new Map([['big', 900], ['small', 3]]);
  assert.deepEqual(view(raw, { key: 'size', desc: false }, { dirSizes }), ['..', 'none', 'small', 'big', 'f']);
  const root = newTab('/');
  root.raw = raw;
  applySort(root);
  assert.ok(!root.entries.includes(UP_ENTRY));
});

test('names equal to the collator keep the listing order in both directions', () => {
  const raw = [entry('Readme'), entry('README'), entry('readme'), entry('a')];
  assert.deepEqual(view(raw, { key: 'name', desc: false }), ['..', 'a', 'Readme', 'README', 'readme']);
  assert.deepEqual(view(raw, { key: 'name', desc: true }), ['..', 'Readme', 'README', 'readme', 'a']);
});

test('filters: types keep every folder, name filters folders too; the version rises', () => {
  const raw = [entry('iso', { dir: true }), entry('docs', { dir: true }), entry('x.ISO'), entry('y.deb'), entry('doc.txt')];
  assert.deepEqual(view(raw, undefined, { filter: 'iso' }), ['..', 'docs', 'iso', 'x.ISO']);
  assert.deepEqual(view(raw, undefined, { filter: 'doc', filterMode: 'name' }), ['..', 'docs', 'doc.txt']);
  assert.deepEqual(view(raw, undefined, { filter: '[ab' }), ['..', 'docs', 'iso'], 'a broken mask still gives a view');
  const tab = newTab('/d');
  const before = tab.version;
  applySort(tab);
  assert.equal(tab.version, before + 1);
});

// Names that stress the keyed sort: digit runs with leading zeros, case, accents, expansions
// and characters that do not collate one by one.
function hostileNames(n, seed = 7) {
  let x = seed;
  const rnd = (k) => ((x = (x * 1103515245 + 12345) % 2147483648) % k);
  const parts = ['file', 'File', 'FILE', 'é', 'e', 'æ', 'ae', 'ß', 'ss', '-', '_', ' ', '.', '0', '00', '7', '10', '010', 'a', 'Z', 'ǅ', '٣', '½', 'ﬁ', 'fi', '\u0301', '🙂', 'x'];
  return Array.from({ length: n }, () => {
    let s = '';
    const k = 1 + rnd(5);
    for (let i = 0; i < k; i++) s += parts[rnd(parts.length)];
    return s;
  });
}

test('the keyed sort gives exactly the stable collator sort, whatever the names', () => {
  for (const [label, names] of [
    ['generated ASCII', Array.from({ length: 3000 }, (_, i) => `f${(i * 7919) % 1000}_${i % 7}.${['txt', 'TXT', 'md'][i % 3]}`)],
    ['hostile', hostileNames(3000)],
  ]) {
    const list = names.map((name, i) => entry(name, { size: i % 13, mtime: i % 17 }));
    for (const key of ['name', 'ext', 'size', 'date']) {
      for (const desc of [false, true]) {
        const want = [...list].sort(compareFor({ key, desc }));
        const got = sortEntries(list, { key, desc });
        assert.ok(got.every((e, i) => e === want[i]), `${label}: ${key} ${desc ? 'desc' : 'asc'}`);
      }
    }
  }
});

test('going up puts the cursor on the folder left', () => {
  const cases = [
    ['/a/b/c', '/a', 'b'],
    ['/a', '/', 'a'],
    ['/a/b', '/a/b/c', null],
    ['/ab', '/a', null],
    ['/x/y', '/z', null],
    ['', '/a', null],
  ];
  for (const [from, to, want] of cases) assert.equal(wantedCursorName(from, to), want, `${from} -> ${to}`);
});
