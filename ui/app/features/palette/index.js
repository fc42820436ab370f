// The command palette (F1, the toolbar's "?"): every command with its keys, searchable.
import { registerCommands } from '../../commands/registry.js';
import { showHelp } from './palette.js';

export function register() {
  registerCommands([
    { name: 'help', label: 'Command palette', keys: ['F1'], run: showHelp },
  ]);
}
