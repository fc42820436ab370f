// Page-wide announcements that cross features: whatever draws on a canvas (the job cards'
// speed graphs, the audio views) reads colours and sizes only while drawing, so it draws
// again when these say that they changed.
import { signal } from './signal.js';

/** The theme's colours changed (a theme was applied, or the desktop's light or dark preference). */
export const themeChanged = signal();

/** The page's sizes changed (zoom, window size, the panel split): sized drawings draw again. */
export const layoutChanged = signal();
