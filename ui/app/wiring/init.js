// Page start-up: the document-wide handlers and every part's registrations, then from the
// stored state to two listed panels, then the disclaimer on first use.
import { invoke, listen, queryHomeDir } from '../base/bridge.js';
import { loadStore, mergeSettings, replaceSettings, restoreTabs, activeFrom, settings } from '../base/settings.js';
import { applyTheme } from '../base/themes.js';
import { outsidePress } from '../kit/menu.js';
import { run } from '../commands/registry.js';
import { panes, view, newTab, T, P } from '../panels/model.js';
import { buildPane } from '../panels/panes.js';
import { markActive } from '../panels/active.js';
import { addTab } from '../panels/tabs.js';
import { render } from '../panels/frame.js';
import { updateChrome } from '../panels/rows.js';
import { loadDir, deferLoad, followChanges } from '../panels/load.js';
import { pageStorage } from '../panels/store.js';
import { showDisclaimer } from '../features/legal/index.js';
import { registerFeatures, startFeatures, wireFeatures } from './features.js';
import { onKeyDown } from './keys.js';
import { applyStartupLocation } from './startup.js';

/** The home folder as the shell reports it, without a trailing "/" (but "/" stays "/"). */
export function trimHome(path) {
  const s = String(path ?? '');
  return s.length > 1 ? s.replace(/\/+$/, '') || '/' : s;
}

/**
 * Drops from other programs are refused everywhere in the page: left alone, the web view
 * would load a dropped file in place of the page. Drags that start in the page (rows dragged
 * between the panels) are left to their own handlers.
 */
export function refuseForeignDrops(doc = document) {
  let inPage = false;
  doc.addEventListener('dragstart', () => { inPage = true; }, true);
  doc.addEventListener('dragend', () => { inPage = false; }, true);
  doc.addEventListener('dragover', (e) => {
    if (inPage) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  });
  doc.addEventListener('drop', (e) => {
    if (inPage) return;
    e.preventDefault();
  });
}

/** Document-wide handlers that must exist before start-up runs. */
export function registerGlobalHandlers() {
  registerFeatures();
  document.addEventListener('keydown', onKeyDown);
  // Capture phase: the press closes a menu before anything under it handles the press.
  document.addEventListener('mousedown', outsidePress, true);
  followChanges();
  refuseForeignDrops(document);
  wireButtons();
  wireFeatures();
}

/** Every element with data-cmd (the toolbar, the function keys) runs its command on a click. */
export function wireButtons(root = document) {
  for (const el of root.querySelectorAll('[data-cmd]')) {
    // A press must not take the focus from the panels.
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', () => run(el.dataset.cmd));
  }
}

/** A second launch: a new tab in the active panel shows its location. */
export function openPath(location) {
  if (!location || typeof location.dir !== 'string') return undefined;
  const pane = P();
  addTab(pane);
  return loadDir(pane, location.dir, location.focus == null ? {} : { focus: location.focus });
}

/**
 * The first listing of a panel's tab `tab`, silent. A folder that cannot be listed gives way to
 * the home folder (the tab's folder cleared first, so that even a pinned tab moves itself);
 * only a failure there too shows an error. A second launch may have put a tab of its own in
 * front meanwhile: that tab lists itself, and this one is left to list when it is shown again
 * (home, when its folder already failed), so that neither load undoes the other.
 */
export async function firstLoad(pane, focus, tab = T(pane)) {
  if (T(pane) !== tab) return;
  const options = focus == null ? { silent: true } : { silent: true, focus };
  // Overtaken (undefined) is no failure: whatever overtook the load decides what is shown.
  if ((await loadDir(pane, tab.path, options)) !== false) return;
  if (T(pane) !== tab) {
    tab.path = '~';
    return;
  }
  tab.path = '';
  await loadDir(pane, '~');
}

/**
 * Puts the launch's location into `pane`, where start-up began with `tab` in front. When a
 * second launch's tab came in front while the location was asked for, that tab stays in front
 * and the location goes where it would have gone beside `tab`, to be listed, cursor and all,
 * when it is shown.
 */
export function placeStartupLocation(pane, tab, location) {
  if (T(pane) === tab) {
    applyStartupLocation(pane, location);
    return;
  }
  const at = pane.tabs.indexOf(tab);
  if (at < 0 || !location || typeof location.dir !== 'string' || location.dir === '') return;
  const aside = { tabs: pane.tabs, cur: at };
  applyStartupLocation(aside, location);
  if (aside.cur !== at && aside.cur <= pane.cur) pane.cur += 1;
  const target = pane.tabs[aside.cur];
  deferLoad(target, target.path, { silent: true, focus: location.focus ?? null });
}

/** Asks whether the disclaimer was accepted; shows it for acceptance when not, or on failure. */
export async function checkDisclaimer() {
  let accepted = false;
  try {
    accepted = (await invoke('disclaimer_accepted')) === true;
  } catch {
    accepted = false;
  }
  if (!accepted) await showDisclaimer(true);
}

export async function init() {
  const stored = loadStore(pageStorage() ?? { getItem: () => null });
  replaceSettings(settings, mergeSettings(stored));

  applyTheme(settings.theme);
  startFeatures();

  try {
    view.homeDir = trimHome(await queryHomeDir());
  } catch {
    view.homeDir = '';
  }

  for (const id of ['left', 'right']) {
    const pane = panes[id];
    const { tabs, cur } = restoreTabs(stored.panes?.[id]);
    pane.tabs = tabs.map((t) => newTab(t.path, t.sort, t));
    pane.cur = cur;
    buildPane(pane);
  }
  view.active = activeFrom(stored);
  markActive();
  for (const pane of Object.values(panes)) render(pane);

  // The tabs start-up lists first; a second launch may put another in front before that.
  const startTabs = new Map(Object.values(panes).map((pane) => [pane, T(pane)]));

  // Registered before the start-up location is asked for: a second launch may come at once.
  try {
    listen('open-path', (location) => {
      openPath(location);
    });
  } catch {
    // without the shell's events there is no second launch to follow
  }

  let location = null;
  try {
    location = await invoke('startup_path');
  } catch {
    location = null;
  }
  const active = panes[view.active];
  const inFront = T(active) === startTabs.get(active);
  placeStartupLocation(active, startTabs.get(active), location);
  // A pinned tab sends the location to a new tab after it, which is then the one to list.
  if (inFront) startTabs.set(active, T(active));

  await Promise.all(
    Object.values(panes).map((pane) =>
      firstLoad(pane, pane === active ? location?.focus : undefined, startTabs.get(pane))),
  );
  updateChrome();

  await checkDisclaimer();
}
