// The multi-rename tool's logic, free of the document: masks with placeholders, search and
// replace, case rules, the plan with its clashes, and the renames through temporary names.
import { splitExt } from '../../base/util.js';

/** The options a new dialog starts with. */
export const DEFAULT_OPTIONS = Object.freeze({
  nameMask: '[N]', extMask: '[E]', search: '', replace: '', case: '', start: 1, step: 1, digits: 1,
  regex: false, caseSensitive: false,
});

/** The counter's width is the user's; beyond this many digits it only costs memory. */
export const MAX_DIGITS = 64;

/** Prefix of the temporary names that swaps and renumbering go through. */
export const TEMP_PREFIX = '.dorvane-rename-';

const PLACEHOLDER = /\[(?:([NEP])(?:(\d+)(-(\d*))?)?|([CYMDhms]))\]/g;

const pad2 = (n) => String(n).padStart(2, '0');

/** A number field's value: anything that is not a number, or empty, counts as 0. */
export function numberField(v) {
  const n = typeof v === 'number' ? v : Number(String(v ?? '').trim());
  return Number.isFinite(n) ? n : 0;
}

/** The counter's least width: a whole number from 1 to MAX_DIGITS, 1 for anything else. */
export function digitsField(v) {
  const n = Math.trunc(numberField(v));
  return n < 1 ? 1 : Math.min(n, MAX_DIGITS);
}

/** The counter of index i, zero-filled after its sign: -5 with three digits is "-005". */
export function counterText(start, step, digits, i) {
  const n = start + i * step;
  const text = String(Math.abs(n)).padStart(digits, '0');
  return n < 0 ? `-${text}` : text;
}

/**
 * Characters a to b (from 1, both included) of `text`, counted in code points; no b: to the
 * end; a without a range: that one character. A position 0 gives nothing on its own and
 * counts as the first character at the start of a range.
 */
export function slicePart(text, a, range, b) {
  const chars = [...text];
  if (a === undefined) return text;
  const from = Number(a);
  if (!range) return from >= 1 ? (chars[from - 1] ?? '') : '';
  const start = Math.max(from, 1) - 1;
  const end = b === undefined || b === '' ? chars.length : Number(b);
  return chars.slice(start, Math.max(start, end)).join('');
}

/**
 * A mask read once into its pieces: literal text and placeholders, each a function of the
 * entry's values `v` (base, ext, parent, counter text, and `date()` giving its local time).
 */
export function compileMask(mask) {
  const pieces = [];
  const src = String(mask);
  let at = 0;
  for (const m of src.matchAll(PLACEHOLDER)) {
    if (m.index > at) pieces.push(src.slice(at, m.index));
    at = m.index + m[0].length;
    const [, part, a, range, b, one] = m;
    if (part) {
      const key = { N: 'base', E: 'ext', P: 'parent' }[part];
      pieces.push((v) => slicePart(v[key], a, range, b));
      continue;
    }
    pieces.push({
      C: (v) => v.counter,
      Y: (v) => String(v.date().getFullYear()),
      M: (v) => pad2(v.date().getMonth() + 1),
      D: (v) => pad2(v.date().getDate()),
      h: (v) => pad2(v.date().getHours()),
      m: (v) => pad2(v.date().getMinutes()),
      s: (v) => pad2(v.date().getSeconds()),
    }[one]);
  }
  if (at < src.length) pieces.push(src.slice(at));
  return (v) => {
    let out = '';
    for (const p of pieces) out += typeof p === 'string' ? p : p(v);
    return out;
  };
}

/** The values a mask reads for one entry, the local time made only when asked for. */
function maskValues(base, ext, parent, counter, mtime) {
  let date = null;
  return { base, ext, parent, counter, date: () => (date ??= new Date((Number(mtime) || 0) * 1000)) };
}

/** Expands one mask for one entry. `v`: base, ext, parent, counter text, mtime (seconds). */
export function expandMask(mask, v) {
  return compileMask(mask)(maskValues(v.base, v.ext, v.parent, v.counter, v.mtime));
}

const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Title case: lower case, then upper case for every letter at the start or after a blank, _, - or . */
export function titleCase(text) {
  return text.toLowerCase().replace(/(^|[\s_.-])(\p{L})/gu, (_, sep, letter) => sep + letter.toUpperCase());
}

/**
 * A renamer for one set of options in folder `parentName`: (entry, i) => the new name. Its
 * `error` is the message of a regular expression that does not compile (the names then pass
 * the search unchanged).
 */
export function makeRenamer(opts, parentName) {
  const o = { ...DEFAULT_OPTIONS, ...opts };
  const start = numberField(o.start);
  const step = numberField(o.step);
  const digits = digitsField(o.digits);
  let replaceIn = (s) => s;
  let error = null;
  const search = String(o.search ?? '');
  if (search !== '') {
    const flags = o.caseSensitive ? 'g' : 'gi';
    if (o.regex) {
      try {
        const re = new RegExp(search, flags);
        const replacement = String(o.replace ?? '');
        replaceIn = (s) => s.replace(re, replacement);
      } catch (e) {
        error = String(e?.message ?? e);
      }
    } else {
      const re = new RegExp(escapeRegex(search), flags);
      const replacement = String(o.replace ?? '');
      replaceIn = (s) => s.replace(re, () => replacement);
    }
  }
  const caseOf = { lower: (s) => s.toLowerCase(), upper: (s) => s.toUpperCase(), title: titleCase }[o.case]
    ?? ((s) => s);
  const nameMask = compileMask(o.nameMask);
  const extMask = compileMask(o.extMask);
  const renamer = (entry, i) => {
    const [base, extension] = splitExt(entry);
    const v = maskValues(base, extension, parentName, counterText(start, step, digits, i), entry.mtime);
    const name = nameMask(v);
    const ext = extMask(v);
    return caseOf(replaceIn(ext === '' ? name : `${name}.${ext}`));
  };
  renamer.error = error;
  return renamer;
}

/** The new name of one entry (index i among the targets) under `opts` in folder `parentName`. */
export function renamedName(entry, i, opts, parentName) {
  return makeRenamer(opts, parentName)(entry, i);
}

/** The name the [P] placeholder reads: the folder's last component, "/" for the root. */
export function folderName(path) {
  if (path === '/' || path === '') return '/';
  const p = path.replace(/\/+$/, '');
  return p.slice(p.lastIndexOf('/') + 1) || '/';
}

/** Why a new name cannot be used on its own: empty, ".", "..", or holding "/" or NUL. */
export function invalidName(name) {
  return name === '' || name === '.' || name === '..' || name.includes('/') || name.includes('\0');
}

/**
 * The plan: one row {old, name, err, changed} per target, in order, and the number of red
 * rows. Red: an invalid name, a name more than one target gets, or a changed name that an
 * entry of `listing` (every listed name) holds while keeping its own name.
 */
export function planRename(targets, opts, parentName, listing) {
  const renamer = makeRenamer(opts, parentName);
  const rows = targets.map((e, i) => {
    const name = renamer(e, i);
    return { old: e.name, name, err: false, changed: name !== e.name };
  });
  const count = new Map();
  for (const r of rows) count.set(r.name, (count.get(r.name) ?? 0) + 1);
  const leaving = new Set();
  for (const r of rows) if (r.changed) leaving.add(r.old);
  let conflicts = 0;
  for (const r of rows) {
    r.err = invalidName(r.name) || count.get(r.name) > 1
      || (r.changed && listing.has(r.name) && !leaving.has(r.name));
    if (r.err) conflicts++;
  }
  return { rows, conflicts, error: renamer.error };
}

/**
 * The renames of a plan: the changed rows in order. When a new name is some move's old name
 * (a swap, a renumbering), every move goes through a temporary name of its own.
 */
export function renameMoves(rows, now = Date.now) {
  const moves = rows.filter((r) => r.changed).map((r) => ({ old: r.old, name: r.name, tmp: null }));
  const olds = new Set(moves.map((m) => m.old));
  if (moves.some((m) => olds.has(m.name))) moves.forEach((m, i) => { m.tmp = `${TEMP_PREFIX}${now()}-${i}`; });
  return moves;
}

const text = (e) => String(e?.message ?? e);

/**
 * The moves already under their temporary names that must go back to their old names when a
 * run is cut short: those whose new name is still held, by a file that never left its name or
 * by one that goes back itself. Following "who wants this name" from every name still held
 * finds them all, so that a file put back never finds its old name taken.
 */
export function movesToPutBack(moves, moved) {
  const byNewName = new Map(moves.map((m) => [m.name, m]));
  const back = new Set();
  const held = moves.filter((m) => !moved.has(m)).map((m) => m.old);
  while (held.length) {
    const m = byNewName.get(held.pop());
    if (!m || !moved.has(m) || back.has(m)) continue;
    back.add(m);
    held.push(m.old);
  }
  return back;
}

/**
 * Runs the moves inside `dir`, one rename at a time, through `rename(from, to)` (a promise).
 * First every move with a temporary name leaves its old name; then each goes to its new name,
 * or back to its old one when that fails. Answers the failures, each "{old name}: {error}";
 * an entry that could not be put back is named with the temporary name it was left under.
 *
 * `stopped()` is asked before each rename that would start moving another file (the window is
 * closing): from then on no file leaves its name. Every file already under a temporary name
 * still gets its second step: to its new name where that is free, otherwise back to its old one.
 */
export async function runRenames(moves, dir, rename, join, stopped = () => false) {
  const failures = [];
  const passed = [];
  let cut = false;
  for (const m of moves) {
    if (!m.tmp) {
      passed.push(m);
      continue;
    }
    if (stopped()) {
      cut = true;
      break;
    }
    try {
      await rename(join(dir, m.old), join(dir, m.tmp));
      passed.push(m);
    } catch (e) {
      failures.push(`${m.old}: ${text(e)}`);
    }
  }
  const back = cut ? movesToPutBack(moves, new Set(passed)) : new Set();
  const done = [];
  for (const m of passed) {
    if (!m.tmp && stopped()) break;
    const from = m.tmp ?? m.old;
    const to = back.has(m) ? m.old : m.name;
    try {
      await rename(join(dir, from), join(dir, to));
      if (to === m.name) done.push(m);
    } catch (e) {
      if (to === m.old) {
        failures.push(`${m.old}: ${text(e)}; it is left as ${m.tmp} in ${dir}`);
        continue;
      }
      failures.push(`${m.old}: ${text(e)}`);
      if (!m.tmp) continue;
      try {
        await rename(join(dir, m.tmp), join(dir, m.old));
      } catch (b) {
        failures.push(`${m.old}: ${text(b)}; it is left as ${m.tmp} in ${dir}`);
      }
    }
  }
  return { failures, done };
}
