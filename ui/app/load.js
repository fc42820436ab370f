// Listing a panel's folder through the back end.
import { invoke, appWindow } from './bridge.js';
import { settings } from './settings.js';
import { T } from './model.js';
import { collator, $ } from './util.js';
import { renderPane } from './panes.js';
import { toast } from './toast.js';
import { saveState } from './store.js';

/** Folders first, then by name in the page's collation. */
export function plainOrder(entries) {
  return [...entries].sort((a, b) => (b.isDir - a.isDir) || collator.compare(a.name, b.name));
}

/**
 * Lists `path` into the panel's current tab. Resolves true when it was shown, false when the
 * back end refused (an error toast unless silent), and undefined when a newer load of the same
 * tab started meanwhile (its answer is dropped).
 */
export async function loadDir(pane, path, { silent = false } = {}) {
  const tab = T(pane);
  const seq = ++tab.loadSeq;
  let listing;
  try {
    listing = await invoke('list_dir', { path, showHidden: settings.showHidden });
  } catch (e) {
    if (seq !== tab.loadSeq) return undefined;
    if (!silent) toast(e, true);
    return false;
  }
  if (seq !== tab.loadSeq) return undefined;
  tab.path = listing.path;
  tab.entries = plainOrder(listing.entries);
  tab.free = listing.free;
  tab.archive = listing.archive;
  if (pane.el) {
    pane.el.list.scrollTop = 0;
    renderPane(pane);
  }
  saveState();
  return true;
}

/** The window title, the command-line prompt and the hidden-files button. */
export function updateChrome(pane) {
  const path = T(pane).path;
  appWindow.setTitle(`Dorvane — ${path}`).catch(() => {});
  const prompt = $('#cmd-path');
  if (prompt) {
    // An isolating element keeps the folder's characters in order inside the
    // right-to-left box that cuts long folders at their start.
    const bdi = document.createElement('bdi');
    bdi.textContent = `${path}>`;
    prompt.replaceChildren(bdi);
  }
  $('#btn-hidden')?.classList.toggle('on', settings.showHidden);
}
