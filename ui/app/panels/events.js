// What the panels announce to the features above them. The panels never import a feature:
// where a feature has to act on something that happens in a panel (quick view following the
// cursor, the places menu under its button, a drop opening the copy dialog), it subscribes
// to one of these at start-up.
import { signal } from '../base/signal.js';

/** (path) A navigation that counts as a visit showed a folder; silent loads are no visits. */
export const visited = signal();

/** (pane) The panel's cursor moved or its view was listed again. */
export const cursorMoved = signal();

/** (pane) The panel's status line was drawn again: its selection may have changed. */
export const statusDrawn = signal();

/** (pane) The panel is about to become the active one. */
export const activating = signal();

/** ({x, y}) A right click on a panel's rows, at that window point, the cursor already on the row. */
export const contextMenuAsked = signal();

/** (pane, {x, y}) The places button of a panel was pressed; the menu would open at that point. */
export const placesAsked = signal();

/** ({op, ents, paths, dest, from}) Rows were dropped onto a folder: "copy", or "move" with Shift. */
export const dropped = signal();

/** A source of the colour a file's name is drawn in: (entry) => CSS colour, or null for none. */
let fileColorSource = null;

/** Sets the source of file colours (null for none); answers the function that removes it. */
export function provideFileColor(source) {
  fileColorSource = source;
  return () => {
    if (fileColorSource === source) fileColorSource = null;
  };
}

/** The colour of an entry's name from the source, or null. */
export function fileColorOf(entry) {
  return fileColorSource?.(entry) ?? null;
}
