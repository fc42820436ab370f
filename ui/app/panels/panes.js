// The two panels: building a panel's parts and wiring its mouse handling. What the rows,
// the tabs, the filter and the drag and drop do lives in their own modules; a double-click
// runs the command "open", and the right click and the places button are announced for
// the features that answer them (see events.js).
import { keyOf } from '../base/keynames.js';
import { join, parentOf, $ } from '../base/util.js';
import { panes, newPane, T, UP_ENTRY } from './model.js';
import { renderRows, setCursor, toggleSelected, selectRange } from './rows.js';
import { loadDir, setSort, followChanges } from './load.js';
import { setActive } from './active.js';
import { addTab, closeTab, switchTab, showTabMenu, openInNewTab } from './tabs.js';
import { wireFilter } from './filter.js';
import { closeQuickSearch } from './quicksearch.js';
import { wireDragDrop } from './dnd.js';
import { scrollStripByWheel } from './tabstrip.js';
import { contextMenuAsked, placesAsked } from './events.js';
import { focusPanels } from '../kit/focus.js';
import { run } from '../commands/registry.js';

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
    contextMenuAsked.emit({ x: e.clientX, y: e.clientY });
  });

  el.cols.addEventListener('click', (e) => {
    const key = e.target.closest?.('[data-sort]')?.dataset.sort;
    if (key) setSort(pane, key);
  });

  el.path.addEventListener('keydown', (e) => {
    const key = keyOf(e);
    if (key === 'Enter') {
      e.preventDefault();
      const typed = el.path.value.trim() || '/';
      loadDir(pane, typed).then((ok) => {
        if (ok) focusPanels();
      });
    } else if (key === 'Escape' || key === 'Tab') {
      e.preventDefault();
      focusPanels();
    }
  });
  el.path.addEventListener('blur', () => {
    el.path.value = T(pane).path;
  });
  el.places.addEventListener('click', () => {
    const box = el.places.getBoundingClientRect();
    placesAsked.emit(pane, { x: box.left, y: box.bottom + 2 });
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
  el.tabs.addEventListener('wheel', (e) => scrollStripByWheel(el.tabs, e), { passive: false });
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

