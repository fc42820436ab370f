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

// The key being built, as UTF-16 code units: a typed buffer that grows as needed, read out
// as a string in one call (a plain array's pushes and slices cost twice the time).
let codes = new Uint16Array(1024);
let used = 0;

function put(unit) {
  if (used === codes.length) {
    const bigger = new Uint16Array(codes.length * 2);
    bigger.set(codes);
    codes = bigger;
  }
  codes[used++] = unit;
}

/** Appends the sort key of `text` to `codes`: ranks, and digit runs as rank, length, digits. */
function pushKey(text, rank) {
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) {
      let j = i;
      while (j < text.length && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) j++;
      let k = i;
      while (k < j - 1 && text.charCodeAt(k) === 0x30) k++; // leading zeros do not count
      put(rank[0x30]);
      put(Math.min(j - k, 0xffff));
      for (let m = k; m < j; m++) put(text.charCodeAt(m));
      i = j;
    } else {
      put(rank[c]);
      i++;
    }
  }
  put(1);
}

/** Appends a number from 0 up to 2^64 as four 16-bit units, most significant first. */
function pushNumber(n) {
  const hi = Math.floor(n / 0x100000000);
  const lo = n - hi * 0x100000000;
  put((hi >>> 16) & 0xffff);
  put(hi & 0xffff);
  put(lo >>> 16);
  put(lo & 0xffff);
}

function takeCodes() {
  let s = '';
  for (let i = 0; i < used; i += 4096) s += String.fromCharCode.apply(null, codes.subarray(i, Math.min(used, i + 4096)));
  used = 0;
  return s;
}

/**
 * The exact name order of `list`: `order`, its indices sorted stably by the collator, and
 * `rank`, for each index the number of its group of names equal to the collator (0 first).
 * Fast through sort keys, checked neighbour by neighbour, redone with the collator when the
 * keys were not faithful.
 */
function nameOrder(list) {
  const n = list.length;
  const order = new Int32Array(n);
  const rank = new Int32Array(n);
  const byName = (a, b) => collator.compare(list[a].name, list[b].name);
  let faithful = n >= 64;
  if (faithful) {
    const table = rankTable(list.map((e) => e.name));
    // One string per entry: the name's key, then the position in the listing, so that the
    // engine's own string sort does the work without calling back.
    const keys = new Array(n);
    for (let i = 0; i < n; i++) {
      pushKey(list[i].name, table);
      put(0);
      pushNumber(i);
      keys[i] = takeCodes();
    }
    keys.sort();
    for (let k = 0; k < n; k++) {
      const key = keys[k];
      const m = key.length;
      order[k] = key.charCodeAt(m - 2) * 0x10000 + key.charCodeAt(m - 1);
    }
    // The check, which also finds the groups of equal names.
    let group = 0;
    for (let k = 1; k < n && faithful; k++) {
      const a = order[k - 1];
      const b = order[k];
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

/**
 * Positions in the stable order by name, ascending or descending: a descending order keeps
 * equal names in their listing order, as a stable sort by the reversed comparison does.
 */
function namePositions({ order, rank }, desc) {
  const n = order.length;
  const pos = new Int32Array(n);
  if (!desc) {
    for (let k = 0; k < n; k++) pos[order[k]] = k;
    return pos;
  }
  // The groups of equal names from the last to the first, each in its own order.
  let p = 0;
  for (let end = n; end > 0; ) {
    let start = end - 1;
    while (start > 0 && rank[order[start - 1]] === rank[order[end - 1]]) start--;
    for (let k = start; k < end; k++) pos[order[k]] = p++;
    end = start;
  }
  return pos;
}

/**
 * Dense ranks of `values` (equal values share one), ascending; with `cmp` the values are
 * compared by it, else as numbers.
 */
function denseRanks(values, cmp) {
  const distinct = cmp ? [...new Set(values)].sort(cmp) : Float64Array.from(new Set(values)).sort();
  const at = new Map();
  let r = 0;
  for (let k = 0; k < distinct.length; k++) {
    if (k > 0 && (cmp ? cmp(distinct[k - 1], distinct[k]) !== 0 : distinct[k - 1] !== distinct[k])) r++;
    at.set(distinct[k], r);
  }
  const out = new Float64Array(values.length);
  for (let i = 0; i < values.length; i++) out[i] = at.get(values[i]);
  return out;
}

// What each listing's orders cost is paid once: the name order and every order asked for
// since, held as long as the listing is.
const orderCache = new WeakMap();

/**
 * The indices of `list` sorted stably by `compareFor(sort, dirSizes)`. The name order comes
 * from nameOrder; every other order sorts numbers only: the primary value's rank, then the
 * place in the name order, packed into one number so that the engine's numeric sort of a
 * typed array does the work.
 */
export function sortedIndices(list, sort, dirSizes = new Map()) {
  const n = list.length;
  let cached = orderCache.get(list);
  if (!cached) {
    cached = { names: null, orders: new Map() };
    orderCache.set(list, cached);
  }
  const sig = `${sort.key}:${sort.desc ? 1 : 0}:${sort.key === 'size' ? JSON.stringify([...dirSizes]) : ''}`;
  const known = cached.orders.get(sig);
  if (known) return known;
  if (!cached.names) cached.names = nameOrder(list);
  const pos = namePositions(cached.names, sort.desc);
  let order;
  if (sort.key !== 'ext' && sort.key !== 'size' && sort.key !== 'date') {
    order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[pos[i]] = i;
  } else {
    let primary;
    if (sort.key === 'ext') {
      primary = denseRanks(list.map((e) => e.ext), (a, b) => collator.compare(a, b));
    } else if (sort.key === 'size') {
      primary = denseRanks(list.map((e) => (e.isDir ? dirSizes.get(e.name) ?? -1 : e.size)));
    } else {
      primary = denseRanks(list.map((e) => e.mtime));
    }
    // rank × 2^21 + position stays an exact integer below 2^53 for any listing under 2^21
    // entries with fewer than 2^32 distinct values; larger listings are sorted by comparison.
    if (n < 0x200000) {
      let most = 0;
      for (let i = 0; i < n; i++) if (primary[i] > most) most = primary[i];
      const packed = new Float64Array(n);
      for (let i = 0; i < n; i++) packed[i] = (sort.desc ? most - primary[i] : primary[i]) * 0x200000 + pos[i];
      packed.sort();
      const byPos = new Int32Array(n);
      for (let i = 0; i < n; i++) byPos[pos[i]] = i;
      order = new Int32Array(n);
      for (let k = 0; k < n; k++) order[k] = byPos[packed[k] % 0x200000];
    } else {
      const sign = sort.desc ? -1 : 1;
      order = Int32Array.from(Array.from({ length: n }, (_, i) => i).sort((a, b) => sign * (primary[a] - primary[b]) || pos[a] - pos[b]));
    }
  }
  // A folder's size found now and then makes another size order each time: only the last
  // few orders are kept.
  if (cached.orders.size >= 8) cached.orders.delete(cached.orders.keys().next().value);
  cached.orders.set(sig, order);
  return order;
}

/** `list` sorted stably by `compareFor(sort, dirSizes)`. */
export function sortEntries(list, sort, dirSizes = new Map()) {
  return Array.from(sortedIndices(list, sort, dirSizes), (i) => list[i]);
}

/**
 * Whether the ASCII name `name` holds `needle` (lower-case ASCII codes) in any letter case:
 * 1 or 0; -1 when the name has other characters, which only the expression can judge.
 */
function asciiHolds(name, needle) {
  const n = name.length;
  const m = needle.length;
  for (let i = 0; i < n; i++) if (name.charCodeAt(i) > 0x7f) return -1;
  outer: for (let i = 0; i + m <= n; i++) {
    for (let j = 0; j < m; j++) {
      let c = name.charCodeAt(i + j);
      if (c >= 0x41 && c <= 0x5a) c += 0x20;
      if (c !== needle[j]) continue outer;
    }
    return 1;
  }
  return 0;
}

/**
 * The name filter's matcher for a plain ASCII text (no wildcards): the same answers as its
 * regular expression, which ignores case the Unicode way and runs far slower. An ASCII name
 * is searched for the text in either case of its letters; a name with other characters is
 * left to the expression (a few of them fold to ASCII letters, as the Kelvin sign to "k").
 */
export function plainNameMatcher(text) {
  const plain = String(text ?? '').trim();
  if (plain === '' || /[*?\n]/.test(plain) || /[\u0080-\uffff]/.test(plain)) return null;
  const needle = Array.from(plain.toLowerCase(), (c) => c.charCodeAt(0));
  const regex = nameRegex(plain);
  return {
    plain: plain.toLowerCase(),
    regex,
    test: (name) => {
      const r = asciiHolds(name, needle);
      return r < 0 ? regex.test(name) : r === 1;
    },
  };
}

/** The matcher of a tab's filter, or null for none. */
export function filterMatcher(tab) {
  const text = tab.filter ?? '';
  if (text === '') return null;
  if (tab.filterMode !== 'name') return filterRegex(text);
  return plainNameMatcher(text) ?? nameRegex(text);
}

/** Whether an entry stays in the view under `matcher` and `mode`. */
export function passesFilter(entry, matcher, mode) {
  if (!matcher) return true;
  if (entry.isDir && mode !== 'name') return true;
  return matcher.test(entry.name);
}

/**
 * The listing in view order without a filter: folders, then files, each sorted. Kept with
 * the listing like its orders, so that a filter typed only walks it once.
 */
function foldersThenFiles(list, sort, dirSizes) {
  const order = sortedIndices(list, sort, dirSizes);
  const cached = orderCache.get(list);
  cached.views ??= new WeakMap();
  const known = cached.views.get(order);
  if (known) return known;
  const all = [];
  const files = [];
  for (let k = 0; k < order.length; k++) {
    const e = list[order[k]];
    if (e.isDir) all.push(e);
    else files.push(e);
  }
  for (let k = 0; k < files.length; k++) all.push(files[k]);
  cached.views.set(order, all);
  return all;
}

// The names of a view in lower case, joined by line feeds, with where each begins: a plain
// name filter then finds its text with the engine's own string search instead of looking at
// each entry. Names with other than ASCII characters stand empty there and are tested alone.
const nameTexts = new WeakMap();

function nameText(all) {
  let known = nameTexts.get(all);
  if (known) return known;
  const parts = new Array(all.length);
  const starts = new Int32Array(all.length + 1);
  const others = [];
  let at = 0;
  for (let k = 0; k < all.length; k++) {
    const name = all[k].name;
    let ascii = true;
    for (let i = 0; i < name.length && ascii; i++) ascii = name.charCodeAt(i) <= 0x7f;
    parts[k] = ascii ? name.toLowerCase() : '';
    if (!ascii) others.push(k);
    starts[k] = at;
    at += parts[k].length + 1;
  }
  starts[all.length] = at;
  known = { text: parts.join('\n'), starts, others };
  nameTexts.set(all, known);
  return known;
}

/** For each entry of `all`, whether the plain name matcher takes it (1) or not (0). */
function plainHits(all, matcher) {
  const hits = new Uint8Array(all.length);
  const { text, starts, others } = nameText(all);
  const needle = matcher.plain;
  let k = 0;
  for (let pos = text.indexOf(needle); pos >= 0; ) {
    while (starts[k + 1] <= pos) k++;
    hits[k] = 1;
    pos = text.indexOf(needle, starts[k + 1]);
  }
  for (const o of others) hits[o] = matcher.regex.test(all[o].name) ? 1 : 0;
  return hits;
}

/**
 * Prepares what a name filter on the tab's listing will search, so that the first letter
 * typed finds it made: the shell calls this once the folder is on screen.
 */
export function prepareNameFilter(tab) {
  nameText(foldersThenFiles(tab.raw, tab.sort, tab.dirSizes));
}

/**
 * Builds the tab's view (`entries`) from its listing and raises its version. The listing is
 * sorted as a whole and the outcome kept with it (see sortedIndices), so that a filter that
 * changes only walks that order again: folders and files keep the order a sort of each of
 * them alone gives, as the comparison is the same for both.
 */
export function applySort(tab) {
  const matcher = filterMatcher(tab);
  const all = foldersThenFiles(tab.raw, tab.sort, tab.dirSizes);
  const view = tab.path === '/' ? [] : [UP_ENTRY];
  if (!matcher) {
    for (let k = 0; k < all.length; k++) view.push(all[k]);
  } else if (matcher.plain !== undefined) {
    const hits = plainHits(all, matcher);
    for (let k = 0; k < all.length; k++) if (hits[k]) view.push(all[k]);
  } else {
    for (let k = 0; k < all.length; k++) if (passesFilter(all[k], matcher, tab.filterMode)) view.push(all[k]);
  }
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
