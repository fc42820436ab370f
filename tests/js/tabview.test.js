// The view of a tab: order by each column in both directions, folders first, ".." on top,
// stability, filters, and the fast keyed sort agreeing with the collator.
import test from 'node:test';
import assert from 'node:assert/strict';
import { applySort, compareFor, sortEntries, wantedCursorName } from '../../ui/app/panels/tabview.js';
import { filterMatcher, passesFilter, plainNameMatcher, plainTypeMatcher } from '../../ui/app/panels/filtermatchers.js';
import { filterRegex, nameRegex } from '../../ui/app/base/mask.js';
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

// The view is the listing filtered, then sorted: walking a kept order of the whole listing
// must give exactly that, for every filter, and a new folder size must give a new order.
test('a filtered view is the filtered listing sorted, whatever was sorted before', () => {
  const names = hostileNames(2000, 11);
  const raw = names.map((name, i) => entry(name, { dir: i % 9 === 0, size: i % 5, mtime: i % 3 }));
  const tab = newTab('/d');
  tab.raw = raw;
  for (const [filter, filterMode] of [['', 'types'], ['fi', 'name'], ['e', 'name'], ['*.x', 'types'], ['a', 'name'], ['', 'name'], ['x', 'types'], ['.Z 0;ss', 'types'], ['x', 'name']]) {
    for (const key of ['name', 'ext', 'size', 'date']) {
      for (const desc of [false, true]) {
        Object.assign(tab, { filter, filterMode, sort: { key, desc } });
        applySort(tab);
        const matcher = filterMatcher(tab);
        const cmp = compareFor({ key, desc }, tab.dirSizes);
        const kept = (e) => passesFilter(e, matcher, filterMode);
        const want = [UP_ENTRY, ...raw.filter((e) => e.isDir && kept(e)).sort(cmp), ...raw.filter((e) => !e.isDir && kept(e)).sort(cmp)];
        assert.ok(tab.entries.length === want.length && tab.entries.every((e, i) => e === want[i]), `${filter}/${filterMode} ${key} ${desc}`);
      }
    }
  }
  tab.filter = '';
  tab.sort = { key: 'size', desc: false };
  applySort(tab);
  const dirs = raw.filter((e) => e.isDir);
  tab.dirSizes.set(dirs[0].name, 1e12);
  applySort(tab);
  assert.equal(tab.dirSizes.get(tab.entries[dirs.length].name), 1e12, 'the folder now known to be the largest comes last of the folders');
  assert.notEqual(tab.dirSizes.get(tab.entries[1].name), 1e12);
});

test('the plain name matcher answers as the name filter\'s expression does', () => {
  const names = [...hostileNames(3000, 5), 'KELVIN\u212a', 'ſtop', 'İstanbul', 'ǅemal', 'file_1.TXT', 'Straße', 'x.ISO'];
  for (const text of ['k', 's', 'i', 'F', 'fi', 'e_', 'ss', ' 1', 'iso', '.', 'Z']) {
    const fast = plainNameMatcher(text);
    assert.ok(fast, text);
    const regex = nameRegex(text);
    for (const name of names) assert.equal(fast.test(name), regex.test(name), `${text} in ${name}`);
  }
  for (const text of ['', 'a*b', 'f?', 'é']) assert.equal(plainNameMatcher(text), null, text);
});

test('the plain type matcher answers as the type filter\'s expression does', () => {
  const names = [
    ...hostileNames(3000, 9), 'iso', 'ISO', 'x.iso', 'x.IsO', 'xiso', '.iso', 'a.tar.gz', 'a.TAR.GZ', 'tar.gz', 'gz', 'a.', 'a..',
    'KELVIN.\u212a', 'ſ', 'x.ſ', 'x.S', 'İ.i', 'x.i', 'doc.txt\n', 'doc\n.txt', 'a]', 'x.a]',
  ];
  const texts = ['iso', 'ISO deb', '.iso', 'tar.gz', '.tar.GZ', '.', '..', 'k', 's', 'i', 'x', 'e_', 'txt;md,Z', ' iso  , ', 'a]', '0 00'];
  for (const text of texts) {
    const fast = plainTypeMatcher(text);
    assert.ok(fast, text);
    const regex = filterRegex(text);
    for (const name of names) assert.equal(fast.test(name), regex.test(name), `${JSON.stringify(text)} on ${JSON.stringify(name)}`);
  }
  for (const text of ['', '  ', '*.iso', 'i?o', '[ab]', 'iso [', 'é', 'iso ß']) assert.equal(plainTypeMatcher(text), null, text);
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
