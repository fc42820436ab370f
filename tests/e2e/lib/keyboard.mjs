// The real keyboard of a journey: xdotool on the run's X display (xvfb-run puts DISPLAY into
// the environment), aimed at the program's window. Synthetic key events from WebDriver can
// hide what the web view does with real ones, so the key journeys send both kinds.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitUntil } from './harness.mjs';

const execFileP = promisify(execFile);

/** xdotool and the program's window for the run whose environment is `env`. */
export function realKeyboard(env) {
  const xdotool = (...args) => execFileP('xdotool', args, { env });

  /**
   * The program's visible window (GTK also makes an unmapped leader window of the same name,
   * which cannot take the focus).
   */
  async function programWindow() {
    const { stdout } = await waitUntil('the program\'s window on the X server',
      () => xdotool('search', '--onlyvisible', '--name', '^Dorvane'), 20000);
    const ids = stdout.trim().split('\n').filter(Boolean);
    assert.equal(ids.length, 1, `one visible window, not ${ids.length}`);
    return ids[0];
  }

  return {
    xdotool,
    programWindow,
    /**
     * Gives the X keyboard to the program's window: without a window manager a window gets
     * the keyboard only when given it, and XTEST's keys go to the window that has it.
     */
    async focusProgram() {
      const win = await programWindow();
      await xdotool('windowfocus', '--sync', win);
      return win;
    },
    /** Presses a key combination (xdotool's names, e.g. "ctrl+shift+Tab"). */
    press: (combo) => xdotool('key', '--delay', '30', combo),
    /** Types text as key presses. */
    type: (text) => xdotool('type', '--delay', '20', text),
  };
}
