// Seams towards parts of the page that draw on their own (job cards, the audio views, the
// virtual rows). Each starts as a no-op and is replaced by the module that owns the drawing
// when it is wired at start-up, so the appliers here never import those modules.
export const hooks = {
  /** Draw again every job card that has had a progress payload (canvases read theme colours). */
  renderJobs() {},
  /** Draw the quick-view and multi-file audio views again. */
  redrawAudio() {},
  /** Draw the rows of both panels again after their visible height changed. */
  redrawRows() {},
};
