// The panels' own commands: the cursor and the moving selection, selecting in the view, the
// tabs, sorting, the filter bar, hidden files, switching panels, the path field and reloading.
// Registered at start-up by the wiring, like a feature's.
import { settings } from '../base/settings.js';
import { registerCommands } from '../commands/registry.js';
import { P, T, other, cursorEntry } from './model.js';
import { page, setCursor, setSelected, toggleSelected, selectMove, updateChrome } from './rows.js';
import { refresh, refreshAll, setSort } from './load.js';
import { setActive } from './active.js';
import {
  addTab, closeTab, reopenTab, closeOtherTabs, togglePin, jumpBack, setJumpPoint, nextTab, prevTab,
} from './tabs.js';
import { openFilter } from './filter.js';
import { saveState } from './store.js';

/** Moves the active cursor by `delta` rows (limited to the view by setCursor). */
const moveBy = (delta) => () => {
  const pane = P();
  setCursor(pane, T(pane).cursor + delta);
};
const moveTo = (index) => () => setCursor(P(), index());
const lastRow = () => T().entries.length - 1;
const selBy = (delta) => () => selectMove(T().cursor + delta);

/** Redraws the active panel's rows and status after a selection change, the cursor staying. */
const redrawCursor = () => setCursor(P(), T().cursor);

function toggleSel() {
  const pane = P();
  const tab = T(pane);
  toggleSelected(tab, cursorEntry(pane));
  setCursor(pane, tab.cursor + 1);
}

function selectAll() {
  const tab = T();
  for (const e of tab.entries) setSelected(tab, e, true);
  redrawCursor();
}

function deselectAll() {
  T().selected.clear();
  redrawCursor();
}

function invertSel() {
  const tab = T();
  for (const e of tab.entries) if (!e.isDir) toggleSelected(tab, e);
  redrawCursor();
}

/** Shows or hides hidden files: the toolbar button follows, both panels are listed again. */
export function setShowHidden(on) {
  settings.showHidden = on === true;
  updateChrome();
  saveState();
  return refreshAll();
}

const toggleHidden = () => setShowHidden(!settings.showHidden);

function focusPath() {
  const field = P().el?.path;
  field?.focus();
  field?.select();
}

export function register() {
  registerCommands([
    // the cursor and the moving selection
    { name: 'up', label: 'Cursor up', keys: ['ArrowUp'], run: moveBy(-1) },
    { name: 'down', label: 'Cursor down', keys: ['ArrowDown'], run: moveBy(1) },
    { name: 'pageUp', label: 'Cursor one page up', keys: ['PageUp'], run: () => moveBy(-page())() },
    { name: 'pageDown', label: 'Cursor one page down', keys: ['PageDown'], run: () => moveBy(page())() },
    { name: 'top', label: 'Cursor to the first row', keys: ['Home'], run: moveTo(() => 0) },
    { name: 'bottom', label: 'Cursor to the last row', keys: ['End'], run: moveTo(lastRow) },
    { name: 'selUp', label: 'Extend the selection up', keys: ['S-ArrowUp'], run: selBy(-1) },
    { name: 'selDown', label: 'Extend the selection down', keys: ['S-ArrowDown'], run: selBy(1) },
    { name: 'selPageUp', label: 'Extend the selection one page up', keys: ['S-PageUp'], run: () => selBy(-page())() },
    { name: 'selPageDown', label: 'Extend the selection one page down', keys: ['S-PageDown'], run: () => selBy(page())() },
    { name: 'selTop', label: 'Extend the selection to the first row', keys: ['S-Home'], run: () => selectMove(0) },
    { name: 'selBottom', label: 'Extend the selection to the last row', keys: ['S-End'], run: () => selectMove(lastRow()) },
    // panels and folders
    { name: 'switchPane', label: 'Switch panel', keys: ['Tab', 'S-Tab'], run: () => setActive(other()) },
    { name: 'focusPath', label: 'Edit path', keys: ['C-L'], run: focusPath },
    { name: 'refresh', label: 'Refresh', keys: ['C-R'], run: () => refresh(P(), false) },
    // selection
    { name: 'toggleSel', label: 'Select and move down', keys: ['Insert'], run: toggleSel },
    { name: 'selectAll', label: 'Select all', keys: ['C-A'], run: selectAll },
    { name: 'deselectAll', label: 'Deselect all', run: deselectAll },
    { name: 'invertSel', label: 'Invert selection', keys: ['*'], run: invertSel },
    {
      name: 'escape',
      label: 'Clear selection',
      keys: ['Escape'],
      run: () => {
        if (T().selected.size > 0) deselectAll();
      },
    },
    // the filter bar
    { name: 'filter', label: 'Filter by file type', keys: ['C-F'], run: () => openFilter(P(), 'types') },
    { name: 'filterName', label: 'Filter by name (* and ? wildcards)', keys: ['C-I'], run: () => openFilter(P(), 'name') },
    // tabs
    { name: 'newTab', label: 'New tab (copy of this one; or double-click a tab)', keys: ['C-T'], run: () => addTab(P()) },
    { name: 'closeTab', label: 'Close tab', keys: ['C-W'], run: () => closeTab(P()) },
    { name: 'nextTab', label: 'Next tab', keys: ['C-Tab'], run: () => nextTab(P()) },
    { name: 'prevTab', label: 'Previous tab', keys: ['C-S-Tab'], run: () => prevTab(P()) },
    { name: 'reopenTab', label: 'Reopen closed tab', keys: ['C-S-T'], run: () => reopenTab() },
    { name: 'closeOtherTabs', label: 'Close other tabs', run: () => closeOtherTabs(P()) },
    {
      name: 'togglePin',
      label: 'Pin or unpin tab (a pinned tab opens other folders in a new tab)',
      run: () => togglePin(P()),
    },
    { name: 'jumpBack', label: 'Jump back to the tab’s home base', keys: ['C-J'], run: () => jumpBack() },
    { name: 'setJumpPoint', label: 'Set the jump-back point here', keys: ['C-S-J'], run: () => setJumpPoint() },
    // the view
    { name: 'toggleHidden', label: 'Toggle hidden files', keys: ['C-H'], run: toggleHidden },
    { name: 'sortName', label: 'Sort by name', keys: ['C-F3'], run: () => setSort(P(), 'name') },
    { name: 'sortExt', label: 'Sort by extension', keys: ['C-F4'], run: () => setSort(P(), 'ext') },
    { name: 'sortDate', label: 'Sort by date', keys: ['C-F5'], run: () => setSort(P(), 'date') },
    { name: 'sortSize', label: 'Sort by size', keys: ['C-F6'], run: () => setSort(P(), 'size') },
  ]);
}
