// The live state of the two panels and their tabs. Plain data and pure questions about it; the
// view modules read it and draw. Nothing here touches the document.
import { DEFAULT_SORT } from '../base/settings.js';
import { join } from '../base/util.js';

/** The ".." entry heading every view but that of "/"; recognised by identity. */
export const UP_ENTRY = Object.freeze({
  name: '..', base: '..', ext: '', isDir: true, isLink: false, size: 0, mtime: 0, mode: 0,
});

/** A tab: its folder, sort, pin and jump-back folder, and what the last listing brought. */
export function newTab(path, sort = DEFAULT_SORT, { pinned = false, jump = '' } = {}) {
  const s = sort ?? DEFAULT_SORT;
  return {
    path,
    pinned: pinned === true,
    jump: jump || '',
    raw: [],
    entries: [],
    free: null,
    archive: null,
    unsafe: 0,
    cursor: 0,
    selected: new Set(),
    sort: { key: s.key, desc: s.desc === true },
    history: [],
    hpos: -1,
    dirSizes: new Map(),
    filter: '',
    filterMode: 'types',
    version: 0,
    loadSeq: 0,
    // What the tab's newest load was asked to do, until an answer fulfils it (see loadDir).
    pending: null,
  };
}

/** A panel record with one tab at "~"; buildPane fills in its element references. */
export function newPane(id) {
  return {
    id,
    tabs: [newTab('~')],
    cur: 0,
    quickView: false,
    qs: null,
    watched: null,
    rendered: '',
    editingFilter: false,
    el: null,
  };
}

export const panes = { left: newPane('left'), right: newPane('right') };

/** Which panel is active and the home folder; an object, so that every module sees changes. */
export const view = { active: 'left', homeDir: '' };

export const getActive = () => view.active;
export const setActiveId = (id) => {
  view.active = id === 'right' ? 'right' : 'left';
};

/** The other panel's id. */
export const other = (id = view.active) => (id === 'left' ? 'right' : 'left');
/** The active panel's record. */
export const P = () => panes[view.active];
/** A panel's current tab (the active panel's by default). */
export const T = (pane = P()) => pane.tabs[pane.cur];

/** Closed tabs of this session, the newest last; at most CLOSED_MAX. */
export const closedTabs = [];
export const CLOSED_MAX = 20;

/** The entry under the cursor, or undefined for an empty view. */
export function cursorEntry(pane = P()) {
  const tab = T(pane);
  return tab.entries[tab.cursor];
}

/**
 * What a command acts on: the selected entries of the view, in view order; with none, the
 * cursor entry unless it is "..". Selected names that the filter hides are never targets.
 */
export function targetEntries(pane = P()) {
  const tab = T(pane);
  const chosen = tab.selected.size ? tab.entries.filter((e) => e !== UP_ENTRY && tab.selected.has(e.name)) : [];
  if (chosen.length) return chosen;
  const at = tab.entries[tab.cursor];
  return at && at !== UP_ENTRY ? [at] : [];
}

export function targetPaths(pane = P()) {
  const dir = T(pane).path;
  return targetEntries(pane).map((e) => join(dir, e.name));
}

/** “name” for one entry, "{n} items" otherwise. */
export function describe(entries) {
  return entries.length === 1 ? `“${entries[0].name}”` : `${entries.length} items`;
}
