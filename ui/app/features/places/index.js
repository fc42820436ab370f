// The places feature: the places menu (Ctrl+D, Alt+F1 and Alt+F2, the "☰" button of each
// path bar), favourites (Ctrl+B), mounting, unlocking and ejecting drives.
import { registerCommands } from '../../commands/registry.js';
import { panes, P } from '../../panels/model.js';
import { setActive } from '../../panels/active.js';
import { placesAsked } from '../../panels/events.js';
import { showPlaces, toggleFavourite } from './places.js';

/** The places of one panel, which becomes the active one first. */
const placesOf = (side) => () => {
  setActive(side);
  return showPlaces(panes[side]);
};

export function register() {
  registerCommands([
    { name: 'places', label: 'Places, favourites & mounts', keys: ['C-D'], run: () => showPlaces(P()) },
    { name: 'placesLeft', label: 'Places for left panel', keys: ['A-F1', 'A-1'], run: placesOf('left') },
    { name: 'placesRight', label: 'Places for right panel', keys: ['A-F2', 'A-2'], run: placesOf('right') },
    { name: 'favourite', label: 'Add or remove favourite folder', keys: ['C-B'], run: toggleFavourite },
  ]);
  placesAsked.subscribe((pane, pos) => showPlaces(pane, pos));
}
