// The seam through which kinds of file that need more than a preview (audio files, a
// selection of them) take over the quick view. The quick view lives in a feature, and so do
// the renderers that plug into it; features never import each other, so both meet here.

const handlers = [];

/**
 * Adds a renderer for what the plain preview cannot show (audio files, a selection of them).
 * `handler.claims({pane, source, entry})` answers whether it takes the entry now under the
 * source panel's cursor (undefined, or the ".." entry, included); `handler.show({pane, area,
 * source, entry, path, seq, setStatus})` then fills the area, its late answers comparing
 * `seq` with the quick view's current number (`quickViewSeq`); `handler.release()` is called
 * whenever the quick view shows anything else or ends. Answers the function that removes the
 * handler.
 */
export function addQuickViewHandler(handler) {
  handlers.push(handler);
  return () => {
    const i = handlers.indexOf(handler);
    if (i >= 0) handlers.splice(i, 1);
  };
}

/** The first handler that claims what the quick view is about to show, or undefined. */
export function claimingHandler(what) {
  return handlers.find((h) => h.claims(what));
}

/** Tells every handler that the quick view shows something else now, or has ended. */
export function releaseHandlers() {
  for (const h of handlers) h.release?.();
}

/** What the quick view provides to the handlers: its current number and a way to look again. */
const provided = { seq: () => 0, update: () => {} };

/** The quick view's feature hands in how to read its number and how to ask for an update. */
export function provideQuickView({ seq, update }) {
  provided.seq = seq;
  provided.update = update;
}

/** The number of the entry the quick view shows now; a late answer compares its own with it. */
export const quickViewSeq = () => provided.seq();

/** Asks the quick view to look at the source panel again (after its usual quiet time). */
export const requestQuickView = () => provided.update();
