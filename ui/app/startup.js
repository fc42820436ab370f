// The start-up steps that decide where the panels open, apart from drawing them.
import { newTab, T } from './model.js';
import { loadDir } from './load.js';

/**
 * Puts the launch's location into `pane`: a pinned current tab keeps its folder and a new tab
 * after it shows the location; otherwise the current tab moves there. No location, no change.
 */
export function applyStartupLocation(pane, location) {
  if (!location || typeof location.dir !== 'string' || location.dir === '') return;
  const tab = T(pane);
  if (tab.pinned) {
    pane.tabs.splice(pane.cur + 1, 0, newTab(location.dir));
    pane.cur += 1;
  } else {
    tab.path = location.dir;
  }
}

/**
 * The first listing of a panel, silent. A folder that cannot be listed (deleted meanwhile,
 * unreadable) gives way to the home folder; only a failure there too shows an error.
 */
export async function firstLoad(pane) {
  const tab = T(pane);
  if (await loadDir(pane, tab.path, { silent: true })) return;
  tab.path = '';
  await loadDir(pane, '~');
}
