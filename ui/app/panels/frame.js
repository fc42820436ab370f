// Drawing a whole panel from its current tab: the tab strip, the path bar, the column titles,
// the filter bar, the rows and the status line.
import { view, T } from './model.js';
import { renderRows, renderStatus, freeText } from './rows.js';
import { renderTabs } from './tabstrip.js';
import { renderFilterBar } from './filterbar.js';

/** Draws the whole panel from its current tab. */
export function render(pane) {
  const el = pane.el;
  if (!el) return;
  const tab = T(pane);
  renderTabs(pane);
  // What did not change is left alone, so that a filter's keystroke or a sort does not lay
  // out and paint the panel's chrome again.
  if (document.activeElement !== el.path && el.path.value !== tab.path) el.path.value = tab.path;
  const free = freeText(tab);
  if (el.free.textContent !== free) el.free.textContent = free;
  for (const title of el.cols.querySelectorAll('[data-sort]')) {
    const on = title.dataset.sort === tab.sort.key;
    const text = title.textContent.replace(/ [▲▼]$/, '');
    const shown = on ? `${text} ${tab.sort.desc ? '▼' : '▲'}` : text;
    title.classList.toggle('sorted', on);
    if (title.textContent !== shown) title.textContent = shown;
  }
  el.root.classList.toggle('active', pane.id === view.active);
  el.list.hidden = pane.quickView;
  el.cols.hidden = pane.quickView;
  el.qview.hidden = !pane.quickView;
  renderFilterBar(pane);
  renderRows(pane);
  renderStatus(pane);
}
