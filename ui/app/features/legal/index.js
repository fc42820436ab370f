// The page's built-in documents: the disclaimer (start-up, wiring/init.js, asks for its
// acceptance on the first start through showDisclaimer), the About dialog, the licence texts
// and the user guide.
import { registerCommands } from '../../commands/registry.js';
import { showDisclaimer } from './legal.js';
import { openUserGuide, showAbout, showLegal } from './documents.js';

export { showDisclaimer };

export function register() {
  registerCommands([
    { name: 'disclaimer', label: 'Disclaimer', run: () => showDisclaimer(false) },
    { name: 'userGuide', label: 'User guide (PDF)', keys: ['S-F1'], run: openUserGuide },
    { name: 'about', label: 'About Dorvane', run: showAbout },
    { name: 'licence', label: 'Licence', run: () => showLegal('license') },
    { name: 'licences', label: 'Third-party licences', run: () => showLegal('licences') },
  ]);
}
