// Drawing a panel's tab strip: one element per tab, labelled with its folder's last name.
import { esc, baseName } from '../base/util.js';

/** The label of a tab: its folder's last name, "/" for the root. */
export function tabLabel(path) {
  return baseName(path) || path;
}

/** The markup of a panel's tab strip. */
export function tabsHtml(pane) {
  return pane.tabs
    .map((t, i) => {
      const cls = `tab${i === pane.cur ? ' current' : ''}${t.pinned ? ' pinned' : ''}`;
      const tip = t.pinned ? `${t.path} (pinned)` : t.path;
      return `<div class="${cls}" data-t="${i}" title="${esc(tip)}">${esc(tabLabel(t.path))}</div>`;
    })
    .join('');
}

/** Draws the strip, unless it shows that markup already: every keystroke of a filter draws the panel. */
export function renderTabs(pane) {
  if (!pane.el) return;
  const html = tabsHtml(pane);
  if (pane.el.tabs.innerHTML !== html) pane.el.tabs.innerHTML = html;
}

