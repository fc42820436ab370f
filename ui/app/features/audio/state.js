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

/** Most bytes of decoded samples the single player makes: a longer file is not decoded whole. */
export const DECODE_LIMIT = 2 ** 30;

/** The rate a file is decoded at when its facts give it: its own, where the decoder takes it. */
export function ownRate(meta) {
  const rate = meta?.sampleRate;
  return rate >= 3000 && rate <= 768000 ? rate : 0;
}

/**
 * The bytes decoding a file would take, from its facts before decoding: its frames at the rate
 * it is decoded at (its own, else the output's), times its channels (two when unknown), four
 * bytes a sample as the decoder makes them. Null when the facts give no length.
 */
export function decodedBytes(meta, outputRate) {
  const own = ownRate(meta);
  let frames;
  if (own && meta.frames) frames = meta.frames;
  else if (meta?.frames && meta.sampleRate) frames = Math.ceil((meta.frames / meta.sampleRate) * outputRate);
  else if (meta?.durationMs) frames = Math.ceil((meta.durationMs / 1000) * (own || outputRate));
  else return null;
  return frames * (meta.channels || 2) * 4;
}

/**
 * Lets go of a decoded buffer's samples now rather than whenever the collector runs: each
 * channel's memory is handed to a message channel that is closed at once, which frees it. A
 * channel already let go (or one the engine will not hand over) is left as it is.
 */
export function letGo(buffer) {
  if (!buffer || typeof MessageChannel !== 'function') return;
  const { port1, port2 } = new MessageChannel();
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    try {
      port1.postMessage(null, [buffer.getChannelData(c).buffer]);
    } catch {
      // nothing to free here
    }
  }
  port1.close();
  port2.close();
}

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
  for (const row of multi.rows) letGo(row.buffer);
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
