// Quick search: typing in a panel moves the cursor to a name that begins with (or else
// contains) the text typed so far, shown in a small box at the bottom-left of the panel.
import { T } from './model.js';
import { setCursor } from './rows.js';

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
      if (single(e)) {
        pane.qs.text += e.key;
        search(pane, cursor, 1);
        return true;
      }
      closeQuickSearch(pane);
      return false;
  }
}
