// The searchable list dialog: a search field over a list of items, narrowed word by word as
// the user types; Enter or a click picks the highlighted item, Delete may take it out of the
// list. The command palette and the popular folders are built on it. The filtering and the
// highlight's moves are pure functions; pickList() draws them in a wide dialog.
import { esc } from '../base/util.js';
import { modal } from './dialog.js';

/** The text shown in place of the rows when no item matches. */
export const NOTHING_MATCHES = 'Nothing matches';

/** The words of a search text: lower case, split at white space, empty ones dropped. */
export function searchWords(query) {
  return String(query ?? '').toLowerCase().split(/\s+/).filter(Boolean);
}

/** The items, in their order, whose `text` holds every word of the query. */
export function filterItems(items, query) {
  const words = searchWords(query);
  return items.filter((item) => words.every((w) => String(item.text ?? '').includes(w)));
}

/** Index of the first item that the highlight may rest on (its classes hold no "info"); 0 when none. */
export function firstSelectable(shown, rowClass = () => '') {
  const i = shown.findIndex((item) => !String(rowClass(item) ?? '').includes('info'));
  return i < 0 ? 0 : i;
}

/** The highlight after a move by `delta` rows among `n`, clamped to the first and last row. */
export function moveHighlight(cur, n, delta) {
  if (n <= 0) return cur;
  return Math.min(n - 1, Math.max(0, cur + delta));
}

const MOVES = Object.freeze({ ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 });

/** True when Delete should take the highlighted item out: the caret at the end of the search text, or no field focused. */
export function deleteRemoves(field, active) {
  if (!active || active === field.ownerDocument?.body || active.tagName?.toLowerCase() === 'button') return true;
  if (active !== field) return false;
  const end = field.value.length;
  return field.selectionStart === end && field.selectionEnd === end;
}

/**
 * Opens the list dialog and returns at once. Options: title, placeholder, hint (markup, built
 * with esc by the caller), items (each with a lower-case `text`), row(item, previous) giving a
 * row's inner markup, pick(item, ctx, event), remove(item) (optional: Delete takes the item
 * out), rowClass(item) (optional extra classes; "info" rows are skipped by the highlight when
 * filtering), buttons (optional extra dialog buttons, before "Close").
 */
export function pickList({
  title = '',
  placeholder = '',
  hint = '',
  items = [],
  row,
  pick,
  remove = null,
  rowClass = () => '',
  buttons = [],
} = {}) {
  let all = [...items];
  let shown = all;
  let cur = 0;
  let field = null;
  let list = null;
  let context = null;

  const draw = () => {
    if (!list) return;
    if (shown.length === 0) {
      list.innerHTML = `<div class="hint">${esc(NOTHING_MATCHES)}</div>`;
      return;
    }
    list.innerHTML = shown
      .map((item, i) => {
        const extra = String(rowClass(item) ?? '').trim();
        const cls = `prow${i === cur ? ' cur' : ''}${extra ? ` ${extra}` : ''}`;
        return `<div class="${esc(cls)}" data-i="${i}">${row(item, i > 0 ? shown[i - 1] : undefined)}</div>`;
      })
      .join('');
    list.querySelector('.prow.cur')?.scrollIntoView?.({ block: 'nearest' });
  };

  const refilter = () => {
    shown = filterItems(all, field.value);
    cur = firstSelectable(shown, rowClass);
    draw();
  };

  const onKey = (e, ctx) => {
    if (e.key in MOVES) {
      if (shown.length) {
        cur = moveHighlight(cur, shown.length, MOVES[e.key]);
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
    if (e.key === 'Delete' && typeof remove === 'function' && shown[cur]) {
      if (!deleteRemoves(field, document.activeElement)) return false;
      const item = shown[cur];
      remove(item);
      all = all.filter((x) => x !== item);
      shown = shown.filter((x) => x !== item);
      cur = Math.min(cur, Math.max(0, shown.length - 1));
      draw();
      return true;
    }
    return false;
  };

  modal({
    title,
    wide: true,
    body:
      `<input class="palette-search" type="text" spellcheck="false" autocomplete="off" placeholder="${esc(placeholder)}">` +
      `<div class="palette-list"></div><div class="hint">${hint}</div>`,
    buttons: [...buttons, { label: 'Close', value: null }],
    onKey,
    onOpen(el, ctx) {
      context = ctx;
      field = el.querySelector('.palette-search');
      list = el.querySelector('.palette-list');
      field.addEventListener('input', refilter);
      list.addEventListener('click', (e) => {
        const rowEl = e.target.closest?.('.prow');
        const item = rowEl ? shown[Number(rowEl.dataset.i)] : undefined;
        if (item) pick(item, context, e);
      });
      draw();
      field.focus();
    },
  });
}
