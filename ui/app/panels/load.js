// Listing folders into tabs, re-sorting, reloading, and following the back end's reports of
// changes. Loads of one tab may overlap: each gets the tab's next sequence number and only
// the newest one's answer is used, whatever order the back end answers in. A reload is the
// lesser request: started while a load of the tab is on its way, it lists what that load was
// asked for, so a folder change reported meanwhile cannot undo a navigation.
import { invoke, listen } from '../base/bridge.js';
import { settings } from '../base/settings.js';
import { stamp } from '../base/util.js';
import { toast } from '../kit/toast.js';
import { panes, view, T, cursorEntry, newTab } from './model.js';
import { applySort, prepareNameFilter, wantedCursorName } from './tabview.js';
import { renderRows, ensureVisible, updateChrome } from './rows.js';
import { render } from './frame.js';
import { saveState } from './store.js';
import { cursorMoved, visited } from './events.js';

/** Listings at least this long get their name filter's index made ahead (see tabview.js). */
const PREPARE_FILTER_FROM = 5000;

/** Quiet period after the last "dir-changed" of a panel before it is listed again. */
export const CHANGE_DELAY_MS = 250;
/** The pending reload timer of each panel. */
export const changeTimers = {};

/** The index of the entry named `name` in the view, or -1. */
const indexOfName = (tab, name) => (name == null ? -1 : tab.entries.findIndex((e) => e.name === name));

/**
 * Lists `path` into the panel's current tab. Completes with true when it was shown, false
 * when the listing failed and this was the tab's newest load (an error toast unless silent),
 * and undefined when the load was overtaken by a newer load of the tab or the panel moved to
 * another tab meanwhile. A reload that took the load over (see `refresh`) is not a newer
 * load of its own: the load then completes as that reload does.
 * Options: silent (no toast, no visit), focus (name for the cursor), history (false: a move
 * within the history, which leaves it alone).
 */
export async function loadDir(pane, path, options) {
  return listInto(pane, wish(path, options));
}

/**
 * What a load is asked to do. `report`: a failure shows its error (a reload that takes the
 * load over may ask for that too); `carrier`: the reload that took it over, if one did.
 */
function wish(path, { silent = false, focus = null, history = true } = {}) {
  return { path, silent, report: !silent, focus, history, carrier: null, carrierSeq: 0 };
}

/**
 * A load for a tab that is not in front: it is made, cursor name and all, by the tab's next
 * reload, which switching to the tab brings.
 */
export function deferLoad(tab, path, options) {
  tab.pending = wish(path, options);
}

/**
 * One listing for `want`, what a load was asked to do. The tab keeps its newest `want` as
 * `pending` until an answer fulfils it or the listing fails, also when the answer was dropped
 * because another tab was in front: a later reload of the tab then lists that instead.
 */
async function listInto(pane, want) {
  let tab = T(pane);
  const seq = ++tab.loadSeq;
  tab.pending = want;
  // Overtaken: by a later reload that carried this same wish, whose outcome is ours, or by
  // another load, which leaves us nothing to report.
  const overtaken = () => (want.carrierSeq > seq ? want.carrier : undefined);
  let listing;
  try {
    listing = await invoke('list_dir', { path: want.path, showHidden: settings.showHidden === true });
  } catch (e) {
    if (seq !== tab.loadSeq) return overtaken();
    tab.pending = null;
    if (want.report) toast(e, true);
    return false;
  }
  if (seq !== tab.loadSeq) return overtaken();
  if (T(pane) !== tab) return undefined;
  tab.pending = null;
  const { silent, focus, history } = want;

  // The stages of showing a listing, for measurements: answered, view built (its name order
  // stamped on the way, when one was made), drawn.
  stamp('listing-answered');
  // The entries are the answer's objects as they come: what is cut from their names (base
  // and extension, see splitExt) is cut where it is needed, for the rows in sight, not for
  // every entry before the first paint.
  const raw = Array.isArray(listing?.entries) ? listing.entries : [];

  // A pinned tab keeps its folder: another folder opens in a new tab right after it.
  if (tab.pinned && tab.path && listing.path !== tab.path) {
    const branch = newTab(tab.path, tab.sort);
    pane.tabs.splice(pane.cur + 1, 0, branch);
    pane.cur += 1;
    pane.rendered = '';
    tab = branch;
  }

  const oldPath = tab.path;
  const oldName = cursorEntry(pane)?.name ?? null;
  const oldCursor = tab.cursor;
  const changed = listing.path !== tab.path;

  tab.raw = raw;
  tab.free = listing.free ?? null;
  tab.archive = listing.archive ?? null;
  tab.unsafe = Number(listing.unsafe) || 0;
  if (!tab.jump) tab.jump = listing.path;

  if (changed) {
    tab.path = listing.path;
    if (!silent) visited.emit(listing.path);
    tab.selected.clear();
    tab.dirSizes.clear();
  } else if (tab.selected.size) {
    const names = new Set(raw.map((e) => e.name));
    for (const name of [...tab.selected]) if (!names.has(name)) tab.selected.delete(name);
  }

  if ((changed || tab.history.length === 0) && history !== false) {
    tab.history.splice(tab.hpos + 1);
    tab.history.push(listing.path);
    tab.hpos = tab.history.length - 1;
  }

  applySort(tab);
  stamp('listing-view');

  let wanted = focus ?? (changed ? null : oldName);
  if (wanted == null && changed) wanted = wantedCursorName(oldPath, listing.path);
  const at = indexOfName(tab, wanted);
  if (at >= 0) tab.cursor = at;
  else if (changed) tab.cursor = 0;
  else tab.cursor = Math.max(0, Math.min(oldCursor, tab.entries.length - 1));
  if (changed && pane.el) pane.el.list.scrollTop = 0;

  // The panel's folder watch follows the folder it shows; refusals (a folder inside an
  // archive) are of no consequence.
  if (pane.watched !== tab.path) {
    pane.watched = tab.path;
    invoke('watch_dir', { pane: pane.id, path: tab.path }).catch(() => {});
  }

  render(pane);
  ensureVisible(pane);
  renderRows(pane);
  if (pane.id === view.active) updateChrome();
  cursorMoved.emit(pane);
  saveState();
  stamp('listing-drawn');
  // A big folder's filter text is made once the rows are on screen (after the next frame),
  // not while the first letter of a filter waits for it, nor before the rows are painted.
  if (raw.length >= PREPARE_FILTER_FROM) {
    requestAnimationFrame(() => setTimeout(() => T(pane) === tab && tab.raw === raw && prepareNameFilter(tab), 0));
  }
  return true;
}

/**
 * Lists the panel's current folder again; silent unless asked otherwise. While a load of the
 * tab is still on its way (or its answer was dropped because another tab was in front), the
 * reload lists what that load was asked for, with its cursor name and history move, instead:
 * the newest answer wins, and a plain reload must not undo a navigation still in flight. Its
 * errors show when either asks for them; a visit is counted as that load would have.
 */
export function refresh(pane, silent = true) {
  const tab = T(pane);
  const want = tab.pending;
  if (!want) return loadDir(pane, tab.path, { silent });
  if (!silent) want.report = true;
  want.carrier = listInto(pane, want);
  want.carrierSeq = tab.loadSeq;
  return want.carrier;
}

/** Refreshes both panels at once, silently. */
export function refreshAll() {
  return Promise.all([refresh(panes.left), refresh(panes.right)]);
}

/** Rebuilds the view with the cursor kept on its name (else the first row) and redraws. */
export function resort(pane) {
  const tab = T(pane);
  const name = cursorEntry(pane)?.name ?? null;
  applySort(tab);
  tab.cursor = Math.max(0, indexOfName(tab, name));
  render(pane);
  ensureVisible(pane);
  renderRows(pane);
}

/** Sorts by `key`; the key already in use flips the direction. */
export function setSort(pane, key) {
  const tab = T(pane);
  tab.sort = tab.sort.key === key ? { key, desc: !tab.sort.desc } : { key, desc: false };
  resort(pane);
  saveState();
}

/**
 * One "dir-changed" report: the panel named is listed again, silently, once CHANGE_DELAY_MS
 * have passed without a further report for it. Anything but a panel id is ignored.
 */
export function dirChanged(id) {
  if (id !== 'left' && id !== 'right') return;
  clearTimeout(changeTimers[id]);
  changeTimers[id] = setTimeout(() => {
    delete changeTimers[id];
    refresh(panes[id], true);
  }, CHANGE_DELAY_MS);
}

let following = false;

/** Subscribes to "dir-changed" once; later calls do nothing. */
export function followChanges() {
  if (following) return;
  following = true;
  try {
    listen('dir-changed', dirChanged);
  } catch {
    following = false;
  }
}
