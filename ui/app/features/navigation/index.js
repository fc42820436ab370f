// The navigation feature: its commands.
import { registerCommands } from '../../commands/registry.js';
import { P } from '../../panels/model.js';
import { loadDir } from '../../panels/load.js';
import { goHistory, goParent, openCursor, openInPane, swapPanes } from './navigate.js';

export function register() {
  registerCommands([
    { name: 'open', label: 'Open folder / file', keys: ['Enter'], run: openCursor },
    { name: 'parent', label: 'Parent folder', keys: ['Backspace', 'C-PageUp'], run: goParent },
    { name: 'back', label: 'History back', keys: ['A-ArrowLeft'], run: () => goHistory(-1) },
    { name: 'forward', label: 'History forward', keys: ['A-ArrowRight'], run: () => goHistory(1) },
    { name: 'home', label: 'Home folder', keys: ['C-`'], run: () => loadDir(P(), '~') },
    { name: 'root', label: 'Root folder', keys: ['C-\\'], run: () => loadDir(P(), '/') },
    { name: 'swap', label: 'Swap panels', keys: ['C-U'], run: swapPanes },
    { name: 'openInLeft', label: 'Open in left panel', keys: ['C-ArrowLeft'], run: () => openInPane('left') },
    { name: 'openInRight', label: 'Open in right panel', keys: ['C-ArrowRight'], run: () => openInPane('right') },
  ]);
}
