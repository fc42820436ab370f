// The command line feature: its commands, and its field's keys.
import { registerCommands } from '../../commands/registry.js';
import { cursorToCmd, focusCmd, terminal, wireCmdline } from './cmdline.js';

export function register() {
  registerCommands([
    { name: 'terminal', label: 'Terminal here', keys: ['F9'], run: terminal },
    { name: 'focusCmd', label: 'Command line', keys: ['C-E'], run: focusCmd },
    { name: 'nameToCmd', label: 'Name to command line', keys: ['C-Enter'], run: () => cursorToCmd(false) },
    { name: 'pathToCmd', label: 'Full path to command line', keys: ['C-S-Enter'], run: () => cursorToCmd(true) },
  ]);
}

export function wire() {
  wireCmdline();
}
