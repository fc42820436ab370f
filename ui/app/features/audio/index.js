// The audio feature: the quick view's player for one audio file, the multi-file view for a
// selection of them, the commands `audioPlay` (Ctrl+P) and `audioLoop` (Ctrl+Shift+P), and
// redrawing the waveforms when the theme or the page's sizes change.
import { layoutChanged, themeChanged } from '../../base/events.js';
import { registerCommands } from '../../commands/registry.js';
import { statusDrawn } from '../../panels/events.js';
import { addQuickViewHandler, requestQuickView } from '../../panels/quickview-handlers.js';
import { panes, other, UP_ENTRY } from '../../panels/model.js';
import { isAudio } from './format.js';
import { redrawAudio, selectedAudio, showMultiAudio, toggleAudioPlay } from './multi.js';
import { releaseAudio, showAudio, toggleAudioLoop } from './player.js';
import { multi, player } from './state.js';

/** The quick view's handler: a selection of audio files, or one audio file under the cursor. */
export const audioHandler = {
  claims: ({ source, entry }) => selectedAudio(source).length >= 2 || (isAudio(entry) && entry !== UP_ENTRY),
  show: ({ pane, area, source, entry, path, setStatus }) => {
    const chosen = selectedAudio(source);
    if (chosen.length >= 2) {
      showMultiAudio(pane, source, chosen, path, setStatus);
      return;
    }
    setStatus(`Quick view: ${path}`);
    if (multi.el || player.path !== path || !player.el || !area.contains(player.el)) {
      showAudio(area, path, entry, toggleAudioPlay);
    }
  },
  release: releaseAudio,
};

export function register() {
  registerCommands([
    { name: 'audioPlay', label: 'Play or pause audio in quick view', keys: ['C-P'], run: toggleAudioPlay },
    { name: 'audioLoop', label: 'Loop audio in quick view', keys: ['C-S-P'], run: toggleAudioLoop },
  ]);
  addQuickViewHandler(audioHandler);
  // While the multi-file view is shown, any change of the source's selection may end it.
  statusDrawn.subscribe((pane) => {
    if (multi.el && multi.src === pane && panes[other(pane.id)]?.quickView) requestQuickView();
  });
  themeChanged.subscribe(redrawAudio);
  layoutChanged.subscribe(redrawAudio);
}
