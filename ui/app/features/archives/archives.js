// The two archive commands: packing the targets into the other panel's folder, and unpacking
// an archive there. Both run as jobs of the back end and show as cards in the job panel.
// What the panels know about archives (which names are archives, the read-only guard) lives
// in panels/archive.js.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { announceJob, transferDefaults } from '../../base/transfer.js';
import { esc, join, splitExt } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { panes, P, T, UP_ENTRY, other, cursorEntry, targetEntries, targetPaths, describe } from '../../panels/model.js';
import { renderRows, renderStatus } from '../../panels/rows.js';
import { isArchiveName } from '../../panels/archive.js';
import { saveState } from '../../panels/store.js';

// ---- packing ------------------------------------------------------------------------------

/** The formats a new archive can have, in the order offered, with the extension each appends. */
export const PACK_FORMATS = Object.freeze([
  Object.freeze({ value: 'zip', ext: '.zip' }),
  Object.freeze({ value: 'tar-gz', ext: '.tar.gz' }),
  Object.freeze({ value: 'tar-xz', ext: '.tar.xz' }),
  Object.freeze({ value: 'tar-zst', ext: '.tar.zst' }),
  Object.freeze({ value: '7z', ext: '.7z' }),
]);

export const PACK_FROM_ARCHIVE = 'Packing works on ordinary folders: copy the files out of the archive first.';
export const UNPACK_INTO_ARCHIVE =
  'The other panel shows an archive: open an ordinary folder there to unpack into.';
export const UNPACK_NOTHING = 'Put the cursor on an archive (zip, tar.gz, 7z, …) to unpack it';
export const PACK_HINT =
  'zip opens everywhere; .tar.xz and .7z are smallest; .tar.zst is fastest and keeps Linux permissions.';

/** The format chosen last, or zip; a stored value this page does not offer counts as none. */
export function packFormatChoice(s = settings) {
  return PACK_FORMATS.some((f) => f.value === s.packFormat) ? s.packFormat : 'zip';
}

/**
 * The name proposed for packing `entries` of `folder`: a single folder's name, a single
 * file's base name, else the folder's own last name ("archive" at the root).
 */
export function proposePackName(entries, folder) {
  if (entries.length === 1) {
    const [e] = entries;
    return e.isDir ? e.name : splitExt(e)[0];
  }
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  return name === '' ? 'archive' : name;
}

/**
 * The archive's file name for a typed name: trimmed, the format's extension taken off its end
 * when it is already there in any letter case, and then appended in lower case, so the name
 * ends in exactly one extension of the format.
 */
export function packFileName(typed, format) {
  const ext = (PACK_FORMATS.find((f) => f.value === format) ?? PACK_FORMATS[0]).ext;
  let name = String(typed).trim();
  if (name.toLowerCase().endsWith(ext)) name = name.slice(0, name.length - ext.length);
  return name + ext;
}

/** The markup of the pack dialog's body. */
export function packBody(name, format, folder) {
  const options = PACK_FORMATS.map(
    (f) => `<option value="${esc(f.value)}"${f.value === format ? ' selected' : ''}>${esc(f.ext)}</option>`,
  ).join('');
  return (
    '<div class="grid2 pack-grid">' +
    `<label>Archive name<input type="text" name="name" spellcheck="false" autocomplete="off" value="${esc(name)}"></label>` +
    `<label>Format<select name="format">${options}</select></label>` +
    '</div>' +
    `<p class="hint">${esc(`Into ${folder}. ${PACK_HINT}`)}</p>`
  );
}

/** Alt+F5: packs the active panel's targets into a new archive in the other panel's folder. */
export async function packDialog() {
  const pane = P();
  const ents = targetEntries(pane);
  if (ents.length === 0) return;
  const there = T(panes[other(pane.id)]);
  if (T(pane).archive || there.archive) {
    toast(PACK_FROM_ARCHIVE, true);
    return;
  }
  const sources = targetPaths(pane);
  const folder = there.path;
  const result = await modal({
    title: `Pack ${describe(ents)}`,
    body: packBody(proposePackName(ents, T(pane).path), packFormatChoice(), folder),
    buttons: [
      { label: 'Cancel', value: null },
      { label: 'Pack', value: 'ok', cls: 'primary' },
    ],
    onOpen(el) {
      const input = el.querySelector('input[name="name"]');
      input.focus();
      input.select();
    },
  });
  if (!result || result.data.name.trim() === '') return;
  const format = result.data.format;
  settings.packFormat = format;
  saveState();
  const id = await invoke('pack_files', { sources, dest: join(folder, packFileName(result.data.name, format)), format });
  announceJob(id, 'pack');
  T(pane).selected.clear();
  renderRows(pane);
  renderStatus(pane);
}

// ---- unpacking ----------------------------------------------------------------------------

/**
 * The archive Alt+F9 unpacks for a tab and its cursor entry: inside an archive, the archive
 * shown unless the cursor is on an archive name; elsewhere the cursor entry when its name is
 * an archive name (folders too: the back end has the last word); else null.
 */
export function unpackTarget(tab, entry) {
  const named = entry && entry !== UP_ENTRY && isArchiveName(entry.name);
  if (named) return join(tab.path, entry.name);
  return tab.archive ?? null;
}

/** Alt+F9: unpacks the archive under the cursor, or the one shown, into the other panel's folder. */
export async function unpackCursor() {
  const pane = P();
  const archive = unpackTarget(T(pane), cursorEntry(pane));
  if (archive === null) {
    toast(UNPACK_NOTHING);
    return;
  }
  const there = T(panes[other(pane.id)]);
  if (there.archive) {
    toast(UNPACK_INTO_ARCHIVE, true);
    return;
  }
  const id = await invoke('unpack_archive', { archive, dest: there.path, conflict: transferDefaults().conflict });
  announceJob(id, 'extract');
}
