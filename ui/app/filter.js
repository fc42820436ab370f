// The filter bar under a panel's path bar: by file types (folders always stay, chips for the
// extensions found) or by part of the name (folders are filtered too). The view itself is
// built by applySort; this module owns the bar, its text rules and its keys.
import { esc, collator } from './util.js';
import { T, P } from './model.js';
import { filterTokens, tokenExt } from './mask.js';
import { resort } from './load.js';
import { focusPanels } from './rows.js';

/** Chips shown at most. */
export const MAX_CHIPS = 16;

export const FILTER_PLACEHOLDER = Object.freeze({
  name: 'Part of the name; * and ? are wildcards, e.g. mix*final',
  types: 'File types, e.g. iso deb',
});

/** The extensions of a listing's files, most common first (ties in locale order), at most 16. */
export function chipsFor(raw) {
  const counts = new Map();
  for (const e of raw) {
    if (e.isDir || !e.ext) continue;
    const ext = e.ext.toLowerCase();
    counts.set(ext, (counts.get(ext) ?? 0) + 1);
  }
  return [...counts]
    .sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0]))
    .slice(0, MAX_CHIPS)
    .map(([ext, count]) => ({ ext, count }));
}

/** The filter text after a click on the chip of `ext`: its tokens removed, or it appended. */
export function toggleChip(text, ext) {
  const tokens = filterTokens(text);
  const kept = tokens.filter((t) => tokenExt(t) !== ext);
  if (kept.length === tokens.length) kept.push(ext);
  return kept.join(' ');
}

/** The current tab's filter becomes the trimmed text; the view follows with the cursor kept. */
export function setFilter(pane, text) {
  T(pane).filter = String(text ?? '').trim();
  resort(pane);
}

export function renderFilterBar(pane) {
  const el = pane.el;
  if (!el) return;
  const tab = T(pane);
  const shown = tab.filter !== '' || pane.editingFilter;
  el.filterbar.hidden = !shown;
  if (!shown) return;
  if (document.activeElement !== el.filter) el.filter.value = tab.filter;
  const byName = tab.filterMode === 'name';
  el.filterLabel.textContent = byName ? 'Name' : 'Types';
  el.filter.placeholder = byName ? FILTER_PLACEHOLDER.name : FILTER_PLACEHOLDER.types;
  if (byName) {
    el.chips.innerHTML = '';
    return;
  }
  const on = new Set(filterTokens(tab.filter).map(tokenExt));
  el.chips.innerHTML = chipsFor(tab.raw)
    .map(
      ({ ext, count }) =>
        `<button class="chip${on.has(ext) ? ' on' : ''}" data-ext="${esc(ext)}" tabindex="-1">` +
        `${esc(ext)} <span>${count}</span></button>`,
    )
    .join('');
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
    if (e.key === 'Escape') closeFilter(pane, true);
    else if (e.key === 'Enter' || e.key === 'ArrowDown' || e.key === 'Tab') closeFilter(pane, false);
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
