// Registering and wiring every part of the page listed in parts.js. A part is a module with
//   register()  its commands (commands/registry.js) and its subscriptions to the signals of
//               the layers below; no document, window or bridge. Once, before anything runs.
//   wire()      optional: its document, window and bridge listeners. Once, at start-up.
//   start()     optional: what it applies from the stored settings, at start-up before the
//               panels are built.
// A new feature is a new folder under features/ with an index.js of that shape, and one line
// in parts.js.
import * as parts from './parts.js';

/** The parts (the panels' own commands and each feature). */
export const FEATURES = Object.freeze(Object.values(parts));

let registered = false;

/** Registers every part's commands and subscriptions; later calls do nothing. */
export function registerFeatures() {
  if (registered) return;
  registered = true;
  for (const f of FEATURES) f.register();
}

/** Every part's document, window and bridge listeners. */
export function wireFeatures() {
  for (const f of FEATURES) f.wire?.();
}

/** Every part's start-up settings. */
export function startFeatures() {
  for (const f of FEATURES) f.start?.();
}
