// The view of a tab: its listing filtered and sorted, folders above files, ".." on top.
//
// Names are ordered by the page's collator (locale order, digits by value, case and accents
// ignored), through sort keys (see namekeys.js): the outcome is always exactly a stable sort
// by the collator. Every other order sorts numbers, with the name order breaking ties.
import { collator, extOf, stamp } from '../base/util.js';
import { UP_ENTRY } from './model.js';
import { nameOrder } from './namekeys.js';
import { filterMatcher, isAscii, passesFilter } from './filtermatchers.js';

/** The comparison of a sort key ("name", "ext", "size", "date"), reversed when desc. */
export function compareFor(sort, dirSizes = new Map()) {
  const byName = (a, b) => collator.compare(a.name, b.name);
  const sizeOf = (e) => (e.isDir ? dirSizes.get(e.name) ?? -1 : e.size);
  let cmp;
  switch (sort.key) {
    case 'ext':
      cmp = (a, b) => collator.compare(extOf(a), extOf(b)) || byName(a, b);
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

// What each listing costs is paid once and held as long as the listing is: its names, the
// name order and every order asked for since, its views without a filter, which entries are
// folders, and the text the filters search.
const orderCache = new WeakMap();

function cacheOf(list) {
  let cached = orderCache.get(list);
  if (!cached) {
    cached = { names: null, byName: null, orders: new Map() };
    orderCache.set(list, cached);
  }
  return cached;
}

/**
 * The indices of `list` sorted stably by `compareFor(sort, dirSizes)`. The name order comes
 * from nameOrder; every other order sorts numbers only: the primary value's rank, then the
 * place in the name order, packed into one number so that the engine's numeric sort of a
 * typed array does the work.
 */
export function sortedIndices(list, sort, dirSizes = new Map()) {
  const n = list.length;
  const cached = cacheOf(list);
  const sig = `${sort.key}:${sort.desc ? 1 : 0}:${sort.key === 'size' ? JSON.stringify([...dirSizes]) : ''}`;
  const known = cached.orders.get(sig);
  if (known) return known;
  if (!cached.byName) {
    cached.byName = nameOrder(listingFacts(list).names, collator);
    stamp('listing-name-order');
  }
  const pos = namePositions(cached.byName, sort.desc);
  let order;
  if (sort.key !== 'ext' && sort.key !== 'size' && sort.key !== 'date') {
    order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[pos[i]] = i;
  } else {
    let primary;
    if (sort.key === 'ext') {
      primary = denseRanks(list.map(extOf), (a, b) => collator.compare(a, b));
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
 * What a listing's views are made of, kept with it: its names, which entries are folders and
 * the sizes of the files, read once in listing order (walking the entries in view order
 * touches each at random, which costs more than the walk).
 */
function listingFacts(list) {
  const cached = cacheOf(list);
  if (!cached.names) {
    const names = [];
    const dirs = new Uint8Array(list.length);
    const sizes = new Float64Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      names.push(e.name);
      if (e.isDir) dirs[i] = 1;
      else sizes[i] = e.size;
    }
    Object.assign(cached, { names, dirs, sizes });
  }
  return cached;
}

// The counts of each view applySort built: its files, its folders and the bytes of its files.
const viewCounts = new WeakMap();

/**
 * The files, folders and file bytes of a view that applySort built, counted as it was built
 * (folders come first in it, after ".." where there is one); undefined for any other list.
 */
export function countsOf(view) {
  return viewCounts.get(view);
}

/** The counts of the entries of `list` that `hits` takes (all without hits). */
function countHits(list, hits) {
  const cached = listingFacts(list);
  if (!hits && cached.counts) return cached.counts;
  const { dirs, sizes } = cached;
  let files = 0;
  let folders = 0;
  let fileBytes = 0;
  for (let i = 0; i < dirs.length; i++) {
    if (hits && !hits[i]) continue;
    if (dirs[i]) folders++;
    else {
      files++;
      fileBytes += sizes[i];
    }
  }
  const counts = { files, dirs: folders, fileBytes };
  if (!hits) cached.counts = counts;
  return counts;
}

/**
 * The listing in view order without a filter: folders, then files, each sorted (`all`), and
 * the index in the listing of each (`at`). Kept with the listing like its orders, so that a
 * filter typed only walks it once.
 */
function foldersThenFiles(list, sort, dirSizes) {
  const order = sortedIndices(list, sort, dirSizes);
  const cached = listingFacts(list);
  cached.views ??= new WeakMap();
  const known = cached.views.get(order);
  if (known) return known;
  const { dirs } = cached;
  const n = order.length;
  const all = [];
  const at = new Int32Array(n);
  let k = 0;
  for (let j = 0; j < n; j++) {
    const i = order[j];
    if (dirs[i]) {
      all.push(list[i]);
      at[k++] = i;
    }
  }
  for (let j = 0; j < n; j++) {
    const i = order[j];
    if (!dirs[i]) {
      all.push(list[i]);
      at[k++] = i;
    }
  }
  const view = { all, at };
  cached.views.set(order, view);
  return view;
}

/**
 * The names of a listing in lower case, joined by line feeds, with where each begins: a plain
 * filter then finds its text with the engine's own string search instead of looking at each
 * entry. Names with other than ASCII characters stand empty there and are tested alone
 * (`others`). Kept with the listing, whatever its order.
 */
function nameText(list) {
  const cached = listingFacts(list);
  if (cached.text) return cached.text;
  const { names } = cached;
  const n = names.length;
  const starts = new Int32Array(n + 1);
  let at = 0;
  for (let i = 0; i < n; i++) {
    starts[i] = at;
    at += names[i].length + 1;
  }
  starts[n] = at;
  const joined = names.join('\n');
  let text;
  const others = [];
  if (!/[^\0-\x7f]/.test(joined)) {
    text = joined.toLowerCase();
  } else {
    const parts = [];
    at = 0;
    for (let i = 0; i < n; i++) {
      const name = names[i];
      const ascii = isAscii(name);
      parts.push(ascii ? name.toLowerCase() : '');
      if (!ascii) others.push(i);
      starts[i] = at;
      at += parts[i].length + 1;
    }
    starts[n] = at;
    text = parts.join('\n');
  }
  cached.text = { text, starts, others };
  return cached.text;
}

/** For each entry of the listing, whether the plain name matcher takes it (1) or not (0). */
function nameHits(list, matcher) {
  const hits = new Uint8Array(list.length);
  const { text, starts, others } = nameText(list);
  const needle = matcher.plain;
  let k = 0;
  for (let pos = text.indexOf(needle); pos >= 0; ) {
    while (starts[k + 1] <= pos) k++;
    hits[k] = 1;
    pos = text.indexOf(needle, starts[k + 1]);
  }
  for (const o of others) hits[o] = matcher.regex.test(list[o].name) ? 1 : 0;
  return hits;
}

/**
 * For each entry of the listing, whether the plain type matcher takes it: every folder, and
 * the files whose lower-case name is a token or ends in one of the endings.
 */
function typeHits(list, matcher) {
  const n = list.length;
  const hits = new Uint8Array(n);
  const { text, starts, others } = nameText(list);
  const { dirs } = listingFacts(list);
  const { wholes, endings } = matcher.types;
  for (let i = 0; i < n; i++) {
    if (dirs[i]) {
      hits[i] = 1;
      continue;
    }
    const from = starts[i];
    const end = starts[i + 1] - 1;
    let hit = 0;
    for (let t = 0; t < endings.length && !hit; t++) {
      const e = endings[t];
      if (end - e.length >= from && text.startsWith(e, end - e.length)) hit = 1;
    }
    for (let t = 0; t < wholes.length && !hit; t++) {
      const w = wholes[t];
      if (end - from === w.length && text.startsWith(w, from)) hit = 1;
    }
    hits[i] = hit;
  }
  for (const o of others) hits[o] = dirs[o] || matcher.regex.test(list[o].name) ? 1 : 0;
  return hits;
}

/** For each entry of the listing, whether it stays in the view under the tab's filter. */
function filterHits(list, matcher, mode) {
  if (matcher.plain !== undefined) return nameHits(list, matcher);
  if (matcher.types !== undefined) return typeHits(list, matcher);
  const hits = new Uint8Array(list.length);
  for (let i = 0; i < list.length; i++) hits[i] = passesFilter(list[i], matcher, mode) ? 1 : 0;
  return hits;
}

/**
 * Prepares what a filter on the tab's listing will search, so that the first letter typed
 * finds it made: panels/load.js calls this for a big folder once its rows are on screen.
 */
export function prepareNameFilter(tab) {
  nameText(tab.raw);
}

/**
 * Builds the tab's view (`entries`) from its listing and raises its version. The listing is
 * sorted as a whole and the outcome kept with it (see sortedIndices), so that a filter that
 * changes only walks that order again: folders and files keep the order a sort of each of
 * them alone gives, as the comparison is the same for both.
 */
export function applySort(tab) {
  const matcher = filterMatcher(tab);
  const { all, at } = foldersThenFiles(tab.raw, tab.sort, tab.dirSizes);
  const head = tab.path === '/' ? [] : [UP_ENTRY];
  let view;
  let hits = null;
  if (!matcher) {
    view = head.concat(all);
  } else {
    hits = filterHits(tab.raw, matcher, tab.filterMode);
    view = head;
    for (let k = 0; k < all.length; k++) if (hits[at[k]]) view.push(all[k]);
  }
  viewCounts.set(view, countHits(tab.raw, hits));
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
