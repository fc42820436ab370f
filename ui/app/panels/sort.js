// The view of a tab: its listing filtered and sorted, folders above files, ".." on top.
//
// Names are ordered by the page's collator (locale order, digits by value, case and accents
// ignored). A collator comparison costs about half a microsecond, so sorting 100,000 names
// with it takes a second and freezes the window. Instead each name gets a sort key once:
// every character is replaced by its rank among the characters present, as the collator
// orders them alone, and every run of ASCII digits by its length and its digits. Keys compare
// as plain strings. Where characters do not collate one by one (expansions such as "æ",
// contractions of some languages, ignorable characters) the keys can disagree with the
// collator, so the result is checked against the collator, neighbour by neighbour, and sorted
// again with the collator itself when a pair is out of order. The outcome is always exactly a
// stable sort by the collator.
import { collator } from '../base/util.js';
import { UP_ENTRY } from './model.js';
import { filterRegex, nameRegex } from '../base/mask.js';

/** The comparison of a sort key ("name", "ext", "size", "date"), reversed when desc. */
export function compareFor(sort, dirSizes = new Map()) {
  const byName = (a, b) => collator.compare(a.name, b.name);
  const sizeOf = (e) => (e.isDir ? dirSizes.get(e.name) ?? -1 : e.size);
  let cmp;
  switch (sort.key) {
    case 'ext':
      cmp = (a, b) => collator.compare(a.ext, b.ext) || byName(a, b);
      break;
    case 'size':
      cmp = (a, b) => sizeOf(a) - sizeOf(b) || byName(a, b);
      break;
    case 'date':
      cmp = (a, b) => a.mtime - b.mtime || byName(a, b);
      break;
    default:
      cmp = byName;
  }
  return sort.desc ? (a, b) => -cmp(a, b) : cmp;
}

/**
 * Ranks of characters: for each code unit of `texts`, its place among all of them as the
 * collator orders single characters (equal ones share a rank). Digits share the rank of "0".
 * Ranks start at 2: 1 ends a key, so that a key sorts before its own continuations.
 */
function rankTable(texts) {
  const seen = new Uint8Array(0x10000);
  for (const t of texts) for (let i = 0; i < t.length; i++) seen[t.charCodeAt(i)] = 1;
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

const codes = [];

/** Appends the sort key of `text` to `codes`: ranks, and digit runs as rank, length, digits. */
function pushKey(text, rank) {
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) {
      let j = i;
      while (j < text.length && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) j++;
      let k = i;
      while (k < j - 1 && text.charCodeAt(k) === 0x30) k++; // leading zeros do not count
      codes.push(rank[0x30], Math.min(j - k, 0xffff));
      for (let m = k; m < j; m++) codes.push(text.charCodeAt(m));
      i = j;
    } else {
      codes.push(rank[c]);
      i++;
    }
  }
  codes.push(1);
}

/** Appends a number from 0 up to 2^64 as four 16-bit units, most significant first. */
function pushNumber(n) {
  const hi = Math.floor(n / 0x100000000);
  const lo = n - hi * 0x100000000;
  codes.push((hi >>> 16) & 0xffff, hi & 0xffff, lo >>> 16, lo & 0xffff);
}

function takeCodes() {
  let s = '';
  for (let i = 0; i < codes.length; i += 4096) s += String.fromCharCode.apply(null, codes.slice(i, i + 4096));
  codes.length = 0;
  return s;
}

/**
 * `list` sorted stably by `compareFor(sort, dirSizes)`. Fast through sort keys, checked, and
 * redone with the collator when the keys were not faithful.
 */
export function sortEntries(list, sort, dirSizes = new Map()) {
  const cmp = compareFor(sort, dirSizes);
  const n = list.length;
  if (n < 2) return [...list];
  if (n < 64) return [...list].sort(cmp);
  const rank = rankTable(sort.key === 'ext' ? list.flatMap((e) => [e.name, e.ext]) : list.map((e) => e.name));
  // One string per entry: the primary value, the name's key, then the position in the listing
  // (counted backwards when descending, so that equal entries keep their listing order after
  // the reversal). The engine's own string sort then does the work without calling back.
  const keys = new Array(n);
  for (let i = 0; i < n; i++) {
    const e = list[i];
    if (sort.key === 'ext') pushKey(e.ext, rank);
    else if (sort.key === 'size') pushNumber((e.isDir ? dirSizes.get(e.name) ?? -1 : e.size) + 1);
    else if (sort.key === 'date') pushNumber(e.mtime + 2 ** 52);
    pushKey(e.name, rank);
    codes.push(0);
    pushNumber(sort.desc ? n - 1 - i : i);
    keys[i] = takeCodes();
  }
  keys.sort();
  if (sort.desc) keys.reverse();
  const order = keys.map((k) => {
    const m = k.length;
    const pos = ((k.charCodeAt(m - 2) * 0x10000) + k.charCodeAt(m - 1));
    return sort.desc ? n - 1 - pos : pos;
  });
  // The check: every neighbour pair in order, and equal pairs in their listing order.
  for (let k = 1; k < n; k++) {
    const a = order[k - 1];
    const b = order[k];
    const c = cmp(list[a], list[b]);
    if (c > 0 || (c === 0 && a > b)) return [...list].sort(cmp);
  }
  return order.map((i) => list[i]);
}

/** The matcher of a tab's filter, or null for none. */
export function filterMatcher(tab) {
  const text = tab.filter ?? '';
  if (text === '') return null;
  return tab.filterMode === 'name' ? nameRegex(text) : filterRegex(text);
}

/** Whether an entry stays in the view under `matcher` and `mode`. */
export function passesFilter(entry, matcher, mode) {
  if (!matcher) return true;
  if (entry.isDir && mode !== 'name') return true;
  return matcher.test(entry.name);
}

/** Builds the tab's view (`entries`) from its listing and raises its version. */
export function applySort(tab) {
  const matcher = filterMatcher(tab);
  const dirs = [];
  const files = [];
  for (const e of tab.raw) {
    if (!passesFilter(e, matcher, tab.filterMode)) continue;
    (e.isDir ? dirs : files).push(e);
  }
  const view = tab.path === '/' ? [] : [UP_ENTRY];
  for (const e of sortEntries(dirs, tab.sort, tab.dirSizes)) view.push(e);
  for (const e of sortEntries(files, tab.sort, tab.dirSizes)) view.push(e);
  tab.entries = view;
  tab.version++;
  return view;
}

/**
 * Where the cursor goes when a tab moves from `oldPath` to `newPath` without a wanted name:
 * going up puts it on the folder just left (the first component of the old folder below the
 * new one); otherwise none.
 */
export function wantedCursorName(oldPath, newPath) {
  if (!oldPath || oldPath === newPath) return null;
  const prefix = newPath === '/' ? '/' : `${newPath}/`;
  if (!oldPath.startsWith(prefix)) return null;
  const rest = oldPath.slice(prefix.length);
  const name = rest.split('/')[0];
  return name === '' ? null : name;
}
