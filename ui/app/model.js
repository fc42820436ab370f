// The live state of the two panels. Plain data only: the view modules read it and draw.
import { DEFAULT_SORT } from './settings.js';

/** A tab: its folder and sort, plus what the last listing brought. */
export function newTab(path, sort = DEFAULT_SORT, { pinned = false, jump = '' } = {}) {
  return {
    path,
    pinned,
    jump,
    sort: { key: sort.key, desc: sort.desc },
    entries: [],
    free: null,
    archive: null,
    loadSeq: 0,
  };
}

function newPane(id) {
  return { id, tabs: [newTab('~')], cur: 0, el: null };
}

export const panes = { left: newPane('left'), right: newPane('right') };

/** Which panel is active; kept in an object so every module sees changes. */
export const view = { active: 'left', homeDir: '' };

/** The active panel, the other one, and a panel's current tab. */
export const P = () => panes[view.active];
export const other = () => panes[view.active === 'left' ? 'right' : 'left'];
export const T = (pane = P()) => pane.tabs[pane.cur];
