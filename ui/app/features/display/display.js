// The display settings: whole-page zoom, the extension column, the panel split and its
// splitter, and the cursor outline; and what has to be drawn again when the page's size or
// colours change. Pure arithmetic is exported beside each applier.
import { appWebview } from '../../base/bridge.js';
import { layoutChanged, themeChanged } from '../../base/events.js';
import { keyName } from '../../base/keynames.js';
import { settings } from '../../base/settings.js';
import { $ } from '../../base/util.js';
import { toast } from '../../kit/toast.js';
import { panes } from '../../panels/model.js';
import { renderRows } from '../../panels/rows.js';
import { saveState } from '../../panels/store.js';

export const ZOOM_STEPS = Object.freeze([0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5]);
export const ZOOM_MIN = 0.67;
export const ZOOM_MAX = 2.5;
/** Key name to zoom action: +1 in, -1 out, 0 back to 100 %. */
export const ZOOM_KEYS = Object.freeze({ 'C-+': 1, 'C-=': 1, 'C--': -1, 'C-0': 0 });
export const CURSOR_WIDTHS = Object.freeze([1, 1.5, 2, 3]);
/** Width of the splitter and the inner margin of #panes on either side, in CSS pixels. */
const SPLITTER_W = 6;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
// Zero, not a number, or not given means the default.
const numberOr = (v, fallback) => {
  const n = Number(v);
  return Number.isNaN(n) || n === 0 ? fallback : n;
};

export const clampZoom = (v) => clamp(numberOr(v, 1), ZOOM_MIN, ZOOM_MAX);
export const clampSplit = (v) => clamp(numberOr(v, 0.5), 0.15, 0.85);
export const clampPhaseSpeed = (v) => clamp(numberOr(v, 0.9), 0.4, 3);
export const cursorWidthOf = (v) => (CURSOR_WIDTHS.includes(Number(v)) ? Number(v) : 1);

/** The zoom step after `current` going `direction` (+1 in, -1 out); `current` at an end. */
export function nextZoom(current, direction) {
  if (direction > 0) return ZOOM_STEPS.find((s) => s > current + 0.001) ?? current;
  return [...ZOOM_STEPS].reverse().find((s) => s < current - 0.001) ?? current;
}

/** "125%": the factor as a whole percentage. */
export const zoomPercent = (factor) => `${Math.round(factor * 100)}%`;

/** Draws the rows of both panels again after their visible height changed. */
export function redrawRows() {
  for (const pane of Object.values(panes)) if (pane.el) renderRows(pane);
}

/** Sets the web view's zoom; unless quiet, says so and writes the state. */
export function applyZoom(factor, quiet = false) {
  settings.zoom = clampZoom(factor);
  appWebview.setZoom(settings.zoom).catch((e) => toast(e, true));
  requestAnimationFrame(() => {
    redrawRows();
    layoutChanged.emit();
  });
  for (const el of document.querySelectorAll('.zoom-level')) el.textContent = zoomPercent(settings.zoom);
  if (!quiet) {
    toast(`Zoom ${zoomPercent(settings.zoom)}`);
    saveState();
  }
}

export function stepZoom(direction) {
  applyZoom(nextZoom(settings.zoom, direction));
}

/** Handles a zoom key anywhere in the page; true when `e` was one. */
export function zoomKey(e) {
  const action = ZOOM_KEYS[keyName(e)];
  if (action === undefined) return false;
  e.preventDefault();
  if (action === 0) applyZoom(1);
  else stepZoom(action);
  return true;
}

/** Ctrl+wheel anywhere steps the zoom once instead of the web view's own zooming. */
export function zoomWheel(e) {
  if (!e.ctrlKey) return;
  e.preventDefault();
  stepZoom(e.deltaY < 0 ? 1 : -1);
}

export function applyExtInName(on) {
  settings.extInName = !!on;
  document.body.classList.toggle('ext-in-name', settings.extInName);
  redrawRows();
}

/** The grid columns of #panes for a split fraction. */
export function splitColumns(fraction) {
  return `minmax(0, ${fraction}fr) ${SPLITTER_W}px minmax(0, ${1 - fraction}fr)`;
}

export function applySplit(fraction) {
  settings.split = clampSplit(fraction);
  const box = $('#panes');
  if (box) box.style.gridTemplateColumns = splitColumns(settings.split);
}

/** The split for a pointer at `x` over a #panes box starting at `left` and `width` wide. */
export function splitAt(x, left, width) {
  return (x - left - SPLITTER_W) / (width - 3 * SPLITTER_W);
}

export function initSplitter() {
  const bar = $('#splitter');
  const box = $('#panes');
  let frame = 0;
  bar.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    bar.setPointerCapture(e.pointerId);
    bar.classList.add('dragging');
  });
  bar.addEventListener('pointermove', (e) => {
    if (!bar.hasPointerCapture(e.pointerId)) return;
    const bounds = box.getBoundingClientRect();
    applySplit(splitAt(e.clientX, bounds.left, bounds.width));
    // The waveform is sized in pixels: draw it once per frame at most.
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => layoutChanged.emit());
  });
  const end = (e) => {
    if (!bar.hasPointerCapture(e.pointerId)) return;
    bar.releasePointerCapture(e.pointerId);
    bar.classList.remove('dragging');
    saveState();
  };
  bar.addEventListener('pointerup', end);
  bar.addEventListener('pointercancel', end);
  bar.addEventListener('dblclick', () => {
    applySplit(0.5);
    saveState();
    layoutChanged.emit();
  });
}

export function applyCursorPhase(on, speed = settings.phaseSpeed, width = settings.cursorWidth) {
  settings.cursorPhase = !!on;
  settings.phaseSpeed = clampPhaseSpeed(speed);
  settings.cursorWidth = cursorWidthOf(width);
  document.body.classList.toggle('cursor-phase', settings.cursorPhase);
  const root = document.documentElement.style;
  root.setProperty('--phase-half', `${settings.phaseSpeed}s`);
  root.setProperty('--cursor-w', `${settings.cursorWidth}px`);
}

/**
 * The window's size and the desktop's light or dark preference: a new size draws the rows
 * and the sized drawings again, a new preference the coloured ones.
 */
export function followWindow() {
  window.addEventListener('resize', () => {
    redrawRows();
    layoutChanged.emit();
  });
  window.matchMedia?.('(prefers-color-scheme: light)').addEventListener?.('change', () => themeChanged.emit());
}

/** The stored display settings, applied at start-up (the zoom without a message). */
export function applyDisplaySettings() {
  applyExtInName(settings.extInName);
  applyCursorPhase(settings.cursorPhase, settings.phaseSpeed, settings.cursorWidth);
  applyZoom(settings.zoom, true);
  applySplit(settings.split);
}
