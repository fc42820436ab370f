// The job panel follows jobs: one card per copy, move, pack or extract job of the back end,
// made when a feature announces the job (base/transfer.js), drawn from the job's
// "job-progress" reports, removed on its "job-done", with the outcome told afterwards. A job's
// first reports may come before its id does; the model keeps them until the card exists.
import { listen } from '../../base/bridge.js';
import { themeChanged } from '../../base/events.js';
import { jobStarted } from '../../base/transfer.js';
import { toast } from '../../kit/toast.js';
import { refreshAll } from '../../panels/load.js';
import { makeCardElement, renderJob } from './card.js';
import { showFailures } from './failures.js';
import { applyProgress, doneOutcome, holdDone, holdProgress, jobs, newCard, takeHeld } from './model.js';

/** A monotonic time in milliseconds; replaced in tests. */
let clock = () => performance.now();
export function setClock(fn) {
  clock = fn ?? (() => performance.now());
}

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
  if (card) progress(card, p);
  else holdProgress(p);
}

/** A "job-done" event: finishes its card, or is kept until the card exists. */
export function onDone(d) {
  if (!d || d.id == null) return;
  const card = jobs.get(d.id);
  if (card) finish(card, d);
  else holdDone(d);
}

/** Makes the card of a job started elsewhere, and replays what the job reported before. */
export function trackJob(id, op, verify) {
  wireJobs();
  if (jobs.has(id)) return jobs.get(id);
  const card = newCard(id, op, verify);
  makeCardElement(card);
  jobs.set(id, card);

  const held = takeHeld(id);
  if (held) {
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
