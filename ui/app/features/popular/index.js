// The popular-folders feature: Alt+↓, and counting the panels' visits to folders.
import { registerCommands } from '../../commands/registry.js';
import { settings } from '../../base/settings.js';
import { visited } from '../../panels/events.js';
import { saveState } from '../../panels/store.js';
import { recordVisit, showPopular } from './popular.js';

export function register() {
  registerCommands([
    { name: 'popular', label: 'Popular folders (most visited, also from zoxide)', keys: ['A-ArrowDown'], run: showPopular },
  ]);
  visited.subscribe((path) => {
    if (recordVisit(settings.visits, path)) saveState();
  });
}
