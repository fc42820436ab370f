// The page's named commands. Keys, the toolbar and function-key buttons, menus and the palette
// all run them by name through run(). Each works on the active panel and its current tab.
import { applyZoom, stepZoom } from './display.js';
import { appWindow, invoke } from './bridge.js';
import { toast, copyText } from './toast.js';
import { settings } from './settings.js';
import { saveState } from './store.js';
import { P, T, other, UP_ENTRY, cursorEntry, targetPaths } from './model.js';
import { setCursor, setSelected, toggleSelected, updateChrome, selectMove } from './rows.js';
import { loadDir, refresh, refreshAll, setSort } from './load.js';
import {
  setActive, addTab, closeTab, reopenTab, closeOtherTabs, togglePin, jumpBack, setJumpPoint, nextTab, prevTab,
} from './panes.js';
import { openFilter } from './filter.js';
import { closeMenu } from './menu.js';
import { page } from './keys.js';
import { appendToCmd, focusCmd } from './cmdline.js';
import { packDialog, realDir, unpackCursor } from './archives.js';
import { showDisclaimer } from './legal.js';
import {
  calcAllSizes, calcSize, clipPaste, clipStore, compareDirs, copyOrMove, copySame, deleteTargets, goHistory,
  goParent, makeDir, newFile, openCursor, openInPane, renameCursor, selectByMask, swapPanes,
} from './fileops.js';
import { join } from './util.js';

/** The message of a command whose feature has not been built into the page yet. */
export const notYet = (feature) => `${feature} is not available yet`;

/** Commands whose feature comes later, with the name the message gives that feature. */
export const LATER = Object.freeze({
  view: 'The viewer',
  quickView: 'Quick view',
  audioPlay: 'The audio player',
  audioLoop: 'The audio player',
  search: 'Find files',
  places: 'The places menu',
  placesLeft: 'The places menu',
  placesRight: 'The places menu',
  favourite: 'Favourites',
  popular: 'Popular folders',
  help: 'The command palette',
  multiRename: 'The multi-rename tool',
  preferences: 'Preferences',
  fileColors: 'The file-colour editor',
  userGuide: 'The user guide',
  about: 'The About dialog',
  licence: 'The licence text',
  licences: 'The third-party licences',
});

const later = (name) => () => toast(notYet(LATER[name]));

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

async function toggleSelSize() {
  const pane = P();
  const tab = T(pane);
  const entry = cursorEntry(pane);
  toggleSelected(tab, entry);
  setCursor(pane, tab.cursor);
  if (entry && entry !== UP_ENTRY && entry.isDir && tab.selected.has(entry.name) && !tab.dirSizes.has(entry.name)) {
    await calcSize(pane, entry);
  }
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

async function copyPaths() {
  const paths = targetPaths();
  if (paths.length === 0) return;
  await copyText(paths.join('\n'));
  toast(`Copied ${paths.length} path(s)`);
}

async function edit() {
  const pane = P();
  const entry = cursorEntry(pane);
  if (!entry || entry.isDir) return;
  await invoke('edit_path', { path: join(T(pane).path, entry.name) });
}

async function terminal() {
  await invoke('open_terminal', { dir: realDir(T()), command: settings.terminal || null });
}

function toggleHidden() {
  settings.showHidden = !settings.showHidden;
  updateChrome();
  saveState();
  return refreshAll();
}

function focusPath() {
  const field = P().el?.path;
  field?.focus();
  field?.select();
}

function cursorText(full) {
  const pane = P();
  const entry = cursorEntry(pane);
  if (entry) appendToCmd(full ? join(T(pane).path, entry.name) : entry.name);
}

export const COMMANDS = {
  // cursor
  up: moveBy(-1),
  down: moveBy(1),
  pageUp: () => moveBy(-page())(),
  pageDown: () => moveBy(page())(),
  top: moveTo(() => 0),
  bottom: moveTo(lastRow),
  selUp: selBy(-1),
  selDown: selBy(1),
  selPageUp: () => selBy(-page())(),
  selPageDown: () => selBy(page())(),
  selTop: () => selectMove(0),
  selBottom: () => selectMove(lastRow()),
  // navigation
  open: openCursor,
  parent: goParent,
  back: () => goHistory(-1),
  forward: () => goHistory(1),
  home: () => loadDir(P(), '~'),
  root: () => loadDir(P(), '/'),
  switchPane: () => setActive(other()),
  swap: swapPanes,
  openInLeft: () => openInPane('left'),
  openInRight: () => openInPane('right'),
  places: later('places'),
  placesLeft: () => {
    setActive('left');
    later('placesLeft')();
  },
  placesRight: () => {
    setActive('right');
    later('placesRight')();
  },
  favourite: later('favourite'),
  popular: later('popular'),
  focusPath,
  refresh: () => refresh(P(), false),
  // selection
  toggleSel,
  toggleSelSize,
  selectAll,
  deselectAll,
  selectPattern: () => selectByMask(true),
  deselectPattern: () => selectByMask(false),
  invertSel,
  escape: () => {
    if (T().selected.size > 0) deselectAll();
  },
  copyPaths,
  // files
  rename: renameCursor,
  view: later('view'),
  edit,
  newFile,
  copy: () => copyOrMove('copy'),
  copySame,
  move: () => copyOrMove('move'),
  mkdir: makeDir,
  delete: () => deleteTargets(false),
  deletePerm: () => deleteTargets(true),
  clipCopy: () => clipStore('copy'),
  clipCut: () => clipStore('cut'),
  clipPaste,
  calcAllSizes,
  pack: packDialog,
  unpack: unpackCursor,
  // tools
  terminal,
  search: later('search'),
  filter: () => openFilter(P(), 'types'),
  filterName: () => openFilter(P(), 'name'),
  multiRename: later('multiRename'),
  compare: compareDirs,
  quickView: later('quickView'),
  audioPlay: later('audioPlay'),
  audioLoop: later('audioLoop'),
  focusCmd,
  nameToCmd: () => cursorText(false),
  pathToCmd: () => cursorText(true),
  // tabs
  newTab: () => addTab(P()),
  closeTab: () => closeTab(P()),
  nextTab: () => nextTab(P()),
  prevTab: () => prevTab(P()),
  reopenTab: () => reopenTab(),
  closeOtherTabs: () => closeOtherTabs(P()),
  togglePin: () => togglePin(P()),
  jumpBack: () => jumpBack(),
  setJumpPoint: () => setJumpPoint(),
  // view and help
  toggleHidden,
  sortName: () => setSort(P(), 'name'),
  sortExt: () => setSort(P(), 'ext'),
  sortDate: () => setSort(P(), 'date'),
  sortSize: () => setSort(P(), 'size'),
  zoomIn: () => stepZoom(1),
  zoomOut: () => stepZoom(-1),
  zoomReset: () => applyZoom(1),
  preferences: later('preferences'),
  fileColors: later('fileColors'),
  help: later('help'),
  userGuide: later('userGuide'),
  about: later('about'),
  disclaimer: () => showDisclaimer(false),
  licence: later('licence'),
  licences: later('licences'),
  quit: () => appWindow.close(),
};

/**
 * Runs the command `name`: closes any open menu first, and shows a failure of the command's
 * asynchronous work as an error toast. A name that is not in the table does nothing.
 */
export function run(name) {
  const action = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
  if (!action) return Promise.resolve();
  closeMenu();
  return Promise.resolve()
    .then(action)
    .catch((e) => toast(e, true));
}
