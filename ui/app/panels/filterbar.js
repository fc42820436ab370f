// Drawing the filter bar under a panel's path bar, and its text rules: by file types (folders
// always stay, chips for the extensions found) or by part of the name (folders are filtered
// too). The view itself is built by applySort; editing the filter lives in filter.js.
import { esc, collator, extOf } from '../base/util.js';
import { T } from './model.js';
import { filterTokens, tokenExt } from '../base/mask.js';

/** Chips shown at most. */
export const MAX_CHIPS = 16;

export const FILTER_PLACEHOLDER = Object.freeze({
  name: 'Part of the name; * and ? are wildcards, e.g. mix*final',
  types: 'File types, e.g. iso deb',
});

// The chips of each listing, counted once: the bar is drawn again on every keystroke, and a
// listing of 100,000 files would be counted again each time.
const chipsOfListing = new WeakMap();

/** The extensions of a listing's files, most common first (ties in locale order), at most 16. */
export function chipsFor(raw) {
  const known = chipsOfListing.get(raw);
  if (known) return known;
  const chips = countChips(raw);
  chipsOfListing.set(raw, chips);
  return chips;
}

function countChips(raw) {
  const counts = new Map();
  for (const e of raw) {
    if (e.isDir) continue;
    const ext = extOf(e).toLowerCase();
    if (!ext) continue;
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
  const on = new Set(byName ? [] : filterTokens(tab.filter).map(tokenExt));
  const chips = byName
    ? ''
    : chipsFor(tab.raw)
      .map(
        ({ ext, count }) =>
          `<button class="chip${on.has(ext) ? ' on' : ''}" data-ext="${esc(ext)}" tabindex="-1">` +
          `${esc(ext)} <span>${count}</span></button>`,
      )
      .join('');
  // Made again only when they change: the bar is drawn on every keystroke.
  if (el.chips.innerHTML !== chips) el.chips.innerHTML = chips;
}

