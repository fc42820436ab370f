// Writing the whole live state back to the web view's storage.
import { buildPersisted, settings, writeStore } from '../base/settings.js';
import { panes, view } from './model.js';

/** The storage the page keeps its state in; none outside a web view. */
export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function saveState() {
  const storage = pageStorage();
  if (storage) writeStore(storage, buildPersisted(settings, view.active, panes));
}
