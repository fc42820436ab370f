// Editing a panel's filter: opening and closing the bar, its field's keys and its buttons.
// The bar is drawn by filterbar.js; the view follows through resort.
import { keyOf } from '../base/keynames.js';
import { T, P } from './model.js';
import { resort } from './load.js';
import { renderFilterBar, toggleChip } from './filterbar.js';
import { focusPanels } from '../kit/focus.js';

/** The current tab's filter becomes the trimmed text; the view follows with the cursor kept. */
export function setFilter(pane, text) {
  T(pane).filter = String(text ?? '').trim();
  resort(pane);
}

/** Opens the bar for editing in `mode`; another mode than the tab's clears its filter. */
export function openFilter(pane = P(), mode = 'types') {
  const tab = T(pane);
  if (tab.filterMode !== mode) {
    tab.filterMode = mode;
    if (pane.el) pane.el.filter.value = '';
    if (tab.filter) setFilter(pane, '');
  }
  pane.editingFilter = true;
  renderFilterBar(pane);
  pane.el?.filter.focus();
  pane.el?.filter.select();
}

/** Ends editing; with `clear` the filter goes too. The keys go back to the panels. */
export function closeFilter(pane, clear) {
  pane.editingFilter = false;
  if (clear) setFilter(pane, '');
  else renderFilterBar(pane);
  focusPanels();
}

export function wireFilter(pane) {
  const el = pane.el;
  el.filter.addEventListener('input', () => setFilter(pane, el.filter.value));
  el.filter.addEventListener('keydown', (e) => {
    const key = keyOf(e);
    if (key === 'Escape') closeFilter(pane, true);
    else if (key === 'Enter' || key === 'ArrowDown' || key === 'Tab') closeFilter(pane, false);
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
  el.filter.addEventListener('blur', () => {
    if (!pane.editingFilter) return;
    pane.editingFilter = false;
    renderFilterBar(pane);
  });
  // The bar's buttons keep the focus in the field when pressed, so editing goes on.
  for (const button of [el.filterLabel, el.filterClear, el.chips]) {
    button.addEventListener('mousedown', (e) => e.preventDefault());
  }
  el.filterLabel.addEventListener('click', () => openFilter(pane, T(pane).filterMode === 'name' ? 'types' : 'name'));
  el.filterClear.addEventListener('click', () => closeFilter(pane, true));
  el.chips.addEventListener('click', (e) => {
    const chip = e.target.closest?.('.chip');
    if (!chip) return;
    const text = toggleChip(T(pane).filter, chip.dataset.ext);
    el.filter.value = text;
    setFilter(pane, text);
  });
}
