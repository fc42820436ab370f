// The find dialog's markup, as pure functions of the hits: its body (fields, result table,
// status line) and the rows of the table, of which only those in sight are drawn.
import { ROW_H, esc, fmtDate, fmtSize } from '../../base/util.js';
import { HELP_TEXT } from './model.js';

/** The dialog's body: fields in one row, the result table, the status line. */
export function findBody(root, pattern) {
  return `<div class="find-fields">
  <label class="find-root">Search in<input name="root" value="${esc(root)}" spellcheck="false"></label>
  <label class="find-pattern">File name(s) — *.rs;*.toml<input name="pattern" value="${esc(pattern)}" spellcheck="false"></label>
  <label class="find-content">Containing text<input name="content" value="" spellcheck="false"></label>
  <div class="find-checks">
    <label class="check"><input type="checkbox" name="caseSensitive"> Case sensitive</label>
    <label class="check"><input type="checkbox" name="hidden"> Include hidden</label>
  </div>
</div>
<div class="results find-results"><table>
  <thead><tr><th>Path</th><th class="num">Size</th><th>Modified</th></tr></thead>
  <tbody></tbody>
</table></div>
<div class="status-line">${esc(HELP_TEXT)}</div>`;
}

/**
 * The markup of row i: the path as isolated text (folders with a "/"), size, date. A hit
 * whose status could not be read has no size or time (null): those cells stay empty.
 */
export function hitRow(hit, i, cur) {
  const text = hit.isDir ? `${hit.path}/` : hit.path;
  const size = hit.isDir || hit.size == null ? '' : fmtSize(hit.size);
  return `<tr data-i="${i}"${i === cur ? ' class="cur"' : ''}><td class="path" title="${esc(hit.path)}"><bdi>${esc(
    text,
  )}</bdi></td><td class="num">${esc(size)}</td><td>${esc(fmtDate(hit.mtime))}</td></tr>`;
}

/** The rows of [first, end) between two spacers that stand for the rows not drawn. */
export function tableRows(hits, first, end, cur) {
  const parts = [];
  const spacer = (rows) => `<tr class="spacer"><td colspan="3" style="height:${rows * ROW_H}px"></td></tr>`;
  if (first > 0) parts.push(spacer(first));
  for (let i = first; i < end; i++) parts.push(hitRow(hits[i], i, cur));
  if (end < hits.length) parts.push(spacer(hits.length - end));
  return parts.join('');
}
