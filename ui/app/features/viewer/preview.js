// What the viewer and quick view show, as pure functions of the back end's answers (the
// preview's own markup is the kit's): the facts of a folder, the viewer's keys and where N and P step to. No
// document here, so the node tests call these directly.
import { fmtDate, fmtSize, modeStr } from '../../base/util.js';

/** The viewer's line of key hints. */
export const VIEWER_HINT = 'T text · H hex · W wrap · N/P next/previous file · Esc close';

/** A byte count with the locale's digit grouping. */
export const groupDigits = (n) => Number(n).toLocaleString();

/** The toast for F3 on a folder once its size is known. */
export function sizeToastText(name, size) {
  return `${name}: ${fmtSize(size.bytes)} (${groupDigits(size.bytes)} bytes) in ${size.files} files, ${size.dirs} folders`;
}

/** The text quick view shows while a folder is being counted. */
export const folderPending = (entry) => `${entry.name}/\n\nCalculating…`;

/** The six lines quick view shows for a counted folder. */
export function folderFacts(entry, size) {
  return [
    `${entry.name}/`,
    '',
    `${fmtSize(size.bytes)} (${groupDigits(size.bytes)} bytes)`,
    `${size.files} files, ${size.dirs} folders`,
    `Modified ${fmtDate(entry.mtime)}`,
    modeStr(entry),
  ].join('\n');
}

/**
 * The index N (d = 1) or P (d = -1) steps to from `from`: the nearest entry in that direction
 * that is not a folder (the ".." entry is one), or -1 when there is none. It never wraps.
 */
export function stepTarget(entries, from, d) {
  for (let i = from + d; i >= 0 && i < entries.length; i += d) {
    if (!entries[i].isDir) return i;
  }
  return -1;
}

const VIEWER_KEYS = Object.freeze({
  f3: 'close', q: 'close', h: 'hex', t: 'text', w: 'wrap', n: 'next', p: 'previous',
});

/** What a key does in the viewer, whatever modifiers are held, or null for a key it leaves alone. */
export function viewerKeyAction(key) {
  return VIEWER_KEYS[String(key ?? '').toLowerCase()] ?? null;
}
