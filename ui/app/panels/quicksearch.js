// Quick search: typing in a panel moves the cursor to a name that begins with (or else
// contains) the text typed so far, shown in a small box at the bottom-left of the panel.
import { T } from './model.js';
import { renderRows, scrollFor, setCursor } from './rows.js';

/**
 * Keys that only modify others: their own events (Shift before a capital letter) neither type
 * into a quick search nor close it.
 */
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'Super', 'Hyper',
  'OS', 'Fn', 'FnLock', 'NumLock', 'ScrollLock', 'Symbol', 'SymbolLock']);

/** Space kept between the row found and the box above the list's bottom rows, in px. */
const BOX_GAP = 4;

/**
 * The index of the first entry, visiting every entry once from `start` in direction `dir`
 * (+1 or -1) and wrapping around, whose name begins with `text` (case ignored); when none
 * does, the first that contains it; -1 for none.
 */
export function quickSearchFind(entries, text, start, dir) {
  const n = entries.length;
  if (n === 0) return -1;
  const t = text.toLowerCase();
  for (const pass of [(name) => name.startsWith(t), (name) => name.includes(t)]) {
    for (let k = 0; k < n; k++) {
      const i = (((start + dir * k) % n) + n) % n;
      if (pass(entries[i].name.toLowerCase())) return i;
    }
  }
  return -1;
}

const single = (e) => [...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey;

/** Searches from `start` in `dir`, moves the cursor on a match and draws the box. */
function search(pane, start, dir) {
  const tab = T(pane);
  const found = quickSearchFind(tab.entries, pane.qs.text, start, dir);
  if (found >= 0) setCursor(pane, found);
  updateQuickSearch(pane, found >= 0);
  if (found >= 0) clearOfBox(pane);
}

/**
 * The box floats over the list's bottom rows, where a match just scrolled into sight lands:
 * scrolls the cursor's row up above the box. The list gets as much room under its last row
 * while the quick search is open, so that the last rows can go above it too.
 */
function clearOfBox(pane) {
  const { list, root } = pane.el ?? {};
  const box = root?.querySelector('.quicksearch');
  if (!list || !box) return;
  const covered = Math.max(0, Math.ceil(list.getBoundingClientRect().bottom - box.getBoundingClientRect().top) + BOX_GAP);
  if (covered !== (pane.qsRoom ?? 0)) {
    pane.qsRoom = covered;
    renderRows(pane);
  }
  const to = scrollFor(list.scrollTop, list.clientHeight - covered, T(pane).cursor);
  if (to !== null) {
    list.scrollTop = to;
    renderRows(pane);
  }
}

/** Draws the box: "Find:" and the text, marked "miss" when nothing matched. */
export function updateQuickSearch(pane, matched) {
  const root = pane.el?.root;
  if (!root || !pane.qs) return;
  let box = root.querySelector('.quicksearch');
  if (!box) {
    box = document.createElement('div');
    box.className = 'quicksearch';
    box.innerHTML = '<b>Find:</b> <span></span>';
    root.append(box);
  }
  box.classList.toggle('miss', !matched);
  box.querySelector('span').textContent = pane.qs.text;
}

export function closeQuickSearch(pane) {
  pane.qs = null;
  pane.el?.root.querySelector('.quicksearch')?.remove();
  if (pane.qsRoom) {
    pane.qsRoom = 0;
    renderRows(pane);
  }
}

/** Handles one key of an open quick search; true when it took the key. */
export function quickSearchKey(pane, e) {
  if (!pane.qs) pane.qs = { text: '' };
  const cursor = T(pane).cursor;
  switch (e.key) {
    case 'Escape':
      closeQuickSearch(pane);
      return true;
    case 'Backspace':
      pane.qs.text = [...pane.qs.text].slice(0, -1).join('');
      if (pane.qs.text) search(pane, cursor, 1);
      else closeQuickSearch(pane);
      return true;
    case 'ArrowDown':
      search(pane, cursor + 1, 1);
      return true;
    case 'ArrowUp':
      search(pane, cursor - 1, -1);
      return true;
    default:
      if (MODIFIER_KEYS.has(e.key)) return false;
      if (single(e)) {
        pane.qs.text += e.key;
        search(pane, cursor, 1);
        return true;
      }
      closeQuickSearch(pane);
      return false;
  }
}
