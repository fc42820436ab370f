// The job panel's model, apart from any document: the cards shown by job id, the events of
// jobs that have no card yet, and what each "job-progress" report does to a card (progress,
// speed, graph points, texts). It takes the time as an argument, so it is tested without a
// page; the cards (card.js), the dialogs (failures.js, filelist.js) and the event routing
// (events.js) are drawn on top of it.
import { VERIFY_NAME } from '../../base/transfer.js';
import { fmtSize, pad } from '../../base/util.js';
import { unsafeText } from '../../panels/archive.js';

/** What a kind of job is called while running, when done, and after "could not be". */
export const JOB_WORDS = Object.freeze({
  copy: Object.freeze({ running: 'Copying', done: 'Copied', failed: 'copied' }),
  move: Object.freeze({ running: 'Moving', done: 'Moved', failed: 'moved' }),
  extract: Object.freeze({ running: 'Extracting', done: 'Extracted', failed: 'extracted' }),
  pack: Object.freeze({ running: 'Packing', done: 'Packed', failed: 'packed' }),
});

/** The words of a kind; an unknown kind is spoken of as a copy. */
export const jobWords = (op) => (Object.hasOwn(JOB_WORDS, op) ? JOB_WORDS[op] : JOB_WORDS.copy);

/** Glyph and label of each per-file result. */
export const STATUS = Object.freeze({
  done: Object.freeze({ glyph: '✓', label: 'Done' }),
  verified: Object.freeze({ glyph: '✓✓', label: 'Verified' }),
  complete: Object.freeze({ glyph: '=', label: 'Already complete' }),
  skipped: Object.freeze({ glyph: '–', label: 'Skipped' }),
  failed: Object.freeze({ glyph: '✕', label: 'Failed' }),
});

/** The speed is measured over this much recent time. */
export const SPEED_WINDOW_MS = 5000;
/** No speed is told before the window spans this much. */
export const SPEED_MIN_MS = 500;
/** At most one graph point per this much time. */
export const GRAPH_STEP_MS = 1000;
/** Points the speed graph keeps. */
export const GRAPH_POINTS = 90;
/** Records the file list draws at most. */
export const FILE_LIST_LIMIT = 2000;
/** The file list is redrawn at most once per this much time. */
export const FILE_LIST_DELAY_MS = 400;

/** Cards shown, by job id. */
export const jobs = new Map();
/** Events of ids that had no card yet: {events: [progress payloads], done: payload | undefined}. */
export const early = new Map();

function heldFor(id) {
  if (!early.has(id)) early.set(id, { events: [], done: undefined });
  return early.get(id);
}

/** Keeps a "job-progress" payload whose job has no card yet. */
export function holdProgress(p) {
  heldFor(p.id).events.push(p);
}

/** Keeps the "job-done" payload of a job that has no card yet. */
export function holdDone(d) {
  heldFor(d.id).done = d;
}

/** What was kept for `id`, handed over once: undefined when nothing was. */
export function takeHeld(id) {
  const held = early.get(id);
  early.delete(id);
  return held;
}

/** A card's record before it has an element or a report. */
export function newCard(id, op, verify) {
  return {
    id,
    op,
    verify: verify || '',
    el: null,
    p: null,
    files: [],
    failedCount: 0,
    samples: [],
    speed: null,
    speeds: [],
    lastPoint: 0,
    paused: false,
    detail: null,
  };
}

/** Bytes of work a report stands for: verification reads count like copying. */
export const workOf = (p) => (Number(p.doneBytes) || 0) + (Number(p.verifiedBytes) || 0);

/**
 * Takes one "job-progress" payload into the card at time `now` (ms): files, samples, speed
 * and graph. Answers whether the payload brought file records.
 */
export function applyProgress(card, p, now) {
  card.p = p;
  const files = Array.isArray(p.files) ? p.files : [];
  for (const f of files) {
    card.files.push(f);
    if (f?.status === 'failed') card.failedCount++;
  }
  const work = workOf(p);
  if (p.state === 'running') {
    card.samples.push([now, work]);
    while (card.samples.length > 2 && now - card.samples[0][0] > SPEED_WINDOW_MS) card.samples.shift();
  } else {
    card.samples.length = 0;
  }
  const [t0, w0] = card.samples[0] ?? [now, work];
  const elapsed = now - t0;
  if (elapsed > SPEED_MIN_MS) {
    // Work can fall for a moment when a file is copied again after a failure: that is no
    // negative speed, only a pause in progress.
    card.speed = Math.max(0, ((work - w0) * 1000) / elapsed);
  } else {
    card.speed = null;
  }
  if (card.speed !== null && now - card.lastPoint >= GRAPH_STEP_MS) {
    card.speeds.push(card.speed);
    if (card.speeds.length > GRAPH_POINTS) card.speeds.shift();
    card.lastPoint = now;
  }
  return files.length > 0;
}

/** "m:ss" or "h:mm:ss" for a number of seconds; empty for what cannot be told. */
export function fmtEta(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(rest)}` : `${m}:${pad(rest)}`;
}

/** Total work of a report: every byte is read once more when the job verifies. */
export const totalOf = (p) => (Number(p.totalBytes) || 0) * (p.verify ? 2 : 1);

/** The bar's percentage (0 to 100, one decimal): by bytes, else by files, else 0. */
export function progressPercent(p) {
  const total = totalOf(p);
  let pct = 0;
  if (total !== 0) pct = (workOf(p) / total) * 100;
  else if (Number(p.totalFiles)) pct = (Number(p.doneFiles) / Number(p.totalFiles)) * 100;
  return Math.round(Math.min(Math.max(pct, 0), 100) * 10) / 10;
}

/** Everything a card shows, as texts; the card must have a report. */
export function cardTexts(card) {
  const p = card.p;
  let label;
  switch (p.state) {
    case 'queued': label = 'Queued — waiting for the disk'; break;
    case 'paused': label = 'Paused'; break;
    case 'done': label = 'Finishing'; break;
    case 'cancelled': label = 'Cancelling'; break;
    default:
      label = p.phase === 'verifying' ? `Verifying (${VERIFY_NAME[p.verify] ?? p.verify})` : jobWords(p.op).running;
  }
  let note = '';
  if (card.paused && p.state !== 'paused') note = p.state === 'queued' ? ' · will start paused' : ' · pausing…';
  let counts = `${p.doneFiles}/${p.totalFiles} files · ${fmtSize(p.doneBytes)} of ${fmtSize(p.totalBytes)}`;
  if (card.failedCount) counts += ` · ${card.failedCount} failed`;
  let speed = '';
  if (card.speed) {
    const left = (totalOf(p) - workOf(p)) / card.speed;
    speed = `${fmtSize(card.speed)}/s · ${fmtEta(left)} left`;
  }
  return {
    label,
    note,
    queued: p.state === 'queued',
    paused: p.state === 'paused',
    pauseGlyph: card.paused ? '▶' : '⏸',
    percent: progressPercent(p),
    counts,
    speed,
    current: String(p.current ?? ''),
  };
}

/** How a finished job is told: {failures: true} or {toast: text}. */
export function doneOutcome(done, cardVerify = '') {
  const failed = Array.isArray(done.failed) ? done.failed : [];
  if (failed.length) return { failures: true };
  if (done.cancelled) return { toast: 'Operation cancelled' };
  const skipped = Number(done.skipped) || 0;
  const verified = Number(done.verified) || 0;
  const copied = (Number(done.doneFiles) || 0) - skipped - failed.length;
  let text = `${jobWords(done.op).done} ${copied} file(s)`;
  if (verified) {
    const hash = done.verify || cardVerify;
    text += `, ${verified} verified with ${VERIFY_NAME[hash] ?? hash}`;
  }
  if (skipped) text += `, ${skipped} skipped`;
  // An unpack tells the archive's entries it refused, so that "0 file(s)" is not all it says.
  const unsafe = Number(done.unsafe) || 0;
  if (unsafe) text += `, ${unsafeText(unsafe)}`;
  return { toast: text };
}

/** Whether a kind of job can be retried from its failures (copies and moves only). */
export const canRetry = (op) => op === 'copy' || op === 'move';

/**
 * The start of a retry: the ticked failed records as source-to-target pairs, everything
 * overwritten; null when nothing was ticked.
 */
export function retryRequest(op, verify, records) {
  if (!records.length) return null;
  return {
    op,
    sources: [],
    dest: '',
    conflict: 'overwrite',
    verify: verify || '',
    pairs: records.map((r) => ({ src: r.src, dst: r.dst })),
  };
}

/** The file-list filters: which statuses each shows. */
export const FILE_FILTERS = Object.freeze({
  All: null,
  Failed: ['failed'],
  Skipped: ['skipped', 'complete'],
  Verified: ['verified'],
});

/** The rows the file list draws and its count line. */
export function fileListView(files, filter, live) {
  const statuses = FILE_FILTERS[filter] ?? null;
  const matching = statuses ? files.filter((f) => statuses.includes(f.status)) : files;
  const rows = matching.length > FILE_LIST_LIMIT ? matching.slice(-FILE_LIST_LIMIT) : matching;
  const count = matching.length > FILE_LIST_LIMIT
    ? `Showing the latest ${FILE_LIST_LIMIT} of ${matching.length}`
    : `${matching.length} file(s)`;
  return { rows, count: count + (live ? ' · updating live' : ' · job finished') };
}

/** The file list's title: the kind with a capital, then " — file list". */
export const fileListTitle = (op) => `${op.charAt(0).toUpperCase()}${op.slice(1)} — file list`;
