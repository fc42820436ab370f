// The find-files feature: the dialog (Alt+F7, Ctrl+Shift+F, the toolbar's "Find") and the
// search events it follows.
import { registerCommands } from '../../commands/registry.js';
import { searchDialog } from './dialog.js';
import { wireSearchEvents } from './events.js';

export function register() {
  registerCommands([{ name: 'search', label: 'Find files', keys: ['A-F7', 'C-S-F'], run: searchDialog }]);
}

export function wire() {
  wireSearchEvents();
}
