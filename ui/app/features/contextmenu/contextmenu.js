// The file list's context menu: the usual file commands for the entry under the cursor or the
// selection, at the mouse. Which items it holds depends only on the single entry (when the
// operation targets are exactly one) and on whether that entry is a folder or an archive.
import { join, parentOf } from '../../base/util.js';
import { showMenu } from '../../kit/menu.js';
import { run } from '../../commands/registry.js';
import { panes, other, P, T, UP_ENTRY, cursorEntry, targetEntries } from '../../panels/model.js';
import { loadDir } from '../../panels/load.js';
import { setActive } from '../../panels/active.js';
import { openInNewTab } from '../../panels/tabs.js';
import { isArchiveName } from '../../panels/archive.js';

/** The single entry of the menu: the cursor's, when the targets are exactly one entry; else null. */
export function singleEntry(pane = P()) {
  return targetEntries(pane).length === 1 ? cursorEntry(pane) ?? null : null;
}

/** The folder the single entry stands for: its full path ("..": the parent), or null for a file or none. */
export function singleFolder(dir, single) {
  if (!single?.isDir) return null;
  return single === UP_ENTRY ? parentOf(dir) : join(dir, single.name);
}

/**
 * The menu's items for a single entry (or null) and its folder (or null); `act` holds
 * run(command), newTab(folder) and otherPanel(folder).
 */
export function contextMenuItems(single, folder, act) {
  const cmd = (label, kbd, name) => ({ label, ...(kbd ? { kbd } : {}), action: () => act.run(name) });
  const items = [cmd('Open', 'Enter', 'open')];
  if (folder !== null) {
    items.push({ label: 'Open in new tab', kbd: 'Middle-click', action: () => act.newTab(folder) });
    items.push({ label: 'Open in other panel', action: () => act.otherPanel(folder) });
  }
  items.push(cmd('View', 'F3', 'view'), cmd('Edit', 'F4', 'edit'), '-');
  items.push(cmd('Copy to other panel…', 'F5', 'copy'), cmd('Move to other panel…', 'F6', 'move'));
  if (single && !single.isDir && isArchiveName(single.name)) items.push(cmd('Unpack to other panel', 'Alt+F9', 'unpack'));
  items.push(cmd('Pack into archive…', 'Alt+F5', 'pack'));
  if (single) items.push(cmd('Rename…', 'F2', 'rename'));
  items.push(cmd('Move to Trash', 'F8', 'delete'), '-');
  items.push(
    cmd('Copy', 'Ctrl+C', 'clipCopy'),
    cmd('Cut', 'Ctrl+X', 'clipCut'),
    cmd('Paste', 'Ctrl+V', 'clipPaste'),
    cmd('Copy full path', 'Ctrl+Shift+C', 'copyPaths'),
    '-',
  );
  items.push(
    cmd('Calculate folder sizes', 'Alt+Shift+Enter', 'calcAllSizes'),
    cmd('New folder…', 'F7', 'mkdir'),
    cmd('New file…', 'Shift+F4', 'newFile'),
    cmd('Open terminal here', 'F9', 'terminal'),
  );
  return items;
}

/** The context menu of the active panel at window point {x, y}. */
export function showContextMenu({ x, y }) {
  const pane = P();
  const single = singleEntry(pane);
  const folder = singleFolder(T(pane).path, single);
  const act = {
    run: (name) => run(name),
    newTab: (path) => openInNewTab(P(), path),
    otherPanel: (path) => {
      const side = other(pane.id);
      setActive(side);
      return loadDir(panes[side], path);
    },
  };
  showMenu(contextMenuItems(single, folder, act), x, y);
}
