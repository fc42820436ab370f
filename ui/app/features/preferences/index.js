// Preferences (Ctrl+,, the toolbar's button): themes, zoom, the file list, the file colours,
// the copy defaults and the terminal, each applied at once.
import { registerCommands } from '../../commands/registry.js';
import { showPreferences } from './preferences.js';

export function register() {
  registerCommands([
    {
      name: 'preferences',
      label: 'Preferences (themes, zoom, file list, file colours, copy defaults)',
      keys: ['C-,'],
      run: () => { showPreferences(); },
    },
  ]);
}
