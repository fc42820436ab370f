// File colours: rows of files coloured by name through an ordered list of mask and colour
// rules, and their editor (command fileColors; Preferences opens it through the registry).
import { registerCommands } from '../../commands/registry.js';
import { provideFileColor } from '../../panels/events.js';
import { compileFileColors, fileColor, showFileColors } from './colours.js';

export function register() {
  registerCommands([{ name: 'fileColors', label: 'File colours', run: showFileColors }]);
  provideFileColor(fileColor);
}

export function start() {
  compileFileColors();
}
