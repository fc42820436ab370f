// Named commands, run from buttons (data-cmd) and keys. A name that is not in the table does
// nothing, so buttons of features still to come are inert rather than broken.
import { applyZoom, stepZoom } from './display.js';
import { appWindow } from './bridge.js';
import { toast } from './toast.js';

export const COMMANDS = {
  zoomIn: () => stepZoom(1),
  zoomOut: () => stepZoom(-1),
  zoomReset: () => applyZoom(1),
  quit: () => appWindow.close(),
};

/** Runs the command `name`; a failure of its asynchronous work shows as an error toast. */
export function run(name) {
  const action = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
  if (!action) return;
  Promise.resolve()
    .then(action)
    .catch((e) => toast(e, true));
}
