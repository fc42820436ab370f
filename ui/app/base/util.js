// Small stateless helpers shared by the whole page: element lookup, escaping for markup, the
// row height, the name collator and the texts for sizes, dates, permissions and paths.

/** Height in pixels of one file row; the style sheet's --row-h says the same. */
export const ROW_H = 22;

/**
 * The locale names are ordered in: the web view's own, except the POSIX variant that a "C"
 * session locale brings, whose order puts every capital before every small letter; there
 * the page falls back to plain English order, so that case still does not count.
 */
export function collationLocale(locale = new Intl.Collator().resolvedOptions().locale) {
  return /posix/i.test(locale) ? 'en' : undefined;
}

/** Ordering of names: digits by value (file2 before file10), case and accents ignored. */
export const collator = new Intl.Collator(collationLocale(), { numeric: true, sensitivity: 'base' });

/**
 * Marks the time of a stage on the page's performance timeline, for measurements: the
 * journeys read where the time of a viewer fill or a big listing goes. One mark of each
 * name is kept.
 */
export function stamp(name) {
  globalThis.performance?.clearMarks?.(name);
  globalThis.performance?.mark?.(name);
}

/** The first element under `root` that matches `selector`, or null. */
export function $(selector, root = document) {
  return root.querySelector(selector);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Any value as text that is safe inside markup and inside quoted attribute values. */
export function esc(value) {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** The decimal text of `n`, filled with zeros on the left up to `width`. */
export function pad(n, width = 2) {
  return String(n).padStart(width, '0');
}

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "1023 B", "1.5 KB", "10 KB", "1024 KB" (the unit is chosen before rounding). */
export function fmtSize(bytes) {
  let n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  let unit = 0;
  n /= 1024;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  const text = n < 10 ? (Math.round(n * 10) / 10).toFixed(1) : String(Math.round(n));
  return `${text} ${UNITS[unit]}`;
}

/** "2024-03-05 01:30" in local time; empty for 0 or none. */
export function fmtDate(seconds) {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** "drwxr-xr-x": the type from the entry's flags, then the nine permission bits. */
export function modeStr(entry) {
  const type = entry.isLink ? 'l' : entry.isDir ? 'd' : '-';
  const letters = 'rwxrwxrwx';
  let out = type;
  for (let bit = 8; bit >= 0; bit--) {
    out += (entry.mode & (1 << bit)) ? letters[8 - bit] : '-';
  }
  return out;
}

/** The path of `name` inside `dir`. */
export function join(dir, name) {
  return dir === '/' ? `/${name}` : `${dir}/${name}`;
}

/** The path a typed name means in `dir`: absolute and home-relative texts stay as typed. */
export function resolvePath(dir, typed) {
  if (typed.startsWith('/') || typed === '~' || typed.startsWith('~/')) return typed;
  return join(dir, typed);
}

export function parentOf(path) {
  if (path === '/') return '/';
  const i = path.lastIndexOf('/');
  if (i < 0) return path;
  return path.slice(0, i) || '/';
}

export function baseName(path) {
  if (path === '/') return '/';
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Where an entry's extension begins: its name's last dot, or -1 for folders and names whose only dot leads. */
function extDot(entry) {
  if (entry.isDir) return -1;
  const dot = entry.name.lastIndexOf('.');
  return dot > 0 ? dot : -1;
}

/** [base, extension] of an entry; folders and names whose only dot leads have none. */
export function splitExt(entry) {
  const name = entry.name;
  const dot = extDot(entry);
  return dot < 0 ? [name, ''] : [name.slice(0, dot), name.slice(dot + 1)];
}

/** The extension of an entry alone, as splitExt cuts it. */
export function extOf(entry) {
  const dot = extDot(entry);
  return dot < 0 ? '' : entry.name.slice(dot + 1);
}

const svg = (cls, body) =>
  `<svg class="icon ${cls}" viewBox="0 0 16 16" aria-hidden="true">${body}</svg>`;

export const ICON_DIR = svg(
  'folder',
  '<path fill="currentColor" d="M1.5 3.5A1.5 1.5 0 0 1 3 2h3.2l1.6 1.6H13a1.5 1.5 0 0 1 1.5 1.5v7.4A1.5 1.5 0 0 1 13 14H3a1.5 1.5 0 0 1-1.5-1.5z"/>',
);
export const ICON_FILE = svg(
  'file',
  '<path fill="none" stroke="currentColor" stroke-width="1.2" d="M4 1.6h5.2l3.2 3.2v9.6H4zM9 1.6V5h3.4"/>',
);
export const ICON_UP = svg(
  'folder',
  '<path fill="none" stroke="currentColor" stroke-width="1.6" d="M8 13.5V3M3.5 7.5 8 3l4.5 4.5"/>',
);

/** A folder as shown to the user: "~" for the home folder and the start of paths below it. */
export function tildePath(path, home) {
  if (!home || home === '/') return path;
  if (path === home) return '~';
  if (path.startsWith(`${home}/`)) return `~${path.slice(home.length)}`;
  return path;
}
