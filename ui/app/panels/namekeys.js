// The collator's order of many names, found without calling the collator for most of them.
// Pure and synchronous, on the page's thread; it cannot fail (whatever the names, the outcome
// is exactly a stable sort by the collator).
//
// A collator comparison costs about a microsecond in the web view's engine, so sorting
// 100,000 names with it takes two seconds. Instead each name gets a key once, written into
// one flat buffer of 16-bit units: every character is replaced by its rank among the
// characters present, as the collator orders them alone, and every run of ASCII digits by
// the rank of "0", its length without leading zeros (plus one) and its digits; 1 ends a key,
// below every other unit, so that a key sorts before its own continuations. The keys are
// sorted by a most-significant-unit-first bucket sort of their indices, stable, so that
// equal keys keep the listing order.
//
// Where characters do not collate one by one (expansions such as "æ", contractions of some
// languages, ignorable characters) the keys can disagree with the collator, so the outcome
// is checked against the collator, neighbour by neighbour, and sorted again with the
// collator itself when a pair is out of order. The check is skipped only between two names
// of printable ASCII under a collator known to order those as the root collation does
// (`asciiKeysExact`): there the keys decide exactly, which the unit tests prove against the
// collator for every language on the list.

/** Below this many names the collator sorts them itself. */
const KEYED_FROM = 64;

/** Digit runs longer than this are compared by the collator in pieces: such names are checked. */
const LONGEST_TRUSTED_RUN = 200;

/**
 * Languages whose default collation orders printable ASCII as the root collation does: one
 * primary weight per character, no contractions, nothing ignorable. Ranks of single
 * characters come from the collator anyway, so a language that only moves a letter (as
 * Turkish does with the dotless "ı") does; one that joins letters ("ch" in Czech, "aa" in
 * Danish, "cs" in Hungarian) or ignores punctuation (Thai) must not be here.
 */
export const ROOT_ASCII_LANGUAGES = Object.freeze([
  'en', 'und', 'de', 'fr', 'it', 'pt', 'nl', 'es', 'ca', 'ru', 'uk', 'be', 'bg', 'el',
  'pl', 'ro', 'tr', 'sv', 'fi', 'ja', 'zh', 'ko', 'id', 'ms', 'ar', 'he', 'fa', 'hi',
]);
const rootAscii = new Set(ROOT_ASCII_LANGUAGES);

// Letter pairs that some languages collate as one letter placed elsewhere in the alphabet:
// a collator that puts any of them after the pair of the next letter ("ch" after "ci")
// joins it, and is not trusted, whatever its language says.
const JOINED_SOMEWHERE = ['aa', 'ch', 'cs', 'dd', 'ff', 'gy', 'lj', 'll', 'ly', 'ng', 'nj', 'ny', 'ph', 'rh', 'th', 'ty', 'zs'];

const trust = new WeakMap();

/**
 * Whether keys of names made of printable ASCII (U+0020 to U+007E) order and group them
 * exactly as `collator` does: a collator that compares numbers by value and ignores case
 * and accents, for a language on the list above, with no ignorable or joined ASCII.
 */
export function asciiKeysExact(collator) {
  let known = trust.get(collator);
  if (known !== undefined) return known;
  const o = collator.resolvedOptions();
  known =
    rootAscii.has(String(o.locale).split('-')[0].toLowerCase()) &&
    o.collation === 'default' &&
    o.numeric === true &&
    o.sensitivity === 'base' &&
    o.ignorePunctuation === false;
  for (let c = 0x20; known && c <= 0x7e; c++) known = collator.compare(String.fromCharCode(c), '') > 0;
  for (const pair of JOINED_SOMEWHERE) {
    if (!known) break;
    known = collator.compare(pair, pair[0] + String.fromCharCode(pair.charCodeAt(1) + 1)) < 0;
  }
  trust.set(collator, known);
  return known;
}

/**
 * Ranks of characters: for each code unit of `names` (or with `seen`, each code unit marked
 * in it), its place among all of them as the collator orders single characters (equal ones
 * share a rank). Digits share the rank of "0". Ranks start at 2.
 */
function rankTable(names, collator, seen = new Uint8Array(0x10000)) {
  for (let k = 0; k < names.length; k++) {
    const t = names[k];
    for (let i = 0; i < t.length; i++) seen[t.charCodeAt(i)] = 1;
  }
  for (let d = 0x30; d <= 0x39; d++) seen[d] = 0;
  seen[0x30] = 1;
  const chars = [];
  for (let c = 0; c < 0x10000; c++) if (seen[c]) chars.push(String.fromCharCode(c));
  chars.sort((a, b) => collator.compare(a, b));
  const rank = new Uint16Array(0x10000);
  let r = 2;
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && collator.compare(chars[i - 1], chars[i]) !== 0) r++;
    rank[chars[i].charCodeAt(0)] = r;
  }
  for (let d = 0x31; d <= 0x39; d++) rank[d] = rank[0x30];
  return rank;
}

// The ranks of all 128 ASCII characters under each collator, made once: the keys of names
// that are all ASCII are written with them in one pass, without looking for the characters
// present first (ranks only have to keep the collator's order, not be dense).
const asciiRanks = new WeakMap();

function asciiRankTable(collator) {
  let rank = asciiRanks.get(collator);
  if (!rank) {
    rank = rankTable([], collator, new Uint8Array(0x10000).fill(1, 0, 0x80));
    asciiRanks.set(collator, rank);
  }
  return rank;
}

/**
 * The keys of `names` under `collator` in one buffer: key i is units[starts[i]] up to and
 * including the 1 that ends it. `plain[i]` is 1 where name i is printable ASCII with no
 * overlong digit run.
 */
export function buildKeys(names, collator) {
  return writeKeys(names, asciiRankTable(collator), true) ?? writeKeys(names, rankTable(names, collator), false);
}

/** The keys of `names` written with `rank`; null when `asciiOnly` and a name is not all ASCII. */
function writeKeys(names, rank, asciiOnly) {
  const n = names.length;
  const starts = new Int32Array(n + 1);
  const plain = new Uint8Array(n);
  let size = n;
  for (let i = 0; i < n; i++) size += names[i].length;
  let units = new Uint16Array(size * 2 + 16);
  const zero = rank[0x30];
  let used = 0;
  for (let i = 0; i < n; i++) {
    const t = names[i];
    const len = t.length;
    // A digit takes at most three units (a run of one: rank, length, digit), the end one.
    if (used + 3 * len + 1 > units.length) {
      const bigger = new Uint16Array(Math.max(units.length * 2, used + 3 * len + 1));
      bigger.set(units.subarray(0, used));
      units = bigger;
    }
    starts[i] = used;
    let simple = 1;
    for (let p = 0; p < len; ) {
      const c = t.charCodeAt(p);
      if (c >= 0x30 && c <= 0x39) {
        let j = p + 1;
        while (j < len && t.charCodeAt(j) >= 0x30 && t.charCodeAt(j) <= 0x39) j++;
        let k = p;
        while (k < j - 1 && t.charCodeAt(k) === 0x30) k++; // leading zeros do not count
        if (j - p > LONGEST_TRUSTED_RUN) simple = 0;
        units[used++] = zero;
        units[used++] = Math.min(j - k + 1, 0xffff);
        for (let m = k; m < j; m++) units[used++] = t.charCodeAt(m);
        p = j;
      } else {
        if (c < 0x20 || c > 0x7e) {
          if (c > 0x7f && asciiOnly) return null;
          simple = 0;
        }
        units[used++] = rank[c];
        p++;
      }
    }
    units[used++] = 1;
    plain[i] = simple;
  }
  starts[n] = used;
  return { units, starts, plain };
}

/** Buckets at most this big are sorted by insertion. */
const SMALL_BUCKET = 24;

/**
 * The indices 0..n-1 sorted stably by their keys (`order`), and where a new key begins in
 * that order (`fresh[k]` is 1 where the key at k differs from the one before it): buckets by
 * the unit at one depth, each bucket then by the next unit, the small ones by insertion.
 */
export function sortKeys({ units, starts }, n) {
  const idx = new Int32Array(n);
  for (let i = 0; i < n; i++) idx[i] = i;
  const fresh = new Uint8Array(n);
  if (n) fresh[0] = 1;
  const tmp = new Int32Array(n);
  const cur = new Uint16Array(n); // the unit at the bucket's depth, of each of its keys
  let count = new Int32Array(512);
  let stack = new Int32Array(3 * 64);
  let top = 0;
  if (n > 1) {
    stack[0] = 0;
    stack[1] = n;
    stack[2] = 0;
    top = 3;
  }
  while (top > 0) {
    let d = stack[--top];
    const hi = stack[--top];
    const lo = stack[--top];
    if (hi - lo <= SMALL_BUCKET) {
      insertionSort(units, starts, idx, lo, hi, d);
      for (let i = lo + 1; i < hi; i++) if (compareFrom(units, starts, idx[i - 1], idx[i], d) !== 0) fresh[i] = 1;
      continue;
    }
    // Depths where every key of the bucket has the same unit are passed over.
    let min;
    let max;
    for (;;) {
      min = 0xffff;
      max = 0;
      for (let i = lo; i < hi; i++) {
        const u = units[starts[idx[i]] + d];
        cur[i] = u;
        if (u < min) min = u;
        if (u > max) max = u;
      }
      if (min !== max || min === 1) break;
      d++;
    }
    if (min === max) continue; // every key ended: equal keys, already in index order
    const range = max - min + 1;
    if (range > 4 * (hi - lo) + 4096) {
      // Units too spread for buckets (many different characters): sort by comparison.
      const part = Array.from(idx.subarray(lo, hi)).sort((a, b) => compareFrom(units, starts, a, b, d) || a - b);
      idx.set(part, lo);
      for (let i = lo + 1; i < hi; i++) if (compareFrom(units, starts, idx[i - 1], idx[i], d) !== 0) fresh[i] = 1;
      continue;
    }
    if (count.length < range + 1) count = new Int32Array(range + 1);
    count.fill(0, 0, range + 1);
    for (let i = lo; i < hi; i++) count[cur[i] - min + 1]++;
    for (let r = 1; r <= range; r++) count[r] += count[r - 1];
    for (let i = lo; i < hi; i++) tmp[lo + count[cur[i] - min]++] = idx[i];
    idx.set(tmp.subarray(lo, hi), lo);
    // count[r] is now the end of bucket r. The bucket of ended keys (unit 1) is done: its
    // keys are equal.
    for (let r = 0; r < range; r++) {
      const s = r === 0 ? 0 : count[r - 1];
      const e = count[r];
      if (e === s) continue;
      fresh[lo + s] = 1;
      if (e - s > 1 && (r > 0 || min !== 1)) {
        if (top + 3 > stack.length) {
          const bigger = new Int32Array(stack.length * 2);
          bigger.set(stack);
          stack = bigger;
        }
        stack[top++] = lo + s;
        stack[top++] = lo + e;
        stack[top++] = d + 1;
      }
    }
  }
  return { order: idx, fresh };
}

/** Keys a and b compared from depth d, where they are known equal before it: -1, 0 or 1. */
function compareFrom(units, starts, a, b, d) {
  let pa = starts[a] + d;
  let pb = starts[b] + d;
  for (;;) {
    const x = units[pa++];
    const y = units[pb++];
    if (x !== y) return x < y ? -1 : 1;
    if (x === 1) return 0;
  }
}

/** Sorts idx[lo..hi) stably by the keys from depth d. */
function insertionSort(units, starts, idx, lo, hi, d) {
  for (let i = lo + 1; i < hi; i++) {
    const v = idx[i];
    let j = i - 1;
    while (j >= lo && compareFrom(units, starts, v, idx[j], d) < 0) {
      idx[j + 1] = idx[j];
      j--;
    }
    idx[j + 1] = v;
  }
}

/**
 * The exact name order of `names` under `collator`: `order`, the indices sorted stably by
 * the collator, and `rank`, for each index the number of its group of names equal to the
 * collator (0 first).
 */
export function nameOrder(names, collator) {
  const n = names.length;
  let order = new Int32Array(n);
  const rank = new Int32Array(n);
  const byName = (a, b) => collator.compare(names[a], names[b]);
  let faithful = n >= KEYED_FROM;
  if (faithful) {
    const keys = buildKeys(names, collator);
    const sorted = sortKeys(keys, n);
    order = sorted.order;
    const { fresh } = sorted;
    const { plain } = keys;
    const trusted = asciiKeysExact(collator);
    // The check, which also finds the groups of equal names.
    let group = 0;
    for (let k = 1; k < n && faithful; k++) {
      const a = order[k - 1];
      const b = order[k];
      if (trusted && plain[a] && plain[b]) {
        if (fresh[k]) group++;
        rank[b] = group;
        continue;
      }
      const c = byName(a, b);
      if (c > 0 || (c === 0 && a > b)) faithful = false;
      else rank[b] = c === 0 ? group : ++group;
    }
    if (n) rank[order[0]] = 0;
  }
  if (!faithful) {
    const sorted = Array.from({ length: n }, (_, i) => i).sort((a, b) => byName(a, b) || a - b);
    let group = 0;
    for (let k = 0; k < n; k++) {
      if (k > 0 && byName(sorted[k - 1], sorted[k]) !== 0) group++;
      order[k] = sorted[k];
      rank[sorted[k]] = group;
    }
  }
  return { order, rank };
}
