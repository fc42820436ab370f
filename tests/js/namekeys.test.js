// The name order through sort keys, against the collator itself: the keys of printable ASCII
// names decide exactly under every trusted language (pair by pair and as a whole sort), the
// languages that join or ignore ASCII are not trusted and still come out exact, and the
// bucket sort stays stable and exact on awkward sets of names.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ROOT_ASCII_LANGUAGES, asciiKeysExact, buildKeys, nameOrder } from '../../ui/app/panels/namekeys.js';

const collatorFor = (lang) => new Intl.Collator(lang, { numeric: true, sensitivity: 'base' });

function random(seed) {
  let x = seed;
  return (k) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return Math.floor((x / 2147483648) * k);
  };
}

const PRINTABLE = Array.from({ length: 0x5f }, (_, i) => String.fromCharCode(0x20 + i));
const ASCII_PARTS = [
  ...PRINTABLE, 'file', 'File', 'FILE', 'readme', 'ReadMe', 'a', 'A', 'z', 'Z', 'ch', 'CH', 'aa', 'cs', 'll', 'ng', 'th',
  '0', '00', '007', '1', '01', '10', '010', '9', '99', '100', '0001', '12345678901234567890123', '-', '_', '.', ' ', '~',
];

/** Names of printable ASCII: words, case, punctuation, spaces and digit runs, leading zeros. */
function asciiNames(n, seed) {
  const rnd = random(seed);
  return Array.from({ length: n }, () => {
    let s = '';
    const k = 1 + rnd(6);
    for (let i = 0; i < k; i++) s += ASCII_PARTS[rnd(ASCII_PARTS.length)];
    return s;
  });
}

/** A near neighbour of `name`: one letter's case flipped, a character put in or a digit run changed. */
function nearby(name, rnd) {
  const at = rnd(name.length + 1);
  switch (rnd(4)) {
    case 0: {
      const c = name[at] ?? 'a';
      const flipped = c === c.toLowerCase() ? c.toUpperCase() : c.toLowerCase();
      return name.slice(0, at) + flipped + name.slice(at + 1);
    }
    case 1:
      return name.slice(0, at) + PRINTABLE[rnd(PRINTABLE.length)] + name.slice(at);
    case 2:
      return name.slice(0, at) + '0' + name.slice(at);
    default:
      return name.replace(/\d+/, (d) => String(Number(d) + 1));
  }
}

function compareKeys({ units, starts }, a, b) {
  for (let pa = starts[a], pb = starts[b]; ; pa++, pb++) {
    if (units[pa] !== units[pb]) return units[pa] < units[pb] ? -1 : 1;
    if (units[pa] === 1) return 0;
  }
}

/** The stable collator sort of `names`, and each index's group of equal names. */
function collatorOrder(names, collator) {
  const order = names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]) || a - b);
  const rank = new Array(names.length);
  let group = 0;
  order.forEach((i, k) => {
    if (k > 0 && collator.compare(names[order[k - 1]], names[i]) !== 0) group++;
    rank[i] = group;
  });
  return { order, rank };
}

function assertCollatorOrder(names, collator, label) {
  const want = collatorOrder(names, collator);
  const got = nameOrder(names, collator);
  assert.deepEqual(Array.from(got.order), want.order, `${label}: order`);
  assert.deepEqual(Array.from(got.rank), want.rank, `${label}: groups`);
}

test('keys of printable ASCII names order and group them as the collator does, in every trusted language', () => {
  const rnd = random(3);
  const base = asciiNames(1500, 17);
  // Pairs that differ a little: each name beside a near neighbour, which is where a key could go wrong.
  const names = [...base, ...base.map((n) => nearby(n, rnd)), ...PRINTABLE, ...PRINTABLE.map((c) => c + c)];
  for (const lang of ROOT_ASCII_LANGUAGES) {
    const collator = collatorFor(lang);
    const language = collator.resolvedOptions().locale.split('-')[0];
    if (language !== lang) continue; // this node has no data of its own for the language
    assert.ok(asciiKeysExact(collator), `${lang} is trusted`);
    const keys = buildKeys(names, collator);
    assert.ok(keys.plain.every((p) => p === 1), 'all the names are plain ASCII');
    for (let i = 0; i < base.length; i++) {
      for (const j of [i + base.length, rnd(names.length), rnd(names.length)]) {
        const want = Math.sign(collator.compare(names[i], names[j]));
        assert.equal(compareKeys(keys, i, j), want, `${lang}: ${JSON.stringify(names[i])} against ${JSON.stringify(names[j])}`);
      }
    }
    assertCollatorOrder(names, collator, lang);
  }
  assert.ok(asciiKeysExact(collatorFor('en')), 'English, the page\'s own under a C locale, is trusted');
});

test('languages that join or ignore ASCII characters are not trusted, and their names come out in collator order', () => {
  const names = [];
  const rnd = random(5);
  const parts = ['c', 'h', 'ch', 'CH', 'Ch', 'ci', 'cz', 'cs', 'a', 'aa', 'Aa', 'ab', 'az', 'd', 'dz', 'dzs', 'l', 'lj', 'nj', 'll', 'ng', 'ny', 'y', 'i', 'j', 'w', 'v', ' ', '-', '.', '1', '02'];
  for (let i = 0; i < 3000; i++) {
    let s = '';
    for (let k = 1 + rnd(4); k > 0; k--) s += parts[rnd(parts.length)];
    names.push(s);
  }
  for (const lang of ['cs', 'sk', 'da', 'nb', 'hu', 'cy', 'hr', 'th', 'lt', 'et']) {
    const collator = collatorFor(lang);
    if (collator.resolvedOptions().locale.split('-')[0] !== lang) continue;
    assert.equal(asciiKeysExact(collator), false, lang);
    assertCollatorOrder(names, collator, lang);
  }
  const punctuationIgnored = new Intl.Collator('en', { numeric: true, sensitivity: 'base', ignorePunctuation: true });
  assert.equal(asciiKeysExact(punctuationIgnored), false, 'punctuation ignored');
  assertCollatorOrder(names, punctuationIgnored, 'en, punctuation ignored');
  assert.equal(asciiKeysExact(new Intl.Collator('en', { numeric: false, sensitivity: 'base' })), false, 'digits as characters');
});

test('names beyond plain ASCII are checked against the collator and come out in its order', () => {
  const rnd = random(11);
  const parts = ['file', 'File', 'é', 'E', 'e\u0301', 'æ', 'ae', 'ß', 'ss', 'ǅ', 'ﬁ', 'fi', '٣', '٠', '0', '½', '\u00ad', '\t', '\n', '\u0001', '\u007f', '🙂', 'Ω', 'ω', 'я', '中', '-', ' ', '7', '10'];
  const names = Array.from({ length: 4000 }, () => {
    let s = '';
    for (let k = 1 + rnd(5); k > 0; k--) s += parts[rnd(parts.length)];
    return s;
  });
  // Mixed with plain names, so that trusted and checked neighbours meet.
  names.push(...asciiNames(2000, 23));
  for (const lang of ['en', 'de', 'sv', 'tr', 'ja']) assertCollatorOrder(names, collatorFor(lang), lang);
});

// Names with characters the collator ignores, beside the same names without them, and
// nothing else that would send the sort to the collator.
const ignoring = (chars) => [
  ...asciiNames(100, 29),
  ...chars.flatMap((c) => ['file', `fi${c}le`, `file${c}`, `${c}file`, `x${c}1`, 'x01']),
];

test('the bucket sort is stable and exact on awkward sets of names', () => {
  const collator = collatorFor('en');
  const cases = {
    'one name many times, in every case': Array.from({ length: 500 }, (_, i) => ['readme', 'README', 'ReadMe'][i % 3]),
    'each name a prefix of the next': Array.from({ length: 300 }, (_, i) => 'ab-'.repeat(i % 100 + 1)),
    'numbers with and without leading zeros': Array.from({ length: 2000 }, (_, i) => `img${'0'.repeat(i % 4)}${(i * 37) % 500}.jpg`),
    // The collator reads a run of more than 254 digits as two numbers.
    'digit runs too long to trust': Array.from({ length: 200 }, (_, i) => `x${1 + (i % 9)}${'0'.repeat(248 + (i % 7))}`),
    'thousands of different characters': Array.from({ length: 6000 }, (_, i) => String.fromCharCode(0x4e00 + ((i * 7919) % 5000)) + (i % 3 ? 'a' : '')),
    'control characters the collator ignores': ignoring(['\u0001', '\u0008', '\u001f']),
    'the delete character, which the collator ignores': ignoring(['\u007f']),
    'fewer names than keys pay for': ['b', 'a', 'B', 'A', '10', '9'],
    'no names': [],
  };
  for (const [label, names] of Object.entries(cases)) assertCollatorOrder(names, collator, label);
  for (let n = 60; n <= 70; n++) assertCollatorOrder(asciiNames(n, n), collator, `${n} names`);
});
