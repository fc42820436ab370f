// Dragging rows between and within the panels. A drop never copies by itself: it is announced
// (events.js, `dropped`) as a copy, or a move with Shift held at the drop, onto the drop
// folder, and the file operations answer with their dialog. Only drags that began in the
// page's own rows count; anything dragged in from another program marks nothing and is
// refused (start-up refuses such drops for the whole page).
import { join } from '../base/util.js';
import { panes, T, UP_ENTRY, targetEntries } from './model.js';
import { dropped } from './events.js';

/** The drag in progress: {from, ents, names, paths}, or null. One for the whole page. */
export let drag = null;

/** Forgets the drag in progress. */
export function endDrag() {
  drag = null;
}

/** What a drag that starts on `entry` carries: the panel's targets when it is selected, else it alone. */
export function dragEntries(pane, entry) {
  const tab = T(pane);
  return tab.selected.has(entry.name) ? targetEntries(pane) : [entry];
}

/** The record of a drag starting on `entry` of `pane`. */
export function startDrag(pane, entry) {
  const ents = dragEntries(pane, entry);
  const dir = T(pane).path;
  drag = {
    from: pane.id,
    ents,
    names: new Set(ents.map((e) => e.name)),
    paths: ents.map((e) => join(dir, e.name)),
  };
  return drag;
}

/**
 * Where a drag would land over a panel's list: {path, row: true} for a folder row that is not
 * ".." nor one of the dragged entries of this same panel; {path, row: false} for the panel's
 * own folder when the drag came from the other panel; null otherwise.
 */
export function dropTarget(d, paneId, tab, entry) {
  if (!d) return null;
  if (entry && entry !== UP_ENTRY && entry.isDir && !(d.from === paneId && d.names.has(entry.name))) {
    return { path: join(tab.path, entry.name), row: true };
  }
  if (d.from !== paneId) return { path: tab.path, row: false };
  return null;
}

const rowOf = (target) => target?.closest?.('.row') ?? null;

function clearMarks(pane) {
  const list = pane.el?.list;
  if (!list) return;
  list.classList.remove('drop');
  for (const el of list.querySelectorAll('.row.drop')) el.classList.remove('drop');
}

/** The target under an event over `pane`'s list, with the row element it lies on. */
function targetAt(pane, e) {
  const rowEl = rowOf(e.target);
  const tab = T(pane);
  const entry = rowEl ? tab.entries[Number(rowEl.dataset.i)] : undefined;
  const target = dropTarget(drag, pane.id, tab, entry);
  return target ? { ...target, rowEl } : null;
}

/** Wires dragging and dropping on a panel's list and rows; once per panel, when it is built. */
export function wireDragDrop(pane) {
  const list = pane.el.list;

  list.addEventListener('dragstart', (e) => {
    const rowEl = rowOf(e.target);
    const entry = rowEl ? T(pane).entries[Number(rowEl.dataset.i)] : undefined;
    if (!entry || entry === UP_ENTRY) {
      e.preventDefault();
      return;
    }
    const d = startDrag(pane, entry);
    if (e.dataTransfer) {
      e.dataTransfer.setData('text/plain', d.paths.join('\n'));
      e.dataTransfer.effectAllowed = 'copyMove';
    }
  });

  list.addEventListener('dragover', (e) => {
    if (!drag) return;
    clearMarks(pane);
    const target = targetAt(pane, e);
    if (!target) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = e.shiftKey ? 'move' : 'copy';
    (target.row ? target.rowEl : list).classList.add('drop');
  });

  list.addEventListener('dragleave', () => clearMarks(pane));

  list.addEventListener('drop', (e) => {
    e.preventDefault();
    clearMarks(pane);
    if (!drag) return;
    const target = targetAt(pane, e);
    const d = drag;
    drag = null;
    if (!target) return;
    dropped.emit({ op: e.shiftKey ? 'move' : 'copy', ents: d.ents, paths: d.paths, dest: target.path, from: panes[d.from] });
  });

  list.addEventListener('dragend', () => {
    drag = null;
    // A drag given up over the other panel may not have left it: both lose their marks.
    for (const p of Object.values(panes)) clearMarks(p);
  });
}
