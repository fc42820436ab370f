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
  if (pane.el.tabs.innerHTML === html) return;
  pane.el.tabs.innerHTML = html;
  currentTabInSight(pane.el.tabs);
}

/**
 * Scrolls a strip holding more tabs than fit so that the current tab is wholly in sight: with
 * many tabs it would otherwise be opened, or switched to with the keys, out of sight.
 */
function currentTabInSight(strip) {
  const tab = strip.querySelector('.tab.current');
  if (!tab) return;
  const box = strip.getBoundingClientRect();
  const r = tab.getBoundingClientRect();
  if (r.left < box.left) strip.scrollLeft -= box.left - r.left;
  else if (r.right > box.left + strip.clientWidth) strip.scrollLeft += r.right - (box.left + strip.clientWidth);
}

/** Pixels of a wheel step given in lines or pages. */
const WHEEL_LINE_PX = 40;

/** The wheel over the strip scrolls it sideways (a mouse wheel only turns up and down). */
export function scrollStripByWheel(strip, e) {
  const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!delta) return;
  const unit = e.deltaMode === 1 ? WHEEL_LINE_PX : e.deltaMode === 2 ? strip.clientWidth : 1;
  e.preventDefault();
  strip.scrollLeft += delta * unit;
}

