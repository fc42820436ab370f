// Folder sizes: the back end counts a folder, and the tab that showed it keeps the figure so
// that its row and status line show it.
import { invoke } from '../base/bridge.js';
import { join } from '../base/util.js';
import { T } from './model.js';
import { renderRows, renderStatus } from './rows.js';

/** Counts the folder `entry` of the pane's tab into that tab; answers {bytes, files, dirs}. */
export async function countFolder(pane, entry) {
  const tab = T(pane);
  const folder = tab.path;
  const size = await invoke('dir_size', { path: join(folder, entry.name) });
  // A tab that moved on meanwhile has forgotten its sizes; this one belongs to the old folder.
  if (tab.path === folder) {
    tab.dirSizes.set(entry.name, size.bytes);
    tab.version++;
    renderRows(pane);
    renderStatus(pane);
  }
  return size;
}
