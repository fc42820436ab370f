// The find-files feature: the dialog (Alt+F7, Ctrl+Shift+F, the toolbar's "Find") and the
// search events it follows.
import { registerCommands } from '../../commands/registry.js';
import { searchDialog, wireSearchEvents } from './dialog.js';

export function register() {
  registerCommands([{ name: 'search', label: 'Find files', keys: ['A-F7', 'C-S-F'], run: searchDialog }]);
}

export function wire() {
  wireSearchEvents();
}
