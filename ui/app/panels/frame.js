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
  if (document.activeElement !== el.path) el.path.value = tab.path;
  el.free.textContent = freeText(tab);
  for (const title of el.cols.querySelectorAll('[data-sort]')) {
    const on = title.dataset.sort === tab.sort.key;
    const text = title.textContent.replace(/ [▲▼]$/, '');
    title.classList.toggle('sorted', on);
    title.textContent = on ? `${text} ${tab.sort.desc ? '▼' : '▲'}` : text;
  }
  el.root.classList.toggle('active', pane.id === view.active);
  el.list.hidden = pane.quickView;
  el.cols.hidden = pane.quickView;
  el.qview.hidden = !pane.quickView;
  renderFilterBar(pane);
  renderRows(pane);
  renderStatus(pane);
}
