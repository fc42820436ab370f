// The window feature: closing the window, which ends the program.
import { appWindow } from '../../base/bridge.js';
import { registerCommands } from '../../commands/registry.js';

export function register() {
  registerCommands([
    { name: 'quit', label: 'Exit', keys: ['F10'], run: () => appWindow.close() },
  ]);
}
