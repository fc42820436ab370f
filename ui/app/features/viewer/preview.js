// What the viewer and quick view show, as pure functions of the back end's answers: the markup
// of a preview, the facts of a folder, the viewer's keys and where N and P step to. No
// document here, so the node tests call these directly.
import { esc, fmtDate, fmtSize, modeStr } from '../../base/util.js';

/** The viewer's line of key hints. */
export const VIEWER_HINT = 'T text · H hex · W wrap · N/P next/previous file · Esc close';

/** Lines of text per block of a preview; the style sheet sizes a block it has not laid out yet by it. */
export const CHUNK_LINES = 64;
/** The most characters (UTF-16 units) of one block; only a longer line is cut inside. */
export const CHUNK_CHARS = 65536;

const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

/**
 * The text cut into blocks of at most CHUNK_LINES lines and CHUNK_CHARS characters, each
 * ending at a line end unless one line alone is longer; joined again they give the text back
 * exactly. The web view lays out a block only once it scrolls into sight: 2 MiB of text in
 * one piece takes seconds to lay out, a screenful a few milliseconds. A line of more than
 * CHUNK_CHARS (minified code, one-line data) goes on in the next block, so without wrapping
 * it shows as several rows rather than freezing the page.
 */
export function textChunks(text) {
  const chunks = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    for (let n = 0; n < CHUNK_LINES && end < text.length; n++) {
      const nl = text.indexOf('\n', end);
      const next = nl < 0 ? text.length : nl + 1;
      if (next - start > CHUNK_CHARS) {
        if (end === start) {
          end = start + CHUNK_CHARS;
          if (isLowSurrogate(text.charCodeAt(end))) end--;
        }
        break;
      }
      end = next;
    }
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}

/**
 * Markup for a `Preview` answer: an image from its data URL, or the text (or dump) in a `pre`
 * block, with a note after it when the back end sent only the first part of the file.
 */
export function previewHtml(p) {
  if (p.kind === 'image') return `<img src="${esc(p.dataUrl)}" alt="">`;
  const note = p.truncated ? `<br><br>… truncated — showing the first part of ${esc(fmtSize(p.size))}` : '';
  const chunks = textChunks(String(p.text ?? ''));
  if (chunks.length === 0) return `<pre>${note}</pre>`;
  const last = chunks.length - 1;
  const blocks = chunks.map((c, i) => `<div class="chunk">${esc(c)}${i === last ? note : ''}</div>`);
  return `<pre>${blocks.join('')}</pre>`;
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
