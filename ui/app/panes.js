// The two panels: building a panel's parts, its mouse handling, activation, and the tab
// operations (switch, add, close, reopen, pin, jump-back point, the tab menu).
import { esc, baseName, join, parentOf, tildePath, $ } from './util.js';
import { panes, view, newPane, newTab, T, P, UP_ENTRY, closedTabs, CLOSED_MAX, setActiveId } from './model.js';
import {
  render, renderRows, setCursor, toggleSelected, selectRange, updateChrome, focusPanels,
} from './rows.js';
import { loadDir, refresh, setSort, followChanges } from './load.js';
import { wireFilter } from './filter.js';
import { closeQuickSearch } from './quicksearch.js';
import { saveState } from './store.js';
import { toast } from './toast.js';
import { hooks } from './hooks.js';
import { showMenu } from './menu.js';
import { run } from './commands.js';
import { openInNewTab } from './fileops.js';
import { wireDragDrop } from './dnd.js';

export const PINNED_MESSAGE = 'This tab is pinned. Unpin it first (right-click the tab).';
export const NO_CLOSED_TABS = 'No closed tabs to reopen';

const PANE_HTML =
  '<div class="tabs"></div>' +
  '<div class="pathbar">' +
  '<button class="places" title="Places, favourites &amp; mounts (Ctrl+D)">☰</button>' +
  '<input class="path" type="text" spellcheck="false" autocomplete="off">' +
  '<span class="free"></span></div>' +
  '<div class="filterbar" hidden>' +
  '<button class="label" tabindex="-1" title="Switch between filtering by file type (Ctrl+F) and by name (Ctrl+I)">Types</button>' +
  '<input class="filter" type="text" spellcheck="false" autocomplete="off">' +
  '<button class="clear" title="Clear filter (Esc)">✕</button>' +
  '<div class="chips"></div></div>' +
  '<div class="cols"><span data-sort="name">Name</span><span data-sort="ext">Ext</span>' +
  '<span class="num" data-sort="size">Size</span><span data-sort="date">Modified</span>' +
  '<span>Attributes</span></div>' +
  '<div class="list"><div class="spacer"></div><div class="rows"></div></div>' +
  '<div class="qview" hidden></div>' +
  '<div class="status"></div>';

/**
 * Builds a panel into its section element and wires its events. Given an id, a new record
 * (one tab at "~") replaces panes[id]; given a record, that record is built. Answers it.
 */
export function buildPane(idOrPane) {
  const pane = typeof idOrPane === 'string' ? newPane(idOrPane) : idOrPane;
  panes[pane.id] = pane;
  Object.assign(pane, {
    quickView: pane.quickView ?? false,
    qs: pane.qs ?? null,
    watched: pane.watched ?? null,
    rendered: '',
    editingFilter: pane.editingFilter ?? false,
    rowEls: new Map(),
  });
  const root = $(`#pane-${pane.id}`);
  root.innerHTML = PANE_HTML;
  pane.el = {
    root,
    tabs: $('.tabs', root),
    path: $('.path', root),
    places: $('.places', root),
    free: $('.free', root),
    filterbar: $('.filterbar', root),
    filterLabel: $('.filterbar .label', root),
    filter: $('.filterbar .filter', root),
    filterClear: $('.filterbar .clear', root),
    chips: $('.filterbar .chips', root),
    cols: $('.cols', root),
    list: $('.list', root),
    spacer: $('.spacer', root),
    rows: $('.rows', root),
    qview: $('.qview', root),
    status: $('.status', root),
  };
  wirePane(pane);
  wireFilter(pane);
  wireDragDrop(pane);
  followChanges();
  return pane;
}

/** Marks the active panel with the class "active" and clears it on the other. */
export function markActive() {
  for (const pane of Object.values(panes)) pane.el?.root.classList.toggle('active', pane.id === view.active);
}

/** Makes panel `id` the active one. */
export function setActive(id) {
  const pane = panes[id];
  if (!pane) return;
  if (pane.quickView) hooks.toggleQuickView?.(false);
  const changed = view.active !== pane.id;
  setActiveId(pane.id);
  markActive();
  if (!changed) return;
  for (const p of Object.values(panes)) renderRows(p);
  updateChrome();
  saveState();
}

const rowIndex = (target) => {
  const row = target?.closest?.('.row');
  return row ? Number(row.dataset.i) : -1;
};

function wirePane(pane) {
  const el = pane.el;
  el.root.addEventListener('mousedown', (e) => {
    if (pane.quickView && el.qview.contains(e.target)) return;
    setActive(pane.id);
  });
  el.list.addEventListener('scroll', () => renderRows(pane));

  el.list.addEventListener('mousedown', (e) => {
    closeQuickSearch(pane);
    const focused = document.activeElement;
    if (focused && /^(INPUT|TEXTAREA|SELECT)$/.test(focused.tagName)) focused.blur();
    const i = rowIndex(e.target);
    const tab = T(pane);
    const entry = tab.entries[i];
    if (!entry) return;
    if (e.button === 1) {
      if (!entry.isDir) {
        setCursor(pane, i);
        return;
      }
      e.preventDefault();
      openInNewTab(pane, entry === UP_ENTRY ? parentOf(tab.path) : join(tab.path, entry.name));
      return;
    }
    if (e.button === 0 && e.ctrlKey) toggleSelected(tab, entry);
    else if (e.button === 0 && e.shiftKey) selectRange(tab, i);
    setCursor(pane, i);
  });
  el.list.addEventListener('dblclick', (e) => {
    if (rowIndex(e.target) >= 0) run('open');
  });
  el.list.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const i = rowIndex(e.target);
    if (i >= 0) setCursor(pane, i);
    hooks.showContextMenu?.({ x: e.clientX, y: e.clientY });
  });

  el.cols.addEventListener('click', (e) => {
    const key = e.target.closest?.('[data-sort]')?.dataset.sort;
    if (key) setSort(pane, key);
  });

  el.path.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const typed = el.path.value.trim() || '/';
      loadDir(pane, typed).then((ok) => {
        if (ok) focusPanels();
      });
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      focusPanels();
    }
  });
  el.path.addEventListener('blur', () => {
    el.path.value = T(pane).path;
  });
  el.places.addEventListener('click', () => {
    const box = el.places.getBoundingClientRect();
    hooks.showPlaces?.(pane, { x: box.left, y: box.bottom + 2 });
  });

  el.tabs.addEventListener('mousedown', (e) => {
    const tabEl = e.target.closest?.('.tab');
    if (!tabEl) return;
    const index = Number(tabEl.dataset.t);
    if (e.button === 1) {
      e.preventDefault();
      closeTab(pane, index);
    } else if (e.button === 0) {
      // Switching redraws the strip, so the second press of a double-click lands on a new
      // element and no dblclick is reported: the press's own count tells.
      if (e.detail === 2) addTab(pane);
      else if (index !== pane.cur) switchTab(pane, index);
    }
  });
  el.tabs.addEventListener('dblclick', (e) => {
    if (!e.target.closest?.('.tab')) addTab(pane);
  });
  el.tabs.addEventListener('contextmenu', (e) => {
    const tabEl = e.target.closest?.('.tab');
    if (!tabEl) return;
    e.preventDefault();
    setActive(pane.id);
    switchTab(pane, Number(tabEl.dataset.t));
    showTabMenu(pane, e.clientX, e.clientY);
  });
}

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

export function renderTabs(pane) {
  if (pane.el) pane.el.tabs.innerHTML = tabsHtml(pane);
}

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
