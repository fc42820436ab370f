// The job panel: one card per copy, move, pack or extract job of the back end, made when a
// feature announces the job (base/transfer.js), drawn from the job's "job-progress" reports,
// removed on its "job-done", with the outcome told afterwards.
// The card model (progress, speed, texts) is pure and takes the time as an argument, so it is
// tested without a page; the drawing and the dialogs sit below it.
import { invoke, listen } from '../../base/bridge.js';
import { themeChanged } from '../../base/events.js';
import { VERIFY_NAME, jobStarted, startTransfer } from '../../base/transfer.js';
import { esc, fmtSize, pad, $ } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { refreshAll } from '../../panels/load.js';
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

/** A monotonic time in milliseconds; replaced in tests. */
let clock = () => performance.now();
export function setClock(fn) {
  clock = fn ?? (() => performance.now());
}

// ---- the card model (pure) ----------------------------------------------------------------------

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

// ---- starting and following jobs --------------------------------------------------------------

/** Draws every card that has a report again (the speed graphs read the theme's colours). */
export function renderJobs() {
  for (const card of jobs.values()) if (card.p) renderJob(card);
}

let following = false;

/**
 * Makes a card for every job a feature announces, and draws the cards again when the theme
 * changes; once per page.
 */
export function followJobs() {
  if (following) return;
  following = true;
  jobStarted.subscribe(({ id, op, verify }) => trackJob(id, op, verify));
  themeChanged.subscribe(renderJobs);
}

let wired = false;

/** Follows the back end's job events; once per page (tried again while the bridge is missing). */
export function wireJobs() {
  if (wired) return;
  wired = true;
  try {
    listen('job-progress', onProgress);
    listen('job-done', onDone);
  } catch {
    wired = false;
  }
}

/** A "job-progress" event: to its card, or kept until the card exists. */
export function onProgress(p) {
  if (!p || p.id == null) return;
  const card = jobs.get(p.id);
  if (card) {
    progress(card, p);
    return;
  }
  if (!early.has(p.id)) early.set(p.id, { events: [], done: undefined });
  early.get(p.id).events.push(p);
}

/** A "job-done" event: finishes its card, or is kept until the card exists. */
export function onDone(d) {
  if (!d || d.id == null) return;
  const card = jobs.get(d.id);
  if (card) {
    finish(card, d);
    return;
  }
  if (!early.has(d.id)) early.set(d.id, { events: [], done: undefined });
  early.get(d.id).done = d;
}

const CARD_HTML =
  '<div class="title"><span class="label">Queued</span><span class="state"></span><span class="grow"></span>' +
  '<button class="q" data-a="up" title="Earlier in queue">↑</button>' +
  '<button class="q" data-a="down" title="Later in queue">↓</button>' +
  '<button data-a="pause" title="Pause / resume">⏸</button>' +
  '<button data-a="details" title="File list">☰</button>' +
  '<button data-a="cancel" title="Cancel">✕</button></div>' +
  '<div class="bar"><div></div></div>' +
  '<div class="stats"><span class="counts"></span><span class="speed"></span></div>' +
  '<canvas class="graph"></canvas>' +
  '<div class="current"><bdi></bdi></div>';

/** Makes the card of a job started elsewhere, and replays what the job reported before. */
export function trackJob(id, op, verify) {
  wireJobs();
  if (jobs.has(id)) return jobs.get(id);
  const card = newCard(id, op, verify);
  const el = document.createElement('div');
  el.className = 'job queued';
  el.dataset.id = String(id);
  el.innerHTML = CARD_HTML;
  card.el = el;
  card.parts = {
    label: el.querySelector('.label'),
    state: el.querySelector('.state'),
    pause: el.querySelector('[data-a="pause"]'),
    bar: el.querySelector('.bar > div'),
    counts: el.querySelector('.counts'),
    speed: el.querySelector('.speed'),
    graph: el.querySelector('.graph'),
    current: el.querySelector('.current bdi'),
  };
  // The buttons act without taking the focus from the panels.
  el.addEventListener('mousedown', (e) => {
    if (e.target.closest?.('button')) e.preventDefault();
  });
  el.addEventListener('click', (e) => {
    const a = e.target.closest?.('[data-a]');
    if (a && el.contains(a)) cardAction(card, a.dataset.a);
  });
  $('#jobs')?.append(el);
  jobs.set(id, card);

  const held = early.get(id);
  if (held) {
    early.delete(id);
    for (const p of held.events) progress(card, p);
    if (held.done) finish(card, held.done);
  }
  return card;
}

function progress(card, p) {
  const brought = applyProgress(card, p, clock());
  renderJob(card);
  if (brought) card.detail?.();
}

/** Draws a card from its latest report. */
export function renderJob(card) {
  if (!card.p || !card.el) return;
  const t = cardTexts(card);
  const parts = card.parts;
  setText(parts.label, t.label);
  setText(parts.state, t.note);
  card.el.classList.toggle('queued', t.queued);
  card.el.classList.toggle('paused', t.paused);
  // Replacing the pressed text node while the button is down makes the web view drop the
  // click, and cards are drawn up to ten times a second: only a new glyph is written.
  setText(parts.pause, t.pauseGlyph);
  parts.pause.classList.toggle('on', card.paused);
  parts.bar.style.width = `${t.percent.toFixed(1)}%`;
  setText(parts.counts, t.counts);
  setText(parts.speed, t.speed);
  setText(parts.current, t.current);
  if (parts.current.parentNode.title !== t.current) parts.current.parentNode.title = t.current;
  drawGraph(parts.graph, card.speeds);
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/** The speed graph: a line in the theme's accent with the area under it lightly filled. */
export function drawGraph(canvas, points) {
  const ratio = globalThis.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * ratio);
  const h = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  let ctx = null;
  try {
    ctx = canvas.getContext('2d');
  } catch {
    ctx = null;
  }
  if (!ctx) return;
  ctx.clearRect(0, 0, w, h);
  const n = points.length;
  if (n < 2) return;
  const scale = 1.15 * Math.max(...points) || 1;
  const x = (i) => (i / (n - 1)) * w;
  const y = (v) => h - (v / scale) * h;
  const accent = window.getComputedStyle(canvas).getPropertyValue('--accent').trim();
  ctx.beginPath();
  ctx.moveTo(x(0), y(points[0]));
  for (let i = 1; i < n; i++) ctx.lineTo(x(i), y(points[i]));
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1.5 * ratio;
  ctx.globalAlpha = 1;
  ctx.stroke();
  ctx.lineTo(w, h);
  ctx.lineTo(0, h);
  ctx.closePath();
  ctx.fillStyle = accent;
  ctx.globalAlpha = 0.18;
  ctx.fill();
  ctx.globalAlpha = 1;
}

function cardAction(card, action) {
  switch (action) {
    case 'up':
    case 'down':
      invoke('move_job', { id: card.id, delta: action === 'up' ? -1 : 1 })
        .then(followQueue)
        .catch((e) => toast(e, true));
      break;
    case 'pause':
      card.paused = !card.paused;
      invoke('pause_job', { id: card.id, paused: card.paused }).catch(() => {});
      if (card.p) {
        renderJob(card);
      } else {
        setText(card.parts.pause, card.paused ? '▶' : '⏸');
        card.parts.pause.classList.toggle('on', card.paused);
      }
      break;
    case 'details':
      showJobFiles(card);
      break;
    case 'cancel':
      invoke('cancel_job', { id: card.id }).catch(() => {});
      break;
    default:
      break;
  }
}

/** Puts the cards in the order of the queue the back end answered (ids without a card skipped). */
export function followQueue(order) {
  const root = $('#jobs');
  if (!root || !Array.isArray(order)) return;
  for (const id of order) {
    const card = jobs.get(id);
    if (card) root.append(card.el);
  }
}

/** A job's end: the card goes, both panels are listed again, and the outcome is told. */
function finish(card, done) {
  card.el.remove();
  jobs.delete(card.id);
  card.detail?.();
  refreshAll();
  const outcome = doneOutcome(done, card.verify);
  if (outcome.failures) showFailures(card, done);
  else toast(outcome.toast);
}

// ---- dialogs ----------------------------------------------------------------------------------

/** The failures of a finished job, with a retry of the ticked ones for copies and moves. */
export async function showFailures(card, done) {
  const failed = done.failed;
  const op = done.op ?? card.op;
  const verify = done.verify || card.verify;
  const retry = canRetry(op);
  const rows = failed
    .map((f, i) => {
      const src = String(f.src ?? '');
      return `<tr><td><input type="checkbox" name="f${i}" checked></td>` +
        `<td class="path" title="${esc(src)}"><bdi>${esc(src)}</bdi></td>` +
        `<td class="err">${esc(f.error ?? '')}</td></tr>`;
    })
    .join('');
  const hint = `Everything else finished${op === 'move' ? '; folders containing failed files were left in place' : ''}` +
    '. Retrying replaces any partial output at the destination.';
  const buttons = [{ label: 'Close', value: null }];
  if (retry) buttons.push({ label: 'Retry selected', value: 'retry', cls: 'primary' });
  const result = await modal({
    title: `${failed.length} item(s) could not be ${jobWords(op).failed}`,
    wide: true,
    body:
      '<div class="results"><table><thead><tr>' +
      '<th><input type="checkbox" class="all" checked title="Tick or clear every row"></th><th>File</th><th>Problem</th>' +
      `</tr></thead><tbody>${rows}</tbody></table></div>` +
      `<p class="hint">${esc(hint)}</p>`,
    buttons,
    onOpen(el) {
      const all = el.querySelector('input.all');
      all.addEventListener('change', () => {
        for (const box of el.querySelectorAll('tbody input[type="checkbox"]')) box.checked = all.checked;
      });
      el.querySelector(`.buttons button[data-b="${buttons.length - 1}"]`)?.focus();
    },
  });
  if (result?.value !== 'retry') return;
  const ticked = failed.filter((_, i) => result.data[`f${i}`] === true);
  const request = retryRequest(op, verify, ticked);
  if (!request) return;
  try {
    await startTransfer(request);
  } catch (e) {
    toast(e, true);
  }
}

/** The live per-file list of a job, redrawn at most every FILE_LIST_DELAY_MS. */
export function showJobFiles(card) {
  let filter = 'All';
  let timer = null;
  let el = null;
  const filters = Object.keys(FILE_FILTERS)
    .map((f) => `<button type="button" data-f="${f}"${f === filter ? ' class="on"' : ''}>${f}</button>`)
    .join('');
  const draw = () => {
    timer = null;
    if (!el) return;
    const live = jobs.get(card.id) === card;
    const { rows, count } = fileListView(card.files, filter, live);
    el.querySelector('.count').textContent = count;
    el.querySelector('tbody').innerHTML = rows
      .map((f) => {
        const st = STATUS[f.status] ?? { glyph: '', label: String(f.status ?? '') };
        const src = String(f.src ?? '');
        const tip = `${src} → ${f.dst ?? ''}`;
        const result = f.error ? `<td class="err">${esc(f.error)}</td>` : `<td>${esc(st.label)}</td>`;
        return `<tr class="st-${esc(f.status)}"><td>${st.glyph}</td>` +
          `<td class="path" title="${esc(tip)}"><bdi>${esc(src)}</bdi></td>` +
          `<td class="num">${esc(fmtSize(f.size))}</td>${result}</tr>`;
      })
      .join('');
  };
  const schedule = () => {
    if (timer === null) timer = setTimeout(draw, FILE_LIST_DELAY_MS);
  };
  modal({
    title: fileListTitle(card.op),
    wide: true,
    body:
      `<div class="filters">${filters}</div>` +
      '<div class="results"><table><thead><tr><th></th><th>File</th><th>Size</th><th>Result</th></tr></thead>' +
      '<tbody></tbody></table></div><p class="hint count"></p>',
    buttons: [{ label: 'Close', value: 'ok', cls: 'primary' }],
    onOpen(dialog) {
      el = dialog;
      dialog.querySelector('.filters').addEventListener('click', (e) => {
        const b = e.target.closest?.('button[data-f]');
        if (!b) return;
        filter = b.dataset.f;
        for (const other of dialog.querySelectorAll('.filters button')) other.classList.toggle('on', other === b);
        draw();
      });
      draw();
      dialog.querySelector('.buttons button').focus();
    },
  }).then(() => {
    el = null;
    clearTimeout(timer);
    timer = null;
    if (card.detail === schedule) card.detail = null;
  });
  card.detail = schedule;
}
