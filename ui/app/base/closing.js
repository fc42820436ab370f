// Work that closing the window must not cut short: a multi-rename between its two passes
// would leave files under temporary names that nothing records. Before the window closes the
// shell asks the page (the "close-requested" event); while such work runs the page holds the
// close, tells the work to wind down, and closes the window itself once the last of it ends.
import { appWindow } from './bridge.js';

const running = new Set();
let closing = false;

/**
 * Registers work under way. `windDown()` is called when the window is asked to close (at once
 * when it already is). Returns the function to call when the work has ended.
 */
export function holdClose(windDown) {
  const work = { windDown };
  running.add(work);
  if (closing) windDown();
  return () => {
    if (!running.delete(work) || !closing || running.size > 0) return;
    closing = false;
    appWindow.close();
  };
}

/**
 * The window is asked to close (the shell's event, or F10). False: nothing holds it, close
 * now. True: work is winding down and the page closes the window when it has ended.
 */
export function closeRequested() {
  if (running.size === 0) return false;
  if (!closing) {
    closing = true;
    for (const work of running) work.windDown();
  }
  return true;
}

/** Whether the window waits for work to wind down before it closes. */
export const closingWindow = () => closing;
