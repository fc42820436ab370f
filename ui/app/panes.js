// The panels' frame and a plain listing of their rows: tab strip, path bar, column header,
// the list and the status line. Rows are drawn for the visible window of the list only, so a
// folder of a million entries costs no more than a small one.
import { ROW_H, esc, fmtDate, fmtSize, modeStr, splitExt, baseName, ICON_DIR, ICON_FILE, $ } from './util.js';
import { panes, view, T } from './model.js';

/** Rows drawn above and below the visible ones, so a short scroll shows no gap. */
const OVERSCAN = 4;
/** Height assumed for a list that has not been laid out yet. */
const FALLBACK_HEIGHT = 800;

/** The first and the last-plus-one row to draw for a list scrolled to `top`, `height` high. */
export function rowRange(top, height, count) {
  const h = height > 0 ? height : FALLBACK_HEIGHT;
  const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + h) / ROW_H) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/** The markup of one row; every text from the listing goes through esc. */
export function rowHtml(entry, index) {
  const [base, ext] = splitExt(entry);
  const cls = ['row'];
  if (entry.isDir) cls.push('dir');
  if (entry.isLink) cls.push('link');
  if (entry.name.startsWith('.')) cls.push('hidden');
  const size = entry.isDir ? '&lt;DIR&gt;' : esc(fmtSize(entry.size));
  return (
    `<div class="${cls.join(' ')}" style="top:${index * ROW_H}px" data-i="${index}">` +
    `<span class="name">${entry.isDir ? ICON_DIR : ICON_FILE}<span class="text" data-full="${esc(entry.name)}">${esc(base)}</span></span>` +
    `<span class="ext">${esc(ext)}</span>` +
    `<span class="num">${size}</span>` +
    `<span class="date">${esc(fmtDate(entry.mtime))}</span>` +
    `<span class="attr">${esc(modeStr(entry))}</span>` +
    `</div>`
  );
}

/** The folder's last name for a tab label; "/" for the root. */
export function tabLabel(path) {
  return baseName(path) || path;
}

const PANE_HTML =
  '<div class="tabs"></div>' +
  '<div class="pathbar"><button class="places" title="Places (Ctrl+D)">☰</button>' +
  '<input class="path" type="text" spellcheck="false" autocomplete="off"><span class="free"></span></div>' +
  '<div class="cols"><span data-sort="name">Name</span><span data-sort="ext">Ext</span>' +
  '<span class="num" data-sort="size">Size</span><span data-sort="date">Modified</span><span>Attributes</span></div>' +
  '<div class="list" tabindex="-1"><div class="spacer"></div><div class="rows"></div></div>' +
  '<div class="status"></div>';

/** Fills a panel container with its parts and keeps references to them on the pane. */
export function buildPane(pane) {
  const el = $(`#pane-${pane.id}`);
  el.innerHTML = PANE_HTML;
  pane.el = {
    root: el,
    tabs: $('.tabs', el),
    path: $('.path', el),
    free: $('.free', el),
    cols: $('.cols', el),
    list: $('.list', el),
    spacer: $('.spacer', el),
    rows: $('.rows', el),
    status: $('.status', el),
  };
  pane.el.list.addEventListener('scroll', () => renderRows(pane));
}

export function markActive() {
  for (const pane of Object.values(panes)) {
    pane.el?.root.classList.toggle('active', pane.id === view.active);
  }
}

export function renderTabs(pane) {
  pane.el.tabs.innerHTML = pane.tabs
    .map(
      (t, i) =>
        `<div class="tab${i === pane.cur ? ' current' : ''}${t.pinned ? ' pinned' : ''}" title="${esc(t.path)}">${esc(tabLabel(t.path))}</div>`,
    )
    .join('');
}

export function renderRows(pane) {
  const tab = T(pane);
  const list = pane.el.list;
  pane.el.spacer.style.height = `${tab.entries.length * ROW_H}px`;
  const [first, end] = rowRange(list.scrollTop, list.clientHeight, tab.entries.length);
  let html = '';
  for (let i = first; i < end; i++) html += rowHtml(tab.entries[i], i);
  pane.el.rows.innerHTML = html;
}

export function renderStatus(pane) {
  const tab = T(pane);
  const dirs = tab.entries.filter((e) => e.isDir).length;
  const files = tab.entries.length - dirs;
  const bytes = tab.entries.reduce((sum, e) => sum + (e.isDir ? 0 : e.size), 0);
  pane.el.status.textContent = `0 B / ${fmtSize(bytes)} in 0 / ${files} files, 0 / ${dirs} folders selected`;
}

/** Draws everything of a panel from its current tab. */
export function renderPane(pane) {
  const tab = T(pane);
  renderTabs(pane);
  pane.el.path.value = tab.path;
  pane.el.free.textContent = tab.archive ? 'archive · read-only' : tab.free == null ? '' : `${fmtSize(tab.free)} free`;
  for (const label of pane.el.cols.querySelectorAll('[data-sort]')) {
    label.classList.toggle('sorted', label.dataset.sort === tab.sort.key);
  }
  renderRows(pane);
  renderStatus(pane);
}
