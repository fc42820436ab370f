// The display feature: the zoom commands, the zoom keys and wheel, the splitter, redrawing on
// a new window size, and the stored display settings applied at start-up. The zoom keys are
// not in the key map: they work everywhere, in fields and dialogs too, so the key router asks
// zoomKey before anything else.
import { registerCommands } from '../../commands/registry.js';
import { applyDisplaySettings, applyZoom, followWindow, initSplitter, stepZoom, zoomWheel } from './display.js';

export { zoomKey } from './display.js';

export function register() {
  registerCommands([
    { name: 'zoomIn', label: 'Zoom in', run: () => stepZoom(1) },
    { name: 'zoomOut', label: 'Zoom out', run: () => stepZoom(-1) },
    { name: 'zoomReset', label: 'Reset zoom', run: () => applyZoom(1) },
  ]);
}

export function wire() {
  window.addEventListener('wheel', zoomWheel, { passive: false });
  initSplitter();
  followWindow();
}

export function start() {
  applyDisplaySettings();
}
