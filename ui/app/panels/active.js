// Which panel is active: the mark on it, and making the other one active.
import { panes, view, setActiveId } from './model.js';
import { renderRows, updateChrome } from './rows.js';
import { saveState } from './store.js';
import { activating } from './events.js';

/** Marks the active panel with the class "active" and clears it on the other. */
export function markActive() {
  for (const pane of Object.values(panes)) pane.el?.root.classList.toggle('active', pane.id === view.active);
}

/** Makes panel `id` the active one. */
export function setActive(id) {
  const pane = panes[id];
  if (!pane) return;
  activating.emit(pane);
  const changed = view.active !== pane.id;
  setActiveId(pane.id);
  markActive();
  if (!changed) return;
  for (const p of Object.values(panes)) renderRows(p);
  updateChrome();
  saveState();
}

