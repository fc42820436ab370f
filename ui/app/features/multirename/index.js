// The multi-rename tool (Ctrl+M, the toolbar's "Rename…"): many entries renamed at once by
// masks, a counter, dates, search and replace and case rules, with a live table of the names.
import { registerCommands } from '../../commands/registry.js';
import { multiRename } from './dialog.js';

export function register() {
  registerCommands([{ name: 'multiRename', label: 'Multi-rename tool', keys: ['C-M'], run: multiRename }]);
}
