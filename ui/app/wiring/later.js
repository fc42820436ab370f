// The commands of the features still to come, in one place: each says "{feature} is not
// available yet" and does nothing else. When a feature lands, its lines here go and its own
// folder under features/ registers the command under the same name, label and keys.
import { toast } from '../kit/toast.js';
import { registerCommands } from '../commands/registry.js';

/** The message of a command whose feature has not been built into the page yet. */
export const notYet = (feature) => `${feature} is not available yet`;

/** Commands whose feature comes later, with the name the message gives that feature. */
export const LATER = Object.freeze({
  help: 'The command palette',
  multiRename: 'The multi-rename tool',
  preferences: 'Preferences',
  fileColors: 'The file-colour editor',
  userGuide: 'The user guide',
  about: 'The About dialog',
  licence: 'The licence text',
  licences: 'The third-party licences',
});

const later = (name) => () => toast(notYet(LATER[name]));

export function register() {
  registerCommands([
    // tools
    { name: 'multiRename', label: 'Multi-rename tool', keys: ['C-M'], run: later('multiRename') },
    // view and help
    {
      name: 'preferences',
      label: 'Preferences (themes, zoom, file list, file colours, copy defaults)',
      keys: ['C-,'],
      run: later('preferences'),
    },
    { name: 'fileColors', label: 'File colours', run: later('fileColors') },
    { name: 'help', label: 'Command palette', keys: ['F1'], run: later('help') },
    { name: 'userGuide', label: 'User guide (PDF)', keys: ['S-F1'], run: later('userGuide') },
    { name: 'about', label: 'About Dorvane', run: later('about') },
    { name: 'licence', label: 'Licence', run: later('licence') },
    { name: 'licences', label: 'Third-party licences', run: later('licences') },
  ]);
}
