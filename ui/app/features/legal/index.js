// The legal texts feature: the disclaimer to read. Start-up (wiring/init.js) asks for its
// acceptance on the first start through showDisclaimer.
import { registerCommands } from '../../commands/registry.js';
import { showDisclaimer } from './legal.js';

export { showDisclaimer };

export function register() {
  registerCommands([
    { name: 'disclaimer', label: 'Disclaimer', run: () => showDisclaimer(false) },
  ]);
}
