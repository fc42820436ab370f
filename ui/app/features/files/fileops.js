// Everyday file work in the active panel: new folders and files, rename, edit, delete to the
// Trash or for good, folder sizes, the page's own clipboard of paths, selection by mask and
// comparing the two panels; copies and moves are asked for here and run as jobs of the back
// end, which the job panel shows. A drop of rows (panels/dnd.js) opens the same dialog. Pure
// decisions sit beside the commands that use them so that they can be tested without a page.
import { invoke } from '../../base/bridge.js';
import { globToRegex } from '../../base/mask.js';
import { settings } from '../../base/settings.js';
import { CONFLICTS, VERIFY, transferDefaults, startTransfer } from '../../base/transfer.js';
import { esc, join, parentOf, resolvePath, splitExt } from '../../base/util.js';
import { ask, confirmDlg, modal } from '../../kit/dialog.js';
import { toast, copyText } from '../../kit/toast.js';
import { panes, P, T, UP_ENTRY, other, cursorEntry, targetEntries, targetPaths, describe } from '../../panels/model.js';
import { deferLoad, loadDir, refreshAll } from '../../panels/load.js';
import { renderRows, renderStatus, setCursor, toggleSelected } from '../../panels/rows.js';
import { archiveOf, readOnly } from '../../panels/archive.js';
import { countFolder } from '../../panels/sizes.js';
import { saveState } from '../../panels/store.js';

/** The page's clipboard of paths: null, or {op: "copy" | "cut", paths}. Lives with the page. */
export let clip = null;

/** Draws a panel's rows and status line after its selection changed. */
function redraw(pane) {
  renderRows(pane);
  renderStatus(pane);
}

// ---- copy and move -----------------------------------------------------------------------------

export const INTO_ARCHIVE =
  'Archives are read-only here: files can be copied out of them, not into them.';
export const MOVE_FROM_ARCHIVE =
  'Files can only be copied out of an archive (F5), not moved: archives are read-only here.';
export const TRANSFER_HINT =
  'Jobs that use the same disk are queued and run one at a time. Verification re-reads each copy from disk and compares checksums.';

/**
 * Why a transfer cannot be asked for, or null: nothing goes into an archive, and nothing is
 * moved out of one.
 */
export function transferRefusal(op, paths, dest) {
  if (archiveOf(transferTarget(paths, dest)) !== null) return INTO_ARCHIVE;
  if (op === 'move' && paths.some((p) => archiveOf(p) !== null)) return MOVE_FROM_ARCHIVE;
  return null;
}

/**
 * Starts a copy or move job; a copy out of an archive that a tab shows is an extraction to
 * the job panel. Answers the job id; a refusal rejects with the back end's text.
 */
export function startJob(request) {
  const fromArchive = (request.sources ?? []).some((s) => archiveOf(s) !== null);
  return startTransfer(request, fromArchive ? 'extract' : request.op);
}

/**
 * The target a typed destination means: an absolute or home-relative text as it is, anything
 * else inside the folder of the first source (a bare name renames a single copy beside it).
 */
export const transferTarget = (paths, typed) => resolvePath(parentOf(paths[0]), typed.trim());

const options = (rows, chosen) =>
  rows.map((r) => `<option value="${esc(r.value)}"${r.value === chosen ? ' selected' : ''}>${esc(r.label)}</option>`).join('');

/** The markup of the copy or move dialog's body. */
export function transferBody(verb, dest, chosen) {
  return (
    `<label>${esc(verb)} to folder (or new name):` +
    `<input type="text" name="dest" spellcheck="false" autocomplete="off" value="${esc(dest)}"></label>` +
    '<div class="grid2">' +
    `<label>When a file already exists:<select name="conflict">${options(CONFLICTS, chosen.conflict)}</select></label>` +
    `<label>Verify after copying:<select name="verify">${options(VERIFY, chosen.verify)}</select></label>` +
    '</div>' +
    `<p class="hint">${esc(TRANSFER_HINT)}</p>`
  );
}

/**
 * Asks where to copy or move `ents` (whose full paths are `paths`), proposing `dest`, and
 * starts the job. `from` is the panel the entries came from; its selection is cleared.
 */
export async function transferDialog(op, ents, paths, dest, from = P()) {
  if (!ents.length) return;
  const refusal = transferRefusal(op, paths, dest);
  if (refusal) {
    toast(refusal, true);
    return;
  }
  const verb = op === 'move' ? 'Move' : 'Copy';
  const result = await modal({
    title: `${verb} ${describe(ents)}`,
    body: transferBody(verb, dest, transferDefaults()),
    buttons: [
      { label: 'Cancel', value: null },
      { label: verb, value: 'ok', cls: 'primary' },
    ],
  });
  if (!result) return;
  const { conflict, verify } = result.data;
  settings.conflict = conflict;
  settings.verify = verify;
  saveState();
  const tab = T(from);
  tab.selected.clear();
  redraw(from);
  // An empty field names no place: nothing is sent rather than a copy onto the sources' folder.
  if (!result.data.dest.trim()) return;
  // A destination typed into an archive that a tab shows is refused like a proposed one.
  const again = transferRefusal(op, paths, result.data.dest);
  if (again) {
    toast(again, true);
    return;
  }
  try {
    await startJob({ op, sources: paths, dest: transferTarget(paths, result.data.dest), conflict, verify });
  } catch (e) {
    toast(e, true);
  }
}

/** F5 and F6: the targets of the active panel to the other panel's folder. */
export function copyOrMove(op) {
  const pane = P();
  return transferDialog(op, targetEntries(pane), targetPaths(pane), T(panes[other(pane.id)]).path, pane);
}

/** Shift+F5: the cursor entry alone, proposed as "Copy of {name}" beside itself. */
export function copySame() {
  const pane = P();
  const entry = cursorEntry(pane);
  if (!entry || entry === UP_ENTRY) return undefined;
  return transferDialog('copy', [entry], [join(T(pane).path, entry.name)], `Copy of ${entry.name}`, pane);
}

// ---- deleting -----------------------------------------------------------------------------

/**
 * Whether a path lies inside the files folder of a Trash: the home Trash ("…/Trash/files")
 * or a volume's ("…/.Trash-{uid}/files", "…/.Trash/{uid}/files"). The back end deletes what
 * it finds there for good instead of trashing it again. It knows each Trash exactly; this
 * rule by name alone is the wider one, so that the confirmation does not promise a Trash
 * that the deletion will not use (unless the path reaches the Trash through a link).
 */
export function inTrash(path) {
  return /(?:^|\/)(?:Trash|\.Trash-\d+|\.Trash\/\d+)\/files\/+[^/]/.test(String(path));
}

/** Moves the targets to the Trash, or deletes them for good, after asking. */
export async function deleteTargets(permanent) {
  const pane = P();
  if (readOnly(pane, 'Deleting')) return;
  const ents = targetEntries(pane);
  if (ents.length === 0) return;
  const tab = T(pane);
  const paths = targetPaths(pane);
  const what = describe(ents);
  // What is already in a Trash cannot go there again: deleting it is for good, and says so.
  const ok = permanent || paths.some(inTrash)
    ? await confirmDlg('Delete permanently', `Permanently delete ${what}? This cannot be undone.`, 'Delete', 'danger')
    : await confirmDlg('Move to Trash', `Move ${what} to the Trash?`, 'Move to Trash');
  if (!ok) return;
  try {
    await invoke('delete_paths', { paths, permanent: !!permanent });
  } catch (e) {
    toast(e, true);
  }
  // Part of a batch may be gone even when the command failed: start from a clean slate.
  tab.selected.clear();
  await refreshAll();
}

// ---- new folders and files, rename ---------------------------------------------------------

/** The first component of a typed relative name ("a" for "a/b/c"). */
export function firstComponent(typed) {
  return typed.split('/').find((p) => p !== '') ?? typed;
}

/**
 * Lists a tab's folder again after a change made in it, the cursor on `focus`. The answer to
 * the change can come after the user has moved on: a tab that has gone to another folder is
 * left alone, and a tab no longer in front gets the load when it is shown again, so the
 * change never lands in whatever tab happens to be in front.
 */
function reloadAfterChange(pane, tab, folder, focus) {
  if ((tab.pending?.path ?? tab.path) !== folder) return undefined;
  if (T(pane) !== tab) {
    deferLoad(tab, folder, { focus });
    return undefined;
  }
  return loadDir(pane, folder, { focus });
}

export async function makeDir() {
  const pane = P();
  if (readOnly(pane, 'Making a folder')) return;
  const typed = (await ask('New folder', 'Folder name (a/b/c creates nested folders):'))?.trim();
  if (!typed) return;
  const tab = T(pane);
  const folder = tab.path;
  try {
    await invoke('make_dir', { path: resolvePath(folder, typed) });
  } catch (e) {
    toast(e, true);
    return;
  }
  await reloadAfterChange(pane, tab, folder, firstComponent(typed));
}

export async function newFile() {
  const pane = P();
  if (readOnly(pane, 'Making a file')) return;
  const typed = (await ask('New file', 'File name:'))?.trim();
  if (!typed) return;
  const tab = T(pane);
  const folder = tab.path;
  const path = resolvePath(folder, typed);
  try {
    await invoke('create_file', { path });
  } catch (e) {
    toast(e, true);
    return;
  }
  await reloadAfterChange(pane, tab, folder, typed);
  invoke('edit_path', { path }).catch((e) => toast(e, true));
}

/** F4: the cursor file in the editor; folders and ".." are left alone. */
export async function edit() {
  const pane = P();
  const entry = cursorEntry(pane);
  if (!entry || entry.isDir) return;
  await invoke('edit_path', { path: join(T(pane).path, entry.name) });
}

/** How much of an entry's name the rename field preselects: the base of a file, else all. */
export function renameSelection(entry) {
  if (entry.isDir) return entry.name.length;
  const [base] = splitExt(entry);
  return base.length;
}

export async function renameCursor() {
  const pane = P();
  if (readOnly(pane, 'Renaming')) return;
  const entry = cursorEntry(pane);
  if (!entry || entry === UP_ENTRY) return;
  const tab = T(pane);
  const folder = tab.path;
  const answer = await ask('Rename', `Rename “${entry.name}” to:`, entry.name, renameSelection(entry));
  const typed = answer?.trim();
  if (!typed || typed === entry.name) return;
  try {
    await invoke('rename_path', { from: join(folder, entry.name), to: resolvePath(folder, typed) });
  } catch (e) {
    toast(e, true);
    return;
  }
  await reloadAfterChange(pane, tab, folder, typed);
}

// ---- folder sizes ----------------------------------------------------------------------------


/**
 * Space: flips the cursor entry's selection, the cursor staying; a folder that is now selected
 * and has no size yet gets its size computed.
 */
export async function toggleSelSize() {
  const pane = P();
  const tab = T(pane);
  const entry = cursorEntry(pane);
  toggleSelected(tab, entry);
  setCursor(pane, tab.cursor);
  if (entry && entry !== UP_ENTRY && entry.isDir && tab.selected.has(entry.name) && !tab.dirSizes.has(entry.name)) {
    await countFolder(pane, entry);
  }
}

/** Every folder of the active view, one after another. */
export async function calcAllSizes() {
  const pane = P();
  const tab = T(pane);
  const folder = tab.path;
  const folders = tab.entries.filter((e) => e.isDir && e !== UP_ENTRY);
  for (const entry of folders) {
    // Once the view shows something else, the remaining names mean nothing there.
    if (T(pane) !== tab || tab.path !== folder) return;
    await countFolder(pane, entry);
  }
}

// ---- the page's clipboard ----------------------------------------------------------------------

/** Keeps the targets' paths for a later paste and puts them on the system clipboard. */
export async function clipStore(op) {
  const pane = P();
  if (op === 'cut' && readOnly(pane, 'Cutting')) return;
  const paths = targetPaths(pane);
  if (paths.length === 0) return;
  clip = { op, paths };
  await copyText(paths.join('\n'));
  toast(`${op === 'cut' ? 'Cut' : 'Copied'} ${paths.length} item(s) — paste with Ctrl+V`);
}

/** Ctrl+Shift+C: the targets' paths, one per line, onto the system clipboard. */
export async function copyPaths() {
  const paths = targetPaths();
  if (paths.length === 0) return;
  await copyText(paths.join('\n'));
  toast(`Copied ${paths.length} path(s)`);
}

/** Forgets the page's clipboard (after a cut has been pasted). */
export function clearClip() {
  clip = null;
}

/** The job a paste starts: a cut moves and skips existing names, a copy keeps both. */
export function pasteRequest(stored, dest, verify = settings.verify) {
  const cut = stored.op === 'cut';
  return {
    op: cut ? 'move' : 'copy',
    sources: [...stored.paths],
    dest,
    conflict: cut ? 'skip' : 'rename',
    verify: verify || '',
  };
}

/** Ctrl+V: the page's own clipboard into the active folder, without a dialog. */
export async function clipPaste() {
  if (!clip) {
    toast('Clipboard is empty');
    return;
  }
  const pane = P();
  if (readOnly(pane, 'Pasting')) return;
  const request = pasteRequest(clip, T(pane).path);
  // A cut is pasted once: a second Ctrl+V, even while the first is starting, finds it empty.
  if (clip.op === 'cut') clearClip();
  try {
    await startJob(request);
  } catch (e) {
    toast(e, true);
  }
}

// ---- selection by mask, comparison ------------------------------------------------------------

/** Selects (or deselects) the files of the view whose names match; folders never change. */
export function applyMask(tab, matcher, select) {
  let n = 0;
  for (const e of tab.entries) {
    if (e.isDir || e === UP_ENTRY || !matcher.test(e.name)) continue;
    if (select) tab.selected.add(e.name);
    else tab.selected.delete(e.name);
    n++;
  }
  return n;
}

export async function selectByMask(select) {
  const pane = P();
  const mask = await ask(
    select ? 'Select files' : 'Deselect files',
    'Files matching (e.g. *.jpg;*.png):',
    settings.selectMask,
  );
  if (mask === null || mask.trim() === '') return;
  settings.selectMask = mask;
  applyMask(T(pane), globToRegex(mask), select);
  redraw(pane);
  saveState();
}

/** Seconds two times may differ by and still count as the same (2-second file systems). */
const TIME_TOLERANCE = 2;

/**
 * The names to select on each side: files missing on the other side, newer by more than the
 * tolerance, or of another size at about the same time. Names match exactly, case included.
 */
export function compareFiles(left, right) {
  const byName = (list) => new Map(list.map((e) => [e.name, e]));
  const L = byName(left);
  const R = byName(right);
  const pick = (mine, theirs) => {
    const out = [];
    for (const [name, e] of mine) {
      const o = theirs.get(name);
      const diff = (e.mtime ?? 0) - (o?.mtime ?? 0);
      if (!o || diff > TIME_TOLERANCE || (Math.abs(diff) <= TIME_TOLERANCE && e.size !== o.size)) out.push(name);
    }
    return out;
  };
  return { left: pick(L, R), right: pick(R, L) };
}

/** The message after comparing. */
export function compareMessage(a, b) {
  return a === 0 && b === 0
    ? 'Directories contain identical files'
    : `Selected ${a} file(s) left and ${b} right that are newer or missing on the other side`;
}

export function compareDirs() {
  const files = (pane) => T(pane).entries.filter((e) => !e.isDir && e !== UP_ENTRY);
  const { left, right } = compareFiles(files(panes.left), files(panes.right));
  for (const [pane, names] of [[panes.left, left], [panes.right, right]]) {
    const tab = T(pane);
    tab.selected.clear();
    for (const name of names) tab.selected.add(name);
    redraw(pane);
  }
  toast(compareMessage(left.length, right.length));
}
