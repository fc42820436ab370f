// Drawing a panel's rows, its status line and the window chrome, and the cursor and selection
// that the rows show. Only the rows in sight (plus a few) exist as elements; they sit absolutely
// over a spacer as tall as all rows. Row elements are kept and reused: a cursor move or a
// selection change only rewrites class lists, and a scroll fills only the rows that came
// into sight, taking the elements of those that left it.
import { ROW_H, fmtDate, fmtSize, modeStr, splitExt, ICON_DIR, ICON_FILE, ICON_UP, $ } from '../base/util.js';
import { T, P, UP_ENTRY } from './model.js';
import { countsOf } from './tabview.js';
import { unsafeText } from './archive.js';
import { settings } from '../base/settings.js';
import { appWindow } from '../base/bridge.js';
import { cursorMoved, fileColorOf, statusDrawn } from './events.js';

/** Rows drawn above and below the visible ones, so a short scroll shows no gap. */
export const OVERSCAN = 4;
/** Height assumed for a list that has no height (not laid out, or hidden). */
const FALLBACK_HEIGHT = 800;

/** [first, end): the rows to draw for a list scrolled to `top`, `height` high, of `count` rows. */
export function rowRange(top, height, count) {
  const h = height > 0 ? height : FALLBACK_HEIGHT;
  const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + h) / ROW_H) + OVERSCAN);
  return [first, Math.max(first, end)];
}

const fileColor = (entry) => (entry === UP_ENTRY || entry.isDir ? null : fileColorOf(entry));

/** The class list of row `i` of the tab's view. */
export function rowClass(pane, tab, i) {
  const e = tab.entries[i];
  const cls = ['row'];
  if (e.isDir) cls.push('dir');
  if (e.isLink) cls.push('link');
  if (fileColor(e)) cls.push('colored');
  if (e !== UP_ENTRY && e.name.startsWith('.')) cls.push('hidden');
  if (i === tab.cursor) cls.push('cursor');
  if (e !== UP_ENTRY && tab.selected.has(e.name)) cls.push('selected');
  return cls.join(' ');
}

const grouped = (n) => Number(n).toLocaleString();

/** The texts of one row's cells: name, extension, size (with its tooltip), date, attributes. */
export function rowTexts(entry, tab) {
  if (entry === UP_ENTRY) return { name: '..', ext: '', size: '', sizeTitle: '', date: '', attr: '' };
  let size;
  let sizeTitle = '';
  if (entry.isDir) {
    const known = tab.dirSizes.get(entry.name);
    size = known === undefined ? '<DIR>' : fmtSize(known);
  } else {
    size = fmtSize(entry.size);
    sizeTitle = `${grouped(entry.size)} bytes`;
  }
  const [base, ext] = splitExt(entry);
  return {
    name: settings.extInName ? entry.name : base,
    ext,
    size,
    sizeTitle,
    date: fmtDate(entry.mtime),
    attr: modeStr(entry),
  };
}

// A row's parts are made once per element and then only given new texts: names are set as
// plain text, never parsed, and a scroll costs no markup parsing at all.
const ROW_SKELETON =
  '<span class="name"><span class="text"></span></span><span class="ext"></span>' +
  '<span class="num"></span><span class="date"></span><span class="attr"></span>';
const ICONS = { up: ICON_UP, dir: ICON_DIR, file: ICON_FILE };
const iconTemplates = {};

function iconNode(kind) {
  if (!iconTemplates[kind]) {
    const holder = document.createElement('span');
    holder.innerHTML = ICONS[kind];
    iconTemplates[kind] = holder.firstChild;
  }
  return iconTemplates[kind].cloneNode(true);
}

function newRow() {
  const row = document.createElement('div');
  row.innerHTML = ROW_SKELETON;
  const [name, ext, num, date, attr] = row.children;
  row.cells = { name, text: name.firstChild, ext, num, date, attr, icon: null, kind: '' };
  return row;
}

function fillRow(row, tab, i) {
  const entry = tab.entries[i];
  const c = row.cells;
  row.dataset.i = String(i);
  row.style.top = `${i * ROW_H}px`;
  row.draggable = entry !== UP_ENTRY;
  const color = fileColor(entry);
  if (color) row.style.setProperty('--fc', color);
  else row.style.removeProperty('--fc');
  const kind = entry === UP_ENTRY ? 'up' : entry.isDir ? 'dir' : 'file';
  if (c.kind !== kind) {
    const icon = iconNode(kind);
    if (c.icon) c.icon.replaceWith(icon);
    else c.name.prepend(icon);
    c.icon = icon;
    c.kind = kind;
  }
  const t = rowTexts(entry, tab);
  c.text.textContent = t.name;
  c.ext.textContent = t.ext;
  c.num.textContent = t.size;
  if (t.sizeTitle) c.num.title = t.sizeTitle;
  else c.num.removeAttribute('title');
  c.date.textContent = t.date;
  c.attr.textContent = t.attr;
}

/** Draws or updates the visible rows of a panel. */
export function renderRows(pane) {
  const el = pane.el;
  if (!el) return;
  const tab = T(pane);
  const n = tab.entries.length;
  // An open quick search's box covers the bottom rows: room under the last lets them scroll clear of it.
  el.spacer.style.height = `${n * ROW_H + (pane.qsRoom ?? 0)}px`;
  const [first, end] = rowRange(el.list.scrollTop, el.list.clientHeight, n);
  // What the drawn texts depend on besides the row range: the tab, its view, and whether
  // names are shown whole.
  const content = `${pane.cur}:${tab.version}:${settings.extInName ? 1 : 0}`;
  const key = `${content}:${first}:${end}`;
  if (key !== pane.rendered) {
    // Rows still in range keep their element and content unless the view changed; the
    // elements of rows that left the range are refilled for the rows that entered it.
    const stale = pane.rendered === '' || pane.drawn !== content;
    const kept = new Map();
    const spare = [];
    for (const [i, row] of pane.rowEls ?? []) {
      if (!stale && i >= first && i < end) kept.set(i, row);
      else spare.push(row);
    }
    for (let i = first; i < end; i++) {
      if (kept.has(i)) continue;
      let row = spare.pop();
      if (!row) {
        row = newRow();
        el.rows.append(row);
      }
      fillRow(row, tab, i);
      kept.set(i, row);
    }
    for (const row of spare) row.remove();
    pane.rowEls = kept;
    pane.rendered = key;
    pane.drawn = content;
  }
  for (const [i, row] of pane.rowEls) {
    const cls = rowClass(pane, tab, i);
    if (row.className !== cls) row.className = cls;
  }
}

/** Counts of a tab's view and its selection, and the status text made of them. */
export function statusText(tab) {
  let files = 0, dirs = 0, bytes = 0, sFiles = 0, sDirs = 0, sBytes = 0;
  // Without a selection no name needs looking up: on a big folder that is most of the time,
  // and the view's counts were made with it, so that only the sizes found for its folders
  // (the first rows after "..") are added.
  const anySelected = tab.selected.size > 0;
  const counts = anySelected ? undefined : countsOf(tab.entries);
  if (counts) {
    ({ files, dirs } = counts);
    bytes = counts.fileBytes;
    if (tab.dirSizes.size) {
      const from = tab.entries[0] === UP_ENTRY ? 1 : 0;
      for (let k = from; k < from + dirs; k++) bytes += tab.dirSizes.get(tab.entries[k].name) ?? 0;
    }
  }
  for (const e of counts ? [] : tab.entries) {
    if (e === UP_ENTRY) continue;
    const size = e.isDir ? tab.dirSizes.get(e.name) ?? 0 : e.size;
    const sel = anySelected && tab.selected.has(e.name);
    if (e.isDir) {
      dirs++;
      if (sel) sDirs++;
    } else {
      files++;
      if (sel) sFiles++;
    }
    bytes += size;
    if (sel) sBytes += size;
  }
  const g = grouped;
  let text =
    `${fmtSize(sBytes)} / ${fmtSize(bytes)} in ${g(sFiles)} / ${g(files)} files, ` +
    `${g(sDirs)} / ${g(dirs)} folders selected`;
  if (tab.filter) {
    const hidden = tab.raw.length - files - dirs;
    if (hidden > 0) {
      text += ` · ${g(hidden)} hidden by the filter`;
      let selListed = 0;
      if (tab.selected.size) for (const e of tab.raw) if (tab.selected.has(e.name)) selListed++;
      const selHidden = selListed - sFiles - sDirs;
      if (selHidden > 0) text += ` (${g(selHidden)} selected, left out of operations)`;
    }
  }
  return text;
}

export function renderStatus(pane) {
  if (!pane.el) return;
  pane.el.status.textContent = pane.statusNote ?? statusText(T(pane));
  statusDrawn.emit(pane);
}

/** Shows `text` in the pane's status line instead of its counts until called with null. */
export function setStatusNote(pane, text) {
  pane.statusNote = text;
  renderStatus(pane);
}

/** The free-space text of a tab. */
export function freeText(tab) {
  if (tab.archive) return tab.unsafe ? `archive · read-only · ${unsafeText(tab.unsafe)}` : 'archive · read-only';
  if (tab.free == null) return '';
  return `${fmtSize(tab.free)} free`;
}

/** The scroll position that brings row `index` fully into sight, or null when it is. */
export function scrollFor(top, height, index) {
  const y = index * ROW_H;
  if (y < top) return y;
  if (y + ROW_H > top + height) return y + ROW_H - height;
  return null;
}

export function ensureVisible(pane) {
  const list = pane.el?.list;
  if (!list) return;
  const to = scrollFor(list.scrollTop, list.clientHeight, T(pane).cursor);
  if (to !== null) list.scrollTop = to;
}

/** Moves the cursor (limited to the view), brings it into sight and redraws. */
export function setCursor(pane, index) {
  const tab = T(pane);
  tab.cursor = Math.max(0, Math.min(index, tab.entries.length - 1));
  ensureVisible(pane);
  renderRows(pane);
  renderStatus(pane);
  cursorMoved.emit(pane);
}

/** Adds (on) or removes an entry's name in the selection; ".." and nothing are ignored. */
export function setSelected(tab, entry, on) {
  if (!entry || entry === UP_ENTRY) return;
  if (on) tab.selected.add(entry.name);
  else tab.selected.delete(entry.name);
}

export function toggleSelected(tab, entry) {
  if (!entry) return;
  setSelected(tab, entry, !tab.selected.has(entry.name));
}

/** Shift+click: every row from the cursor to `index`, both included, joins the selection. */
export function selectRange(tab, index) {
  const [a, b] = tab.cursor <= index ? [tab.cursor, index] : [index, tab.cursor];
  for (let i = Math.max(a, 0); i <= b && i < tab.entries.length; i++) setSelected(tab, tab.entries[i], true);
}

/**
 * The moving selection of the Shift keys, on the tab's model: the rows passed get the opposite
 * of the cursor row's state, a move to either end includes that end, then the cursor moves
 * to the target. Answers the target index.
 */
export function moveSelection(tab, target) {
  const n = tab.entries.length;
  const to = Math.max(0, Math.min(target, n - 1));
  if (n === 0) return 0;
  const cur = tab.cursor;
  const at = tab.entries[cur];
  const state = !(at && at !== UP_ENTRY && tab.selected.has(at.name));
  if (to > cur) for (let i = cur; i < to; i++) setSelected(tab, tab.entries[i], state);
  else if (to < cur) for (let i = to + 1; i <= cur; i++) setSelected(tab, tab.entries[i], state);
  if (to === cur || to === 0 || to === n - 1) setSelected(tab, tab.entries[to], state);
  return to;
}

/** The moving selection in the active panel, then the cursor and the redraw. */
export function selectMove(target) {
  const pane = P();
  setCursor(pane, moveSelection(T(pane), target));
}

/** The window title, the command-line prompt and the hidden-files button, for the active panel. */
export function updateChrome() {
  const path = T(P()).path;
  appWindow.setTitle(`Dorvane — ${path}`).catch(() => {});
  if (typeof document === 'undefined') return;
  const prompt = $('#cmd-path');
  if (prompt) {
    // An isolate keeps the folder's characters in reading order inside the right-to-left box
    // that cuts long folders at their start.
    const bdi = document.createElement('bdi');
    bdi.textContent = `${path}>`;
    prompt.replaceChildren(bdi);
  }
  $('#btn-hidden')?.classList.toggle('on', settings.showHidden === true);
}

/** Rows a page move covers in a list `height` px high: the whole rows less one, at least one. */
export function pageRows(height) {
  return Math.max(1, Math.floor(height / ROW_H) - 1);
}

/** The page size of the active panel's list. */
export function page() {
  return pageRows(P().el?.list?.clientHeight ?? 0);
}
