// The mask language and the filter's text rules.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  globToRegex, colorMaskRegex, filterTokens, filterRegex, tokenExt, nameRegex,
} from '../../ui/app/base/mask.js';

const check = (matcher, label, yes, no) => {
  for (const name of yes) assert.ok(matcher.test(name), `${label} should match ${name}`);
  for (const name of no) assert.ok(!matcher.test(name), `${label} should not match ${name}`);
};

test('globToRegex: whole names, wildcards, case ignored, any part may match', () => {
  const cases = [
    ['*.jpg; *.PNG', ['photo.JPG', 'image.png', '.jpg'], ['photo.jpg.bak', 'jpg']],
    ['*.*', ['README', 'a.b', ''], []],
    ['a?c', ['abc', 'AXC'], ['abbc', 'ac']],
    ['file(1).txt', ['file(1).txt', 'FILE(1).TXT'], ['file1.txt', 'file(1)xtxt']],
    ['a+b$^{2}|c\\d', ['a+b$^{2}|c\\d'], ['aab', 'c\\d']],
    ['[a-c]x', ['ax', 'Cx'], ['dx', '[a-c]x']],
    ['[^a]', ['^', 'a'], ['b']],
    ['*.tar.*', ['a.tar.gz', 'x.tar.'], ['a.tgz']],
    ['x , , y', ['x', 'y'], ['', ' ']],
    ['?', ['é', '📌'], ['ab']],
  ];
  for (const [mask, yes, no] of cases) check(globToRegex(mask), mask, yes, no);
});

test('globToRegex: masks without parts or with broken groups match nothing and never throw', () => {
  check(globToRegex(''), 'empty', [], ['', 'a']);
  check(globToRegex(' ; , '), 'separators only', [], ['', 'a']);
  check(globToRegex('[ab'), 'unclosed group', [], ['[ab', 'a']);
  check(globToRegex('[z-a]'), 'reversed range', [], ['a', 'z']);
  // the broken part is left out; the sound part still works
  check(globToRegex('[ab;*.iso'), 'broken and sound', ['x.iso'], ['[ab']);
  check(globToRegex('a]'), 'lone bracket', ['a]'], ['a']);
});

test('colorMaskRegex reads plain words as file endings', () => {
  check(colorMaskRegex('iso'), 'iso', ['disk.iso', 'DISK.ISO', 'iso'], ['.iso.bak', 'xiso']);
  check(colorMaskRegex('.iso'), '.iso', ['disk.iso', '.iso'], ['iso']);
  check(colorMaskRegex('*.iso'), '*.iso', ['disk.iso', '.iso'], ['iso']);
});

test('filter by types: tokens, endings, extensions of tokens', () => {
  assert.deepEqual(filterTokens(' iso,deb;; *.tar.*  '), ['iso', 'deb', '*.tar.*']);
  assert.deepEqual(filterTokens(''), []);
  check(filterRegex('iso deb'), 'iso deb', ['a.ISO', 'b.deb', 'iso', 'deb'], ['a.rpm', 'isodeb']);
  check(filterRegex('.ISO'), '.ISO', ['a.iso'], ['iso']);
  check(filterRegex('*.tar.*'), '*.tar.*', ['x.tar.gz'], ['x.tgz', 'tar.gz']);
  assert.deepEqual(['iso', '.ISO', '*.Iso', '*.tar.*'].map(tokenExt), ['iso', 'iso', 'iso', 'tar.*']);
});

test('filter by name: the text anywhere, * and ? wildcards, brackets literal', () => {
  check(nameRegex('mix*final'), 'mix*final', ['my mix - final.wav', 'mixes for final', 'MIXFINAL'], ['final mix', '..']);
  check(nameRegex('a[1]'), 'a[1]', ['a[1]', 'xa[1]y'], ['a1']);
  check(nameRegex('a?c'), 'a?c', ['zabcz'], ['ac']);
  check(nameRegex('foo-bar'), 'foo-bar', ['my-FOO-bar.txt'], ['foobar', 'foo_bar']);
  check(globToRegex('a-*'), 'a-* glob', ['a-1'], ['a1']);
  check(nameRegex('  doc '), 'doc trimmed', ['mydocs'], ['do c']);
});
