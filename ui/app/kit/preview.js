// The markup of a `Preview` answer from the back end: an image from its data URL, or the text
// (or dump) in blocks that the web view lays out only once they scroll into sight. Shared by
// everything that shows a file's contents (the viewer, quick view, a find hit).
import { esc, fmtSize } from '../base/util.js';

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

const SHOW_ELEMENT_AND_TEXT = 1 | 4;  // NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT

/**
 * The text of `range` within preview markup as the file holds it. The row breaks before the
 * pieces of a long line exist only to keep it cheap to lay out: copying them would put line
 * feeds into the text that the file does not have. Any other break (the truncation note's)
 * counts as a line feed, as the web view's own copy has it.
 */
export function previewRangeText(range) {
  const root = range.commonAncestorContainer;
  if (root.nodeType === 3) return root.data.slice(range.startOffset, range.endOffset);
  let out = '';
  const walker = root.ownerDocument.createTreeWalker(root, SHOW_ELEMENT_AND_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!range.intersectsNode(n)) continue;
    if (n.nodeType === 3) {
      const from = n === range.startContainer ? range.startOffset : 0;
      const to = n === range.endContainer ? range.endOffset : n.data.length;
      out += n.data.slice(from, to);
    } else if (n.tagName === 'BR' && !n.nextSibling?.classList?.contains('cont')) {
      out += '\n';
    }
  }
  return out;
}

/**
 * The document's copy handler for previews: a selection inside one preview's text goes to the
 * clipboard as the file's own text (see previewRangeText); anything else is left to the view.
 */
export function copyPreviewText(e) {
  const selection = e.target?.ownerDocument?.getSelection?.();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !e.clipboardData) return;
  const range = selection.getRangeAt(0);
  const common = range.commonAncestorContainer;
  const inside = (common.nodeType === 1 ? common : common.parentElement)?.closest('pre');
  if (!inside || !inside.querySelector('.chunk')) return;
  e.clipboardData.setData('text/plain', previewRangeText(range));
  e.preventDefault();
}

/** Markup for a failed request: the back end's text in the danger colour. */
export function errorHtml(error) {
  return `<pre class="err">${esc(String(error))}</pre>`;
}
