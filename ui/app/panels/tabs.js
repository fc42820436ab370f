// A panel's tabs: switching, adding, closing and reopening them, pinning, the jump-back point
// and the tab menu.
import { tildePath } from '../base/util.js';
import { panes, view, newTab, T, P, closedTabs, CLOSED_MAX } from './model.js';
import { render } from './frame.js';
import { renderTabs } from './tabstrip.js';
import { loadDir, refresh } from './load.js';
import { setActive } from './active.js';
import { saveState } from './store.js';
import { toast } from '../kit/toast.js';
import { showMenu } from '../kit/menu.js';

export const PINNED_MESSAGE = 'This tab is pinned. Unpin it first (right-click the tab).';
export const NO_CLOSED_TABS = 'No closed tabs to reopen';

/** Makes tab `index` current, draws it from its last listing and lists its folder again. */
export function switchTab(pane, index) {
  if (!Number.isInteger(index) || index < 0 || index >= pane.tabs.length) return undefined;
  pane.cur = index;
  pane.rendered = '';
  render(pane);
  return refresh(pane);
}

/** A copy of the current tab (folder, sort, jump-back folder) right after it, switched to. */
export function addTab(pane = P()) {
  const t = T(pane);
  pane.tabs.splice(pane.cur + 1, 0, newTab(t.path, t.sort, { jump: t.jump }));
  return switchTab(pane, pane.cur + 1);
}

/** Closes tab `index`; the only tab and a pinned tab stay. */
export function closeTab(pane = P(), index = pane.cur) {
  if (pane.tabs.length <= 1) return undefined;
  const tab = pane.tabs[index];
  if (!tab) return undefined;
  if (tab.pinned) {
    toast(PINNED_MESSAGE);
    return undefined;
  }
  closedTabs.push({ pane: pane.id, index, path: tab.path, sort: { ...tab.sort }, jump: tab.jump });
  if (closedTabs.length > CLOSED_MAX) closedTabs.shift();
  pane.tabs.splice(index, 1);
  let cur = index <= pane.cur ? Math.max(pane.cur - 1, 0) : pane.cur;
  cur = Math.min(cur, pane.tabs.length - 1);
  const done = switchTab(pane, cur);
  saveState();
  return done;
}

/** Brings back the newest closed tab at its former place, in its panel, made active. */
export function reopenTab() {
  const c = closedTabs.pop();
  if (!c) {
    toast(NO_CLOSED_TABS);
    return undefined;
  }
  setActive(c.pane);
  const pane = panes[c.pane];
  const index = Math.min(c.index, pane.tabs.length);
  pane.tabs.splice(index, 0, newTab(c.path, c.sort, { jump: c.jump }));
  const done = switchTab(pane, index);
  saveState();
  return done;
}

/** Closes every tab but the current one and the pinned ones, from the last to the first. */
export function closeOtherTabs(pane = P()) {
  for (let i = pane.tabs.length - 1; i >= 0; i--) {
    if (i !== pane.cur && !pane.tabs[i].pinned) closeTab(pane, i);
  }
}

export function togglePin(pane = P()) {
  const tab = T(pane);
  tab.pinned = !tab.pinned;
  renderTabs(pane);
  saveState();
}

/** The next tab, after the last the first; the previous, before the first the last. */
export const nextTab = (pane = P()) => switchTab(pane, (pane.cur + 1) % pane.tabs.length);
export const prevTab = (pane = P()) => switchTab(pane, (pane.cur - 1 + pane.tabs.length) % pane.tabs.length);

/** Loads the active tab's jump-back folder when it has one other than its folder. */
export function jumpBack() {
  const pane = P();
  const tab = T(pane);
  if (!tab.jump || tab.jump === tab.path) return undefined;
  return loadDir(pane, tab.jump);
}

export function setJumpPoint() {
  const tab = T();
  tab.jump = tab.path;
  saveState();
  toast(`Jump-back point set: Ctrl+J returns to ${tildePath(tab.path, view.homeDir)}`);
}

/** The items of a tab's menu. */
export function tabMenuItems(pane) {
  return [
    { label: 'New tab', kbd: 'Ctrl+T', action: () => addTab(pane) },
    { label: T(pane).pinned ? 'Unpin tab' : 'Pin tab', action: () => togglePin(pane) },
    { label: 'Set jump-back point here', kbd: 'Ctrl+Shift+J', action: () => setJumpPoint() },
    '-',
    { label: 'Close tab', kbd: 'Ctrl+W', action: () => closeTab(pane) },
    { label: 'Close other tabs', action: () => closeOtherTabs(pane) },
    { label: 'Reopen closed tab', kbd: 'Ctrl+Shift+T', action: () => reopenTab() },
  ];
}

export function showTabMenu(pane, x, y) {
  showMenu(tabMenuItems(pane), x, y);
}

/** A new tab after the current one, copied from it, then `path` loaded into it. */
export async function openInNewTab(pane, path) {
  addTab(pane);
  return loadDir(pane, path);
}
