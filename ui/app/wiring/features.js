// Every part of the page that registers commands or wires itself at start-up, in one list.
// A part is a module with
//   register()  its commands (commands/registry.js) and its subscriptions to the signals of
//               the layers below; no document, window or bridge. Once, before anything runs.
//   wire()      optional: its document, window and bridge listeners. Once, at start-up.
//   start()     optional: what it applies from the stored settings, at start-up before the
//               panels are built.
// A new feature is a new folder under features/ with an index.js of that shape, and one line
// here (its import, and its name in the list). Commands of features still to come are in
// later.js until their feature lands.
import * as panels from '../panels/commands.js';
import * as navigation from '../features/navigation/index.js';
import * as files from '../features/files/index.js';
import * as archives from '../features/archives/index.js';
import * as jobs from '../features/jobs/index.js';
import * as cmdline from '../features/cmdline/index.js';
import * as display from '../features/display/index.js';
import * as legal from '../features/legal/index.js';
import * as windowFeature from '../features/window/index.js';
import * as later from './later.js';

/** The parts in the order they register: the panels' own commands first, the later ones last. */
export const FEATURES = Object.freeze([
  panels, navigation, files, archives, jobs, cmdline, display, legal, windowFeature, later,
]);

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
