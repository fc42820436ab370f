// What the viewer and quick view show, as pure functions of the back end's answers: the markup
// of a preview, the facts of a folder, the viewer's keys and where N and P step to. No
// document here, so the node tests call these directly.
import { esc, fmtDate, fmtSize, modeStr } from '../../base/util.js';

/** The viewer's line of key hints. */
export const VIEWER_HINT = 'T text · H hex · W wrap · N/P next/previous file · Esc close';

/** Rows of a block of preview text. */
export const CHUNK_LINES = 64;
/** Characters (UTF-16 units) of a block; a block holds at least one row, however long. */
export const CHUNK_CHARS = 8192;
/** Characters of a row: a longer line goes on in the next row, marked as carried on. */
export const ROW_CHARS = 1024;

const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

/**
 * The text as blocks of rows: {rows: [{text, cont}]}. A row is a line with its line feed, or,
 * for a line longer than ROW_CHARS (minified code, one-line data), a piece of it (`cont` on
 * every piece after the first); a block holds at most CHUNK_LINES rows and CHUNK_CHARS
 * characters. Every row's text in order gives the text back exactly.
 *
 * The web view lays out a block only once it scrolls into sight (see the viewer's style
 * sheet): 2 MiB of text in one piece takes seconds to lay out, a screenful a few
 * milliseconds; and as every row in sight is laid out whole, rows are kept short enough
 * that a screenful of one-line data stays a screenful of work.
 */
export function textBlocks(text) {
  const blocks = [];
  let block = null;
  let chars = 0;
  const push = (row, cont) => {
    if (!block || block.rows.length >= CHUNK_LINES || chars + row.length > CHUNK_CHARS) {
      block = { rows: [] };
      blocks.push(block);
      chars = 0;
    }
    block.rows.push({ text: row, cont });
    chars += row.length;
  };
  let at = 0;
  while (at < text.length) {
    // The line feed is looked for once per line: a 2 MiB line has no other.
    const nl = text.indexOf('\n', at);
    const visibleEnd = nl < 0 ? text.length : nl;
    const lineEnd = nl < 0 ? text.length : nl + 1;
    let cont = false;
    while (visibleEnd - at > ROW_CHARS) {
      let end = at + ROW_CHARS;
      if (isLowSurrogate(text.charCodeAt(end))) end--;
      push(text.slice(at, end), cont);
      cont = true;
      at = end;
    }
    push(text.slice(at, lineEnd), cont);
    at = lineEnd;
  }
  return blocks;
}

/** What the style sheet needs to size a block before it is laid out: its rows and characters. */
export function chunkSize(block) {
  const chars = block.rows.reduce((n, r) => n + r.text.length, 0);
  return `--lines:${block.rows.length};--chars:${chars}`;
}

/** A block's markup: a row that carries on a line starts on a row of its own, after a mark. */
function blockHtml(block, tail) {
  const rows = block.rows.map((r, i) => {
    if (!r.cont) return esc(r.text);
    return `${i > 0 ? '<br>' : ''}<span class="cont"></span>${esc(r.text)}`;
  });
  return `<div class="chunk" style="${chunkSize(block)}">${rows.join('')}${tail}</div>`;
}

/**
 * Markup for a `Preview` answer: an image from its data URL, or the text (or dump) in a `pre`
 * block, with a note after it when the back end sent only the first part of the file.
 */
export function previewHtml(p) {
  if (p.kind === 'image') return `<img src="${esc(p.dataUrl)}" alt="">`;
  const note = p.truncated ? `<br><br>… truncated — showing the first part of ${esc(fmtSize(p.size))}` : '';
  const blocks = textBlocks(String(p.text ?? ''));
  if (blocks.length === 0) return `<pre>${note}</pre>`;
  const last = blocks.length - 1;
  return `<pre>${blocks.map((b, i) => blockHtml(b, i === last ? note : '')).join('')}</pre>`;
}

/** Markup for a failed request: the back end's text in the danger colour. */
export function errorHtml(error) {
  return `<pre class="err">${esc(String(error))}</pre>`;
}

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
