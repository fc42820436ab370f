// What the panels know about archives: which names open as archives, which open archive a
// path lies in, the guard that keeps changes out of archives, and the real folder programs
// run in. Every feature that changes files or runs programs asks these.
import { panes, P, T } from './model.js';
import { toast } from '../kit/toast.js';
import { parentOf } from '../base/util.js';

/** The endings by which a file counts as an archive; the back end recognises the same list. */
export const ARCHIVE_ENDINGS = Object.freeze([
  '.zip', '.jar', '.cbz', '.tar', '.tgz', '.tbz', '.tbz2', '.txz', '.tzst',
  '.tar.gz', '.tar.bz2', '.tar.xz', '.tar.zst', '.gz', '.bz2', '.xz', '.zst', '.7z', '.rar', '.iso',
]);

/** True when `name` ends in an archive ending, in any letter case, after at least one character. */
export function isArchiveName(name) {
  const lower = String(name).toLowerCase();
  return ARCHIVE_ENDINGS.some((end) => lower.length > end.length && lower.endsWith(end));
}

/** The archive some open tab shows that `path` lies in (or is), else null. */
export function archiveOf(path) {
  for (const pane of Object.values(panes)) {
    for (const tab of pane.tabs) {
      const a = tab.archive;
      if (a && (path === a || path.startsWith(`${a}/`))) return a;
    }
  }
  return null;
}

/** Refuses `what` with an error toast when the panel's tab lies inside an archive. */
export function readOnly(pane = P(), what = 'Changing files') {
  if (!T(pane).archive) return false;
  toast(
    `${what} isn't possible inside an archive: archives are read-only here. Copy files out with F5, or unpack it with Alt+F9.`,
    true,
  );
  return true;
}

/** How many entries of an archive were left out because their names would climb out of it. */
export function unsafeText(count) {
  return count === 1 ? '1 unsafe entry left out' : `${count} unsafe entries left out`;
}

/** The folder programs run in for a tab: the one holding the archive when inside one. */
export function realDir(tab) {
  return tab.archive ? parentOf(tab.archive) : tab.path;
}
