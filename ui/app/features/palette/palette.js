// The command palette: every command a user can run, grouped, each with the keys that run it
// now, narrowed as words are typed; Enter or a click runs the chosen one.
import { ZOOM_KEYS } from '../../base/keynames.js';
import { esc } from '../../base/util.js';
import { keyMap, run } from '../../commands/registry.js';
import { pickList } from '../../kit/picklist.js';

/**
 * The palette's rows in their groups: [command or null, label, extra key labels]. A row
 * without a command names a shortcut that only works in the panels; it is shown grey and
 * cannot be run from here. Cursor and selection movement and deselectAll are left out.
 */
const GROUPS = [
  ['Navigation', [
    ['open', 'Open folder / file'],
    ['parent', 'Parent folder'],
    ['back', 'History back'],
    ['forward', 'History forward'],
    ['home', 'Home folder'],
    ['root', 'Root folder'],
    ['switchPane', 'Switch panel'],
    ['swap', 'Swap panels'],
    ['openInLeft', 'Open in left panel'],
    ['openInRight', 'Open in right panel'],
    ['places', 'Places, favourites & mounts'],
    ['favourite', 'Add or remove favourite folder'],
    ['popular', 'Popular folders (most visited, also from zoxide)'],
    ['placesLeft', 'Places for left panel'],
    ['placesRight', 'Places for right panel'],
    ['focusPath', 'Edit path'],
    ['refresh', 'Refresh'],
    [null, 'Quick search (↑↓ next match)', ['Typing']],
  ]],
  ['Selection', [
    ['toggleSel', 'Select and move down'],
    ['toggleSelSize', 'Select (+ folder size)'],
    [null, 'Extend selection', ['Shift+↑↓']],
    ['selectAll', 'Select all'],
    ['selectPattern', 'Select by mask'],
    ['deselectPattern', 'Deselect by mask'],
    ['invertSel', 'Invert selection'],
    ['escape', 'Clear selection'],
    ['copyPaths', 'Copy full paths'],
  ]],
  ['Files', [
    ['rename', 'Rename'],
    ['view', 'View (lister)'],
    ['edit', 'Edit'],
    ['newFile', 'New file'],
    ['copy', 'Copy to other panel'],
    ['copySame', 'Copy in same folder'],
    ['move', 'Move / rename'],
    ['mkdir', 'New folder'],
    ['delete', 'Move to Trash'],
    ['deletePerm', 'Delete permanently'],
    ['clipCopy', 'Copy files'],
    ['clipCut', 'Cut files'],
    ['clipPaste', 'Paste files'],
    ['calcAllSizes', 'Calculate all folder sizes'],
    ['pack', 'Pack into an archive (zip, tar.gz, tar.xz, tar.zst, 7z)'],
    ['unpack', 'Unpack the archive under the cursor into the other panel'],
    [null, 'Open an archive as a folder (zip, tar.*, 7z, rar, iso)', ['Enter']],
  ]],
  ['Tools', [
    ['terminal', 'Terminal here'],
    ['search', 'Find files'],
    ['filter', 'Filter by file type'],
    ['filterName', 'Filter by name (* and ? wildcards)'],
    ['multiRename', 'Multi-rename tool'],
    ['compare', 'Compare folders'],
    ['quickView', 'Quick view (plays audio files)'],
    ['audioPlay', 'Play or pause audio in quick view'],
    ['audioLoop', 'Loop audio in quick view'],
    ['focusCmd', 'Command line'],
    ['nameToCmd', 'Name to command line'],
    ['pathToCmd', 'Full path to command line'],
  ]],
  ['Tabs', [
    ['newTab', 'New tab (copy of this one; or double-click a tab)'],
    ['closeTab', 'Close tab', ['Middle-click']],
    ['reopenTab', 'Reopen closed tab'],
    ['closeOtherTabs', 'Close other tabs'],
    ['togglePin', 'Pin or unpin tab (a pinned tab opens other folders in a new tab)'],
    ['nextTab', 'Next tab'],
    ['prevTab', 'Previous tab'],
    ['jumpBack', 'Jump back to the tab’s home base'],
    ['setJumpPoint', 'Set the jump-back point here'],
  ]],
  ['View', [
    ['toggleHidden', 'Toggle hidden files'],
    ['sortName', 'Sort by name'],
    ['sortExt', 'Sort by extension'],
    ['sortDate', 'Sort by date'],
    ['sortSize', 'Sort by size'],
    ['zoomIn', 'Zoom in', ['Ctrl+wheel']],
    ['zoomOut', 'Zoom out'],
    ['zoomReset', 'Reset zoom'],
    ['preferences', 'Preferences (themes, zoom, file list, file colours, copy defaults)'],
    ['fileColors', 'File colours'],
    ['help', 'Command palette'],
    ['userGuide', 'User guide (PDF)'],
    ['about', 'About Dorvane'],
    ['disclaimer', 'Disclaimer'],
    ['licence', 'Licence'],
    ['licences', 'Third-party licences'],
    ['quit', 'Exit'],
  ]],
];

/** The palette's rows: {group, cmd, label, extra}. */
export const PALETTE = Object.freeze(
  GROUPS.flatMap(([group, rows]) =>
    rows.map(([cmd, label, extra = []]) => Object.freeze({ group, cmd, label, extra: Object.freeze(extra) }))),
);

/** How special keys are written in key labels; other keys are written as named. */
export const KEY_LABELS = Object.freeze({
  ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→',
  Delete: 'Del', Escape: 'Esc', PageUp: 'PgUp', PageDown: 'PgDn',
});

const MODIFIERS = { C: 'Ctrl', A: 'Alt', S: 'Shift' };

/** "C-S-F5" → "Ctrl+Shift+F5": split at every "-" that has a character after it. */
export function keyLabel(name) {
  const parts = String(name).split(/-(?=.)/);
  const key = parts.pop();
  return [...parts.map((m) => MODIFIERS[m] ?? m), KEY_LABELS[key] ?? key].join('+');
}

/** The labels of every key bound to `cmd`: the key map's in its order, then the zoom keys. */
export function keysFor(cmd, keymap = keyMap(), zoomKeys = ZOOM_KEYS) {
  const out = [];
  for (const [key, name] of Object.entries(keymap)) if (name === cmd) out.push(keyLabel(key));
  const zoomAction = { zoomIn: 1, zoomOut: -1, zoomReset: 0 }[cmd];
  if (zoomAction !== undefined) {
    for (const [key, action] of Object.entries(zoomKeys)) if (action === zoomAction) out.push(keyLabel(key));
  }
  return out;
}

/** The palette's items with the keys in force now. */
export function paletteItems(keymap = keyMap()) {
  return PALETTE.map((r) => {
    const keys = [...(r.cmd ? keysFor(r.cmd, keymap) : []), ...r.extra];
    return {
      group: r.group,
      cmd: r.cmd,
      label: r.label,
      keys,
      text: [r.group, r.label, ...keys].join(' ').toLowerCase(),
    };
  });
}

/** The markup of one palette row; the group is named where the rows shown change group. */
export function paletteRow(item, prev) {
  const group = !prev || prev.group !== item.group ? esc(item.group) : '';
  const keys = item.keys.map((k) => `<kbd>${esc(k)}</kbd>`).join('');
  return `<span class="pgroup">${group}</span><span class="plabel">${esc(item.label)}</span><span class="pkeys">${keys}</span>`;
}

const HINT = '↑↓ choose, Enter runs, Esc closes. Grey rows are shortcuts that only work in the panels.';

/** The palette (command `help`). */
export function showHelp() {
  pickList({
    title: 'Commands and keyboard shortcuts',
    placeholder: 'Search commands and keys, e.g. “tab” or “ctrl+q”',
    hint: esc(HINT),
    items: paletteItems(),
    row: paletteRow,
    rowClass: (item) => (item.cmd ? '' : 'info'),
    pick(item, ctx) {
      if (!item.cmd) return;
      ctx.close(null);
      run(item.cmd);
    },
    buttons: [
      { label: 'User guide (PDF)', action: (ctx) => { ctx.close(null); run('userGuide'); } },
      { label: 'About Dorvane', action: (ctx) => { ctx.close(null); run('about'); } },
    ],
  });
}
