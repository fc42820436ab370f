// Quick view (Ctrl+Q): the panel opposite the active one shows the active panel's cursor entry
// instead of its own list, and follows the cursor. It waits until the cursor has rested for
// QV_DELAY_MS before it asks the back end anything, and every answer carries the number of the
// entry it was asked for (qv.seq): one for an entry the cursor has left is dropped.
//
// Kinds of file that need more than a preview (audio) plug in through the panels'
// addQuickViewHandler; everything else is a text, a dump, an image or a folder's size.
import { invoke } from '../../base/bridge.js';
import { esc, join } from '../../base/util.js';
import { panes, view, other, T, UP_ENTRY } from '../../panels/model.js';
import { render } from '../../panels/frame.js';
import { claimingHandler, releaseHandlers } from '../../panels/quickview-handlers.js';
import { renderStatus } from '../../panels/rows.js';
import { errorHtml, previewHtml } from '../../kit/preview.js';
import { folderFacts, folderPending } from './preview.js';

export const QV_DELAY_MS = 120;

/** The timer functions quick view uses; tests put a clock of their own here. */
export const qvClock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (timer) => clearTimeout(timer),
};

/**
 * The quick view's state: `seq` counts the entries it started showing, `timer` is the pending
 * update, `status` the status line it wrote.
 */
export const qv = { seq: 0, timer: null, status: '' };

/** The panel that shows the quick view, or null. */
export function quickViewPane() {
  return Object.values(panes).find((p) => p.quickView) ?? null;
}

/** Switches quick view on (in the panel opposite the active one) or off in both; toggles without `on`. */
export function toggleQuickView(on) {
  const target = panes[other(view.active)];
  const next = typeof on === 'boolean' ? on : !Object.values(panes).some((p) => p.quickView);
  for (const pane of Object.values(panes)) {
    pane.quickView = next && pane === target;
    pane.rendered = '';
    if (!pane.quickView) pane.el?.qview.replaceChildren();
    render(pane);
  }
  if (!next) {
    // Whatever is still on its way belongs to a quick view that is gone.
    qv.seq++;
    qv.status = '';
    if (qv.timer !== null) qvClock.clear(qv.timer);
    qv.timer = null;
    releaseHandlers();
  }
  updateQuickView();
}

/** Shows the active panel's cursor entry in the quick view once the cursor rests; nothing without one. */
export function updateQuickView() {
  if (!quickViewPane()) return;
  if (qv.timer !== null) qvClock.clear(qv.timer);
  qv.timer = qvClock.set(() => {
    qv.timer = null;
    showEntry();
  }, QV_DELAY_MS);
}

function setStatus(pane, text) {
  qv.status = text;
  if (pane.el) pane.el.status.textContent = text;
}

/** Keeps the quick view's own status line when its panel draws its status again. */
export function keepStatus(pane) {
  if (pane.quickView && qv.status && pane.el) pane.el.status.textContent = qv.status;
}

function showEntry() {
  const pane = quickViewPane();
  if (!pane?.el) return;
  const source = panes[other(pane.id)];
  const seq = ++qv.seq;
  const tab = T(source);
  const entry = tab.entries[tab.cursor];
  const area = pane.el.qview;
  const path = entry && entry !== UP_ENTRY ? join(tab.path, entry.name) : null;
  const claimed = claimingHandler({ pane, source, entry });
  if (claimed) {
    claimed.show({ pane, area, source, entry, path, seq, setStatus: (text) => setStatus(pane, text) });
    return;
  }
  releaseHandlers();
  if (!path) {
    area.replaceChildren();
    qv.status = '';
    renderStatus(pane);
    return;
  }
  setStatus(pane, `Quick view: ${path}`);
  const fill = (html) => {
    if (seq !== qv.seq) return;
    area.innerHTML = html;
    area.scrollTop = 0;
  };
  if (entry.isDir) {
    area.innerHTML = `<pre>${esc(folderPending(entry))}</pre>`;
    area.scrollTop = 0;
    countFolder(path, seq).then(
      (size) => size && fill(`<pre>${esc(folderFacts(entry, size))}</pre>`),
      (e) => fill(errorHtml(e)),
    );
    return;
  }
  invoke('read_preview', { path, hex: false }).then((p) => fill(previewHtml(p)), (e) => fill(errorHtml(e)));
}

/**
 * Counts a folder for the quick view at once. The count carries the entry's number, and the
 * back end abandons every quick-view walk numbered lower: the folder the cursor left stops
 * being counted, so a sweep over big folders keeps one walk busy, not one per folder passed,
 * and the folder in view never waits behind another.
 */
export function countFolder(path, seq) {
  return invoke('dir_size', { path, supersede: seq });
}

/** A panel about to become active ends the quick view it shows. */
export function endOnActivate(pane) {
  if (pane.quickView) toggleQuickView(false);
}

/**
 * A panel drew its status line: while the other panel shows the quick view and several
 * entries are selected here, the quick view looks again (a selection may be shown as a whole).
 */
export function followSelection(pane) {
  keepStatus(pane);
  if (pane.quickView) return;
  if (!panes[other(pane.id)]?.quickView) return;
  if (T(pane).selected.size > 1) updateQuickView();
}
