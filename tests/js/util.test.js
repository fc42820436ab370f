import test from 'node:test';
import assert from 'node:assert/strict';
import {
  esc, pad, fmtSize, fmtDate, modeStr, join, resolvePath, parentOf, baseName, splitExt, extOf, collator,
} from '../../ui/app/base/util.js';

test('esc replaces the five markup characters and nothing else', () => {
  const cases = [
    ['plain name.txt', 'plain name.txt'],
    ['a&b', 'a&amp;b'],
    ['<b>', '&lt;b&gt;'],
    [`"><img src=x onerror=alert(1)>`, '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'],
    ["it's", 'it&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['naïve — “quoted” 📌', 'naïve — “quoted” 📌'],
    [42, '42'],
    [null, 'null'],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, `esc(${input})`);
});

test('pad fills on the left', () => {
  assert.equal(pad(5), '05');
  assert.equal(pad(123), '123');
  assert.equal(pad(7, 4), '0007');
});

test('fmtSize picks the unit before rounding', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10199, '10.0 KB'],
    [10240, '10 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [2 ** 50, '1024 TB'],
    [5 * 2 ** 50, '5120 TB'],
  ];
  for (const [n, want] of cases) assert.equal(fmtSize(n), want, `fmtSize(${n})`);
});

test('fmtDate shows local minutes and nothing for 0', () => {
  assert.equal(fmtDate(0), '');
  assert.equal(fmtDate(null), '');
  assert.equal(fmtDate(1), '1970-01-01 00:00'); // TZ=UTC under ctest
  assert.equal(fmtDate(1709602259), '2024-03-05 01:30');
});

test('modeStr takes the type from the flags and ignores special bits', () => {
  assert.equal(modeStr({ isDir: true, isLink: false, mode: 0o40755 }), 'drwxr-xr-x');
  assert.equal(modeStr({ isDir: true, isLink: true, mode: 0o40755 }), 'lrwxr-xr-x');
  assert.equal(modeStr({ isDir: false, isLink: false, mode: 0o104755 }), '-rwxr-xr-x');
  assert.equal(modeStr({ isDir: false, isLink: false, mode: 0 }), '----------');
});

test('path texts', () => {
  assert.equal(join('/', 'a'), '/a');
  assert.equal(join('/home/u', 'a b'), '/home/u/a b');
  for (const typed of ['~', '~/x', '/x']) assert.equal(resolvePath('/d', typed), typed);
  assert.equal(resolvePath('/d', '~x'), '/d/~x');
  assert.equal(resolvePath('/', 'x'), '/x');
  assert.equal(parentOf('/'), '/');
  assert.equal(parentOf('/a'), '/');
  assert.equal(parentOf('/a/b'), '/a');
  assert.equal(parentOf('~'), '~');
  assert.equal(baseName('/'), '/');
  assert.equal(baseName('/a/b.txt'), 'b.txt');
});

test('splitExt and extOf: only the last dot counts, a leading dot alone is no extension', () => {
  const cases = [
    [{ name: '.bashrc' }, ['.bashrc', '']],
    [{ name: 'notes.' }, ['notes', '']],
    [{ name: 'archive.tar.gz' }, ['archive.tar', 'gz']],
    [{ name: 'README' }, ['README', '']],
    [{ name: 'photos.2020', isDir: true }, ['photos.2020', '']],
  ];
  for (const [entry, want] of cases) {
    assert.deepEqual(splitExt(entry), want, entry.name);
    assert.equal(extOf(entry), want[1], `${entry.name}: extension alone`);
  }
});

test('collator orders digits by value and ignores case', () => {
  assert.ok(collator.compare('file2', 'file10') < 0);
  assert.equal(collator.compare('readme', 'README'), 0);
});

test('a POSIX session locale does not make capitals sort apart', async () => {
  const { collationLocale } = await import('../../ui/app/base/util.js');
  assert.equal(collationLocale('en-US-u-va-posix'), 'en');
  assert.equal(collationLocale('en-US-POSIX'), 'en');
  assert.equal(collationLocale('de-DE'), undefined);
  assert.ok(collator.compare('Zebra', 'apple') > 0);
});
