// The keyboard: key names, the key map and the one document key handler that decides, for
// every key press, whether it belongs to zoom, a menu, a dialog, a field, the quick search, a
// command or a new quick search.
import { zoomKey } from './display.js';
import { currentMenu, menuKey } from './menu.js';
import { modalStack, dialogKey } from './dialog.js';
import { quickSearchKey } from './quicksearch.js';
import { P } from './model.js';
import { run } from './commands.js';
import { ROW_H } from './util.js';

/** The key name of a keyboard event, such as "C-S-F", "A-1", "S-Tab", "Space" or "C-+". */
export function keyName(e) {
  let key = e.key;
  if (key === ' ' || key === 'Spacebar') key = 'Space';
  const single = [...key].length === 1;
  if (single) key = key.toUpperCase();
  // Shift is already part of a typed digit or punctuation mark (Ctrl+Shift+= arrives as "+"),
  // and of Space by convention; it only counts for letters and named keys.
  const shiftCounts = !(single && !/^[A-Z]$/.test(key)) && key !== 'Space';
  return (e.ctrlKey ? 'C-' : '') + (e.altKey ? 'A-' : '') + (e.shiftKey && shiftCounts ? 'S-' : '') + key;
}

/** Key name to command name. The zoom keys live with the zoom (display.js). */
export const KEYMAP = Object.freeze({
  // cursor
  ArrowUp: 'up',
  ArrowDown: 'down',
  PageUp: 'pageUp',
  PageDown: 'pageDown',
  Home: 'top',
  End: 'bottom',
  'S-ArrowUp': 'selUp',
  'S-ArrowDown': 'selDown',
  'S-PageUp': 'selPageUp',
  'S-PageDown': 'selPageDown',
  'S-Home': 'selTop',
  'S-End': 'selBottom',
  // navigation
  Enter: 'open',
  Backspace: 'parent',
  'C-PageUp': 'parent',
  'A-ArrowLeft': 'back',
  'A-ArrowRight': 'forward',
  'C-`': 'home',
  'C-\\': 'root',
  Tab: 'switchPane',
  'S-Tab': 'switchPane',
  'C-U': 'swap',
  'C-ArrowLeft': 'openInLeft',
  'C-ArrowRight': 'openInRight',
  'C-D': 'places',
  'A-F1': 'placesLeft',
  'A-1': 'placesLeft',
  'A-F2': 'placesRight',
  'A-2': 'placesRight',
  'C-B': 'favourite',
  'A-ArrowDown': 'popular',
  'C-L': 'focusPath',
  'C-R': 'refresh',
  // selection
  Insert: 'toggleSel',
  Space: 'toggleSelSize',
  'C-A': 'selectAll',
  '+': 'selectPattern',
  '-': 'deselectPattern',
  '*': 'invertSel',
  Escape: 'escape',
  'C-S-C': 'copyPaths',
  // files
  F2: 'rename',
  'S-F6': 'rename',
  F3: 'view',
  F4: 'edit',
  'S-F4': 'newFile',
  F5: 'copy',
  'S-F5': 'copySame',
  F6: 'move',
  F7: 'mkdir',
  F8: 'delete',
  Delete: 'delete',
  'S-F8': 'deletePerm',
  'S-Delete': 'deletePerm',
  'C-C': 'clipCopy',
  'C-X': 'clipCut',
  'C-V': 'clipPaste',
  'A-S-Enter': 'calcAllSizes',
  'A-F5': 'pack',
  'A-P': 'pack',
  'A-F9': 'unpack',
  'A-U': 'unpack',
  // tools
  F9: 'terminal',
  'A-F7': 'search',
  'C-S-F': 'search',
  'C-F': 'filter',
  'C-I': 'filterName',
  'C-M': 'multiRename',
  'S-F2': 'compare',
  'C-Q': 'quickView',
  'C-P': 'audioPlay',
  'C-S-P': 'audioLoop',
  'C-E': 'focusCmd',
  'C-Enter': 'nameToCmd',
  'C-S-Enter': 'pathToCmd',
  // tabs
  'C-T': 'newTab',
  'C-W': 'closeTab',
  'C-Tab': 'nextTab',
  'C-S-Tab': 'prevTab',
  'C-S-T': 'reopenTab',
  'C-J': 'jumpBack',
  'C-S-J': 'setJumpPoint',
  // view and help
  'C-H': 'toggleHidden',
  'C-F3': 'sortName',
  'C-F4': 'sortExt',
  'C-F5': 'sortDate',
  'C-F6': 'sortSize',
  'C-,': 'preferences',
  F1: 'help',
  'S-F1': 'userGuide',
  F10: 'quit',
});

/** Rows a page move covers in a list `height` px high: the whole rows less one, at least one. */
export function pageRows(height) {
  return Math.max(1, Math.floor(height / ROW_H) - 1);
}

// The moving selection of the Shift keys lives with the rows it changes.
export { selectMove } from './rows.js';

/** The page size of the active panel's list. */
export function page() {
  return pageRows(P().el?.list?.clientHeight ?? 0);
}

/** True when the key was typed into something that edits text or picks from a list. */
function typedIntoField(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable === true;
}

/** The one document key handler; the first step that takes a key ends its handling. */
export function onKeyDown(e) {
  if (zoomKey(e)) return;
  if (currentMenu()) {
    menuKey(e);
    return;
  }
  if (modalStack.length) {
    dialogKey(e);
    return;
  }
  if (typedIntoField(e.target)) return;
  const pane = P();
  if (pane.qs) {
    if (quickSearchKey(pane, e)) {
      e.preventDefault();
      return;
    }
  }
  const command = KEYMAP[keyName(e)];
  if (command) {
    e.preventDefault();
    run(command);
    return;
  }
  if ([...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    pane.qs = { text: '' };
    quickSearchKey(pane, e);
  }
}
