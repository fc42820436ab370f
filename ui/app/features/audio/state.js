// The audio feature's live state: the one player of the page and the multi-file view. Plain
// records; the modules that play, draw and load read and change them.

/** The one player: what it holds, plays and draws into. */
export const player = {
  ctx: null,
  buffer: null,
  source: null,
  path: null,
  el: null,
  playing: false,
  startedAt: 0,
  offset: 0,
  peaks: null,
  raf: 0,
  meta: null,
  analysis: null,
  worker: null,
  view: null,
  // Why the level analysis will not come (a decode or the worker failed), or null.
  failure: null,
  // The fetch of the file's bytes still on its way, so that leaving the file can cancel it.
  fetching: null,
  // The entry of the file, for its size in the facts.
  entry: null,
  // What redraws the single player's waveform when its canvas changes size.
  observer: null,
  // The single view's load under way (a token of its own): a step that finds another here is stale.
  load: null,
};

/** Most rows the multi-file view shows. */
export const MULTI_MAX = 50;
/** Columns of each row's overview of peaks. */
export const MULTI_COLS = 2048;
/** Most samples (frames × channels) of decoded audio the rows keep for playing: 256 MiB of floats. */
export const MULTI_KEEP = 64 << 20;

/** The multi-file view; an empty key when none is shown. */
export const multi = { key: '', el: null, rows: [], current: null, src: null, kept: 0, abort: null, observers: [] };

/**
 * Forgets the multi-file view (its rows and their kept audio go with it) and cancels the
 * fetches its rows still wait for.
 */
export function resetMulti() {
  multi.abort?.abort();
  for (const o of multi.observers) o.disconnect();
  Object.assign(multi, { key: '', el: null, rows: [], current: null, src: null, kept: 0, abort: null, observers: [] });
}

/** Whether a row's decoded audio fits what is left of the budget; counts it when it does. */
export function keepWithin(state, frames, channels, budget = MULTI_KEEP) {
  const size = frames * channels;
  if (state.kept + size > budget) return false;
  state.kept += size;
  return true;
}
