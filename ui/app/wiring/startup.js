// The start-up steps that decide where the panels open, apart from drawing them.
import { newTab, T } from '../panels/model.js';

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
