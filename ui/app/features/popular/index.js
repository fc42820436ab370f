// The popular-folders feature: Alt+↓, and counting the panels' visits to folders.
import { registerCommands } from '../../commands/registry.js';
import { settings } from '../../base/settings.js';
import { visited } from '../../panels/events.js';
import { recordVisit, showPopular } from './popular.js';

export function register() {
  registerCommands([
    { name: 'popular', label: 'Popular folders (most visited, also from zoxide)', keys: ['A-ArrowDown'], run: showPopular },
  ]);
  // The load that announced the visit writes the state afterwards.
  visited.subscribe((path) => recordVisit(settings.visits, path));
}
