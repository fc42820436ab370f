// How the panels are shown: the whole page's zoom, the extension column and the cursor
// outline. The display feature (its keys, wheel and splitter) and Preferences both apply
// these; the pure arithmetic is exported beside each applier.
import { appWebview } from '../base/bridge.js';
import { layoutChanged } from '../base/events.js';
import { settings } from '../base/settings.js';
import { toast } from '../kit/toast.js';
import { panes } from './model.js';
import { renderRows } from './rows.js';
import { saveState } from './store.js';

export const ZOOM_STEPS = Object.freeze([0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5]);
export const ZOOM_MIN = 0.67;
export const ZOOM_MAX = 2.5;
export const CURSOR_WIDTHS = Object.freeze([1, 1.5, 2, 3]);

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
// Zero, not a number, or not given means the default.
export const numberOr = (v, fallback) => {
  const n = Number(v);
  return Number.isNaN(n) || n === 0 ? fallback : n;
};

export const clampZoom = (v) => clamp(numberOr(v, 1), ZOOM_MIN, ZOOM_MAX);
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

export function applyExtInName(on) {
  settings.extInName = !!on;
  document.body.classList.toggle('ext-in-name', settings.extInName);
  redrawRows();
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
