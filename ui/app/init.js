// Page start-up: from the stored state to two listed panels.
import { loadStore, mergeSettings, replaceSettings, restoreTabs, activeFrom, settings } from './settings.js';
import { panes, view, newTab } from './model.js';
import { applyTheme } from './themes.js';
import {
  applyCursorPhase, applyExtInName, applySplit, applyZoom, initSplitter, zoomKey, zoomWheel,
} from './display.js';
import { invoke, queryHomeDir } from './bridge.js';
import { buildPane, markActive, renderPane, renderRows } from './panes.js';
import { updateChrome } from './load.js';
import { applyStartupLocation, firstLoad } from './startup.js';
import { run } from './commands.js';
import { hooks } from './hooks.js';
import { pageStorage } from './store.js';

/** The home folder as the shell reports it, without a trailing "/" (but "/" stays "/"). */
export function trimHome(path) {
  const s = String(path ?? '');
  return s.length > 1 ? s.replace(/\/+$/, '') || '/' : s;
}

/** Document-wide handlers that must exist before start-up runs. */
export function registerGlobalHandlers() {
  document.addEventListener('keydown', (e) => {
    if (zoomKey(e)) return;
  });
  window.addEventListener('wheel', zoomWheel, { passive: false });
}

export async function init() {
  const stored = loadStore(pageStorage() ?? { getItem: () => null });
  replaceSettings(settings, mergeSettings(stored));

  applyTheme(settings.theme);
  applyExtInName(settings.extInName);
  applyCursorPhase(settings.cursorPhase, settings.phaseSpeed, settings.cursorWidth);
  applyZoom(settings.zoom, true);
  applySplit(settings.split);

  try {
    view.homeDir = trimHome(await queryHomeDir());
  } catch {
    view.homeDir = '';
  }

  initSplitter();

  for (const id of ['left', 'right']) {
    const pane = panes[id];
    const { tabs, cur } = restoreTabs(stored.panes?.[id]);
    pane.tabs = tabs.map((t) => newTab(t.path, t.sort, t));
    pane.cur = cur;
    buildPane(pane);
    renderPane(pane);
  }
  view.active = activeFrom(stored);
  markActive();

  for (const el of document.querySelectorAll('[data-cmd]')) {
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', () => run(el.dataset.cmd));
  }

  hooks.redrawRows = () => {
    for (const pane of Object.values(panes)) if (pane.el) renderRows(pane);
  };
  window.addEventListener('resize', () => {
    hooks.redrawRows();
    hooks.redrawAudio();
  });
  window.matchMedia?.('(prefers-color-scheme: light)').addEventListener('change', () => hooks.redrawAudio());

  let location = null;
  try {
    location = await invoke('startup_path');
  } catch {
    location = null;
  }
  applyStartupLocation(panes[view.active], location);

  await Promise.all([firstLoad(panes.left), firstLoad(panes.right)]);
  updateChrome(panes[view.active]);
}
