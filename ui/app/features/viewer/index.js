// The viewer and quick view feature: the commands `view` (F3; run with a file, the viewer on
// that file) and `quickView` (Ctrl+Q), and quick view following the cursor, the selection and
// the active panel.
import { registerCommands } from '../../commands/registry.js';
import { copyPreviewText } from '../../kit/preview.js';
import { activating, cursorMoved, statusDrawn } from '../../panels/events.js';
import { view } from './viewer.js';
import { provideQuickView } from '../../panels/quickview-handlers.js';
import { endOnActivate, followSelection, qv, toggleQuickView, updateQuickView } from './quickview.js';

export function register() {
  registerCommands([
    { name: 'view', label: 'View (lister)', keys: ['F3'], run: view },
    { name: 'quickView', label: 'Quick view (plays audio files)', keys: ['C-Q'], run: () => toggleQuickView() },
  ]);
  cursorMoved.subscribe(() => updateQuickView());
  statusDrawn.subscribe(followSelection);
  activating.subscribe(endOnActivate);
  provideQuickView({ seq: () => qv.seq, update: updateQuickView });
}

export function wire() {
  // Text in the viewer and in quick view copies as the file has it.
  document.addEventListener('copy', copyPreviewText);
}
