// The find dialog's model, apart from any document: the hits received, the chosen one, the
// search's state (none, starting, or running under its job id) and the events that came
// before the id did. The back end may send a search's first batches before start_search
// answers; they wait in `pending` and are replayed once the id is known, so no hit is lost
// and no hit of an older search enters the table.

/** The status line before the first search. */
export const HELP_TEXT = 'Enter starts the search · ↑↓ choose · Enter go to file · F3 view · Esc stop/close';

/** The state a search is in while start_search has not answered yet. */
export const STARTING = 'starting';

const grouped = (n) => Number(n).toLocaleString();

/** The status line while hits come in. */
export const foundText = (hits, scanned, current) => `Found ${grouped(hits)} · scanned ${grouped(scanned)} · ${current}`;

/** The status line once the search has ended. */
export const doneText = (found, cancelled) => `${cancelled ? 'Stopped' : 'Done'} — ${grouped(found)} found`;

/** A fresh dialog model. */
export function newFind() {
  return { hits: [], cur: -1, running: null, pending: [], stopAsked: false, status: HELP_TEXT };
}

/** True while a search is starting or running. */
export const isBusy = (f) => f.running !== null;

/** Forgets the last search's hits and marks a new one as starting. */
export function beginSearch(f) {
  f.hits = [];
  f.cur = -1;
  f.running = STARTING;
  f.pending = [];
  f.stopAsked = false;
  f.status = 'Searching…';
}

/**
 * Takes one "search-result" payload. Answers what the dialog has to redraw:
 * {added, chose, status} or null when the payload was kept for later or ignored.
 */
export function takeBatch(f, p) {
  if (f.running === STARTING) {
    f.pending.push(p);
    return null;
  }
  if (f.running === null || p?.id !== f.running) return null;
  const hits = Array.isArray(p.hits) ? p.hits : [];
  // One at a time: a batch may hold more hits than a call may take arguments.
  for (const h of hits) f.hits.push(h);
  let chose = false;
  if (f.cur < 0 && f.hits.length > 0) {
    f.cur = 0;
    chose = true;
  }
  if (typeof p.current === 'string' && p.current !== '') f.status = foundText(f.hits.length, p.scanned, p.current);
  return { added: hits.length, chose };
}

/** Takes one "search-done" payload; true when it ended the dialog's search. */
export function takeDone(f, p) {
  if (f.running === STARTING) {
    f.pending.push(p);
    return false;
  }
  if (f.running === null || p?.id !== f.running) return false;
  f.running = null;
  f.status = doneText(p.found, p.cancelled);
  return true;
}

/**
 * start_search answered `id`: the search runs under it, and what came early is replayed in
 * arrival order (a payload with `found` is the search's end). Answers whether a stop was asked
 * for while it was starting, in which case the caller cancels the search now.
 */
export function started(f, id) {
  f.running = id;
  const early = f.pending;
  f.pending = [];
  const stop = f.stopAsked;
  f.stopAsked = false;
  for (const p of early) {
    if (p?.id !== id) continue;
    if ('found' in p) takeDone(f, p);
    else takeBatch(f, p);
  }
  return stop;
}

/** start_search failed with `text`: nothing runs, the status line tells why. */
export function startFailed(f, text) {
  f.running = null;
  f.pending = [];
  f.stopAsked = false;
  f.status = String(text);
}

/** The index chosen when asked for `i`: clamped to the hits; -1 with no hits. */
export const clampChoice = (f, i) => (f.hits.length === 0 ? -1 : Math.min(Math.max(i, 0), f.hits.length - 1));

/** The folder that holds a hit and its name, for "Go to file". */
export function hitPlace(path) {
  const cut = path.lastIndexOf('/');
  if (cut < 0) return { dir: '/', name: path };
  return { dir: cut === 0 ? '/' : path.slice(0, cut), name: path.slice(cut + 1) };
}

/**
 * The index N (d = 1) or P (d = -1) steps to in the viewer from hit `from`: the nearest hit
 * in that direction that is not a folder, or -1 when there is none. It never wraps.
 */
export function fileHitFrom(f, from, d) {
  for (let i = from + d; i >= 0 && i < f.hits.length; i += d) {
    if (!f.hits[i].isDir) return i;
  }
  return -1;
}
