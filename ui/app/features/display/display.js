// The display feature's own work: the zoom keys and wheel, the panel split and its splitter,
// the stored display settings applied at start-up, and what has to be drawn again when the
// page's size or colours change. Pure arithmetic is exported beside each applier.
import { layoutChanged, themeChanged } from '../../base/events.js';
import { ZOOM_KEYS, keyName } from '../../base/keynames.js';
import { settings } from '../../base/settings.js';
import { $ } from '../../base/util.js';
import {
  applyCursorPhase, applyExtInName, applyZoom, clamp, numberOr, redrawRows, stepZoom,
} from '../../panels/display.js';
import { saveState } from '../../panels/store.js';

// The appliers live with the panels (Preferences uses them too); they are named here as well.
export {
  ZOOM_STEPS, ZOOM_MIN, ZOOM_MAX, CURSOR_WIDTHS, clampZoom, clampPhaseSpeed, cursorWidthOf, nextZoom,
  zoomPercent, redrawRows, applyZoom, stepZoom, applyExtInName, applyCursorPhase,
} from '../../panels/display.js';
export { ZOOM_KEYS } from '../../base/keynames.js';

/** Width of the splitter and the inner margin of #panes on either side, in CSS pixels. */
const SPLITTER_W = 6;

export const clampSplit = (v) => clamp(numberOr(v, 0.5), 0.15, 0.85);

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
