// Moving through folders: opening the cursor entry (a folder, an archive as a folder, or a
// file in its default program), the parent, the tab's history, home and root, opening the
// cursor's folder in either panel, and swapping the two panels.
import { invoke } from '../../base/bridge.js';
import { join, parentOf } from '../../base/util.js';
import { toast } from '../../kit/toast.js';
import { panes, P, T, UP_ENTRY, cursorEntry } from '../../panels/model.js';
import { loadDir, refresh } from '../../panels/load.js';
import { render } from '../../panels/frame.js';
import { isArchiveName } from '../../panels/archive.js';

/** The panels trade their tab lists; each is drawn anew and re-registers its folder watch. */
export async function swapPanes() {
  const { left, right } = panes;
  [left.tabs, right.tabs] = [right.tabs, left.tabs];
  [left.cur, right.cur] = [right.cur, left.cur];
  for (const pane of [left, right]) {
    pane.rendered = '';
    pane.watched = null;
    render(pane);
  }
  await Promise.all([refresh(left), refresh(right)]);
}

/** The folder the active cursor stands for: the folder under it, the parent for "..", else this one. */
export function cursorFolder(tab, entry) {
  if (!entry) return tab.path;
  if (entry === UP_ENTRY) return parentOf(tab.path);
  return entry.isDir ? join(tab.path, entry.name) : tab.path;
}

/** Loads the cursor's folder into the panel of `side`; the active panel stays active. */
export async function openInPane(side) {
  const src = P();
  return loadDir(panes[side], cursorFolder(T(src), cursorEntry(src)));
}

/** One step back (-1) or forward (+1) in the tab's history; the step counts even if the load fails. */
export async function goHistory(step) {
  const pane = P();
  const tab = T(pane);
  const pos = tab.hpos + step;
  if (pos < 0 || pos >= tab.history.length) return;
  tab.hpos = pos;
  await loadDir(pane, tab.history[pos], { history: false });
}

export async function goParent() {
  const pane = P();
  const path = T(pane).path;
  if (path === '/') return;
  await loadDir(pane, parentOf(path));
}

/** What Enter on an entry does: "parent", "folder" (load it) or "open" (default program). */
export function openAction(tab, entry) {
  if (!entry) return null;
  if (entry === UP_ENTRY) return 'parent';
  if (entry.isDir || (!tab.archive && isArchiveName(entry.name))) return 'folder';
  return 'open';
}

export async function openCursor() {
  const pane = P();
  const tab = T(pane);
  const entry = cursorEntry(pane);
  switch (openAction(tab, entry)) {
    case 'parent':
      return goParent();
    case 'folder':
      return loadDir(pane, join(tab.path, entry.name));
    case 'open':
      try {
        await invoke('open_path', { path: join(tab.path, entry.name) });
      } catch (e) {
        toast(e, true);
      }
      return undefined;
    default:
      return undefined;
  }
}
