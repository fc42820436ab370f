// The searchable list dialog: a search field over a list of items that narrows as words are
// typed, a highlighted row that the arrow and page keys move, Enter or a click to pick a row,
// and optionally Delete to remove one. The command palette and the popular folders use it.
import { esc } from '../base/util.js';
import { modal } from './dialog.js';

/** Rows a PageDown or PageUp moves the highlight by. */
export const PAGE_STEP = 10;

/** The typed text as lower-case words, empty ones dropped. */
export function queryWords(query) {
  return String(query ?? '').toLowerCase().split(/\s+/).filter((w) => w !== '');
}

/** The items (in their order) whose `text` holds every word of `query`. */
export function filterItems(items, query) {
  const words = queryWords(query);
  if (words.length === 0) return [...items];
  return items.filter((item) => {
    const text = String(item.text ?? '');
    return words.every((w) => text.includes(w));
  });
}

/** The index of the first item a highlight may rest on: not an "info" row; 0 when all are. */
export function firstSelectable(shown, rowClass) {
  const i = shown.findIndex((item) => !String(rowClass?.(item) ?? '').includes('info'));
  return i < 0 ? 0 : i;
}

/** The highlight after moving `delta` rows from `cur` among `n`, clamped, no wrapping. */
export function moveHighlight(cur, delta, n) {
  if (n <= 0) return 0;
  return Math.max(0, Math.min(n - 1, cur + delta));
}

const MOVES = { ArrowDown: 1, ArrowUp: -1, PageDown: PAGE_STEP, PageUp: -PAGE_STEP };

/**
 * Opens the list dialog. Options: title, placeholder, hint (markup under the list), items
 * (each with a lower-case `text`), row(item, previous shown item) giving a row's inner markup,
 * pick(item, ctx, event), remove(item) (optional, on Delete), rowClass(item) (optional extra
 * classes; one holding "info" is skipped by the highlight after filtering), buttons (extra
 * dialog buttons before "Close"). Returns at once; the promise settles when it closes.
 */
export function pickList({
  title, placeholder = '', hint = '', items, row, pick, remove = null, rowClass = null, buttons = [],
}) {
  const all = [...items];
  let shown = all;
  let cur = 0;
  let search = null;
  let list = null;
  let ctxRef = null;

  const classOf = (item) => String(rowClass?.(item) ?? '').trim();

  const draw = () => {
    if (!list) return;
    if (shown.length === 0) {
      list.innerHTML = '<div class="hint">Nothing matches</div>';
      return;
    }
    let html = '';
    shown.forEach((item, i) => {
      const cls = ['prow'];
      if (i === cur) cls.push('cur');
      const extra = classOf(item);
      if (extra) cls.push(extra);
      html += `<div class="${esc(cls.join(' '))}" data-i="${i}">${row(item, i > 0 ? shown[i - 1] : undefined)}</div>`;
    });
    list.innerHTML = html;
    list.querySelector('.prow.cur')?.scrollIntoView?.({ block: 'nearest' });
  };

  const refilter = () => {
    shown = filterItems(all, search.value);
    cur = firstSelectable(shown, classOf);
    draw();
  };

  const caretAtEnd = () => {
    const active = document.activeElement;
    if (!active || active === document.body) return true;
    return active === search && search.selectionStart === search.value.length
      && search.selectionEnd === search.value.length;
  };

  const onKey = (e, ctx) => {
    if (Object.hasOwn(MOVES, e.key)) {
      if (shown.length) {
        cur = moveHighlight(cur, MOVES[e.key], shown.length);
        draw();
      }
      return true;
    }
    if (e.key === 'Enter') {
      if (e.target?.tagName?.toLowerCase() === 'button') return false;
      const item = shown[cur];
      if (item) pick(item, ctx, e);
      return true;
    }
    if (e.key === 'Delete' && remove && shown[cur] && caretAtEnd()) {
      const item = shown[cur];
      remove(item);
      all.splice(all.indexOf(item), 1);
      shown = shown.filter((x) => x !== item);
      cur = Math.min(cur, Math.max(0, shown.length - 1));
      draw();
      return true;
    }
    return false;
  };

  return modal({
    title,
    wide: true,
    body:
      `<input type="text" class="palette-search" spellcheck="false" autocomplete="off" placeholder="${esc(placeholder)}">` +
      '<div class="palette-list" role="listbox"></div>' +
      `<div class="hint">${hint}</div>`,
    buttons: [...buttons, { label: 'Close', value: null }],
    onKey,
    onOpen(el, ctx) {
      ctxRef = ctx;
      search = el.querySelector('.palette-search');
      list = el.querySelector('.palette-list');
      search.addEventListener('input', refilter);
      // A press on a row leaves the keys in the search field.
      list.addEventListener('mousedown', (e) => e.preventDefault());
      list.addEventListener('click', (e) => {
        const rowEl = e.target.closest?.('.prow');
        if (!rowEl || !list.contains(rowEl)) return;
        const item = shown[Number(rowEl.dataset.i)];
        if (item) pick(item, ctxRef, e);
      });
      draw();
      search.focus();
    },
  });
}
