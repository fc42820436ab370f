// The search events reach the one open find dialog: it sets its hooks while open and clears
// them as it closes; events that come with no dialog open are dropped.
import { listen } from '../../base/bridge.js';

/** The open dialog's hooks ({ctx, onBatch, onDone}), or null with no dialog open. */
let search = null;

/** The dialog's hooks, for tests and for the events. */
export const openSearch = () => search;

/** The open dialog sets its hooks here, and null as it closes. */
export function followSearch(hooks) {
  search = hooks;
}

let wired = false;

/** Hands every search event to the open dialog; without one they are dropped. Once. */
export function wireSearchEvents() {
  if (wired) return;
  wired = true;
  try {
    listen('search-result', (p) => search?.onBatch(p));
    listen('search-done', (p) => search?.onDone(p));
  } catch {
    wired = false; // no shell (a page outside the program): nothing to follow
  }
}
