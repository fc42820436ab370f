// The window feature: closing the window, which ends the program. Work that must not be cut
// short (base/closing.js) holds the close until it has wound down, whoever asked: F10 here,
// or the shell for the window's close button and stop signals.
import { appWindow, listen } from '../../base/bridge.js';
import { closeRequested } from '../../base/closing.js';
import { registerCommands } from '../../commands/registry.js';

export function register() {
  registerCommands([
    { name: 'quit', label: 'Exit', keys: ['F10'], run: () => closeRequested() || appWindow.close() },
  ]);
}

let wired = false;

export function wire() {
  if (wired) return;
  try {
    // The answer goes back to the shell: true keeps the window open until the page closes it.
    listen('close-requested', () => closeRequested());
    wired = true;
  } catch {
    // No shell (a page outside the program): nothing asks before closing.
  }
}
