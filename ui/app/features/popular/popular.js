// Popular folders (Alt+↓): the folders the user goes to most, ranked by how often and how
// recently they were visited, in this program (the page counts its own visits) and in the
// shell (zoxide's scores, through the back end). The ranking is pure; showPopular asks the
// back end and shows the list in the searchable list dialog.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { baseName, esc, parentOf, tildePath } from '../../base/util.js';
import { pickList } from '../../kit/picklist.js';
import { P, view } from '../../panels/model.js';
import { loadDir } from '../../panels/load.js';
import { addTab } from '../../panels/tabs.js';
import { saveState } from '../../panels/store.js';

/** The most folders whose visits are kept. */
export const VISITS_MAX = 300;
/** The most folders the list shows. */
export const POPULAR_MAX = 100;
/** The least share of a row's bar, in percent, so that every row shows one. */
export const BAR_MIN = 4;

const HOUR_MS = 3_600_000;

/** A visit record [count, time of the latest visit in ms] weighted by that visit's age. */
export function frecency(record, now = Date.now()) {
  const [count, time] = Array.isArray(record) ? record : [0, 0];
  const hours = (now - Number(time)) / HOUR_MS;
  const weight = hours < 1 ? 4 : hours < 24 ? 2 : hours < 168 ? 0.5 : 0.25;
  return (Number(count) || 0) * weight;
}

/**
 * Counts a visit to `path` in `visits` (changed in place): the root and the home folder never
 * count. Past VISITS_MAX folders, those of the lowest frecency go (the earlier recorded first
 * among equals). Answers whether anything changed.
 */
export function recordVisit(visits, path, now = Date.now(), home = view.homeDir) {
  if (!path || path === '/' || path === '~' || (home && path === home)) return false;
  const previous = Array.isArray(visits[path]) ? Number(visits[path][0]) || 0 : 0;
  visits[path] = [previous + 1, now];
  const paths = Object.keys(visits);
  if (paths.length > VISITS_MAX) {
    const ranked = paths.map((p, i) => ({ p, i, f: frecency(visits[p], now) }));
    ranked.sort((a, b) => a.f - b.f || a.i - b.i);
    for (const { p } of ranked.slice(0, paths.length - VISITS_MAX)) delete visits[p];
  }
  return true;
}

/**
 * The list's items, highest score first: zoxide's pairs [path, score or null] first, then the
 * page's own folders that still exist, each adding its frecency to the path's score. Hidden
 * folders, the home folder and "/" are left out; at most POPULAR_MAX.
 */
export function rankPopular({ zoxide = [], existing = [], visits = {}, hidden = [], home = view.homeDir, now = Date.now() }) {
  const scores = new Map();
  for (const pair of zoxide) {
    if (!Array.isArray(pair) || typeof pair[0] !== 'string') continue;
    const score = Number.isFinite(pair[1]) ? pair[1] : 0;
    if (!scores.has(pair[0])) scores.set(pair[0], score);
  }
  for (const path of existing) {
    if (!(path in visits)) continue;
    scores.set(path, (scores.get(path) ?? 0) + frecency(visits[path], now));
  }
  const skip = new Set([...hidden, '/', ...(home ? [home] : [])]);
  const items = [];
  for (const [path, score] of scores) {
    if (skip.has(path)) continue;
    items.push({ path, score, text: tildePath(path, home).toLowerCase() });
  }
  // Array.prototype.sort is stable: equal scores keep zoxide's folders before the page's own.
  items.sort((a, b) => b.score - a.score);
  return items.slice(0, POPULAR_MAX);
}

/** The score that fills a whole bar: the first item's, or 1 when there is none or it is 0. */
export function topScore(items) {
  return items[0]?.score || 1;
}

/** A row's bar in whole percent of the top score, at least BAR_MIN. */
export function barPercent(score, top) {
  return Math.max(BAR_MIN, Math.round((score / top) * 100));
}

/** The markup of one row: the bar, the folder's name in bold, its parent folder in grey. */
export function popularRow(item, top, home = view.homeDir) {
  const share = barPercent(item.score, top) / 100;
  return (
    `<span class="pbar" style="--w:${share}"></span>` +
    `<span><b>${esc(baseName(item.path))}</b> <span class="ppath">${esc(tildePath(parentOf(item.path), home))}</span></span>`
  );
}

export const POPULAR_HINT =
  'Ranked by how often and how recently you go there, in Dorvane and (through zoxide) in the shell.' +
  ' Enter opens, Ctrl+Enter opens in a new tab, Delete hides a folder from this list.';

/** Takes a folder out of the list for good and forgets its visits. */
export function hideFolder(path) {
  settings.popularHidden.push(path);
  delete settings.visits[path];
  saveState();
}

/** The command "popular". */
export async function showPopular() {
  const pane = P();
  const recorded = Object.keys(settings.visits);
  const [zoxide, existing] = await Promise.all([
    invoke('zoxide_dirs').catch(() => []),
    invoke('existing_dirs', { paths: recorded }).catch(() => recorded),
  ]);
  const items = rankPopular({
    zoxide: Array.isArray(zoxide) ? zoxide : [],
    existing: Array.isArray(existing) ? existing : recorded,
    visits: settings.visits,
    hidden: settings.popularHidden,
  });
  const top = topScore(items);
  pickList({
    title: 'Popular folders',
    placeholder: 'Type part of a path, e.g. “dev lib”',
    hint: esc(POPULAR_HINT),
    items,
    row: (item) => popularRow(item, top),
    pick(item, ctx, event) {
      ctx.close(null);
      if (event?.ctrlKey) addTab(pane);
      return loadDir(pane, item.path);
    },
    remove: (item) => hideFolder(item.path),
  });
}
