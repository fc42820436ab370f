// Jobs of the back end, from the page's side: the choices a copy or move offers (what to do
// with existing files, how to verify), and starting a job. Features that start jobs (file
// operations, archives, a retry) announce each one here; the job panel follows the
// announcements and draws a card for each, so no starter imports the panel.
import { invoke } from './bridge.js';
import { settings } from './settings.js';
import { signal } from './signal.js';

/** Conflict policies offered by the copy and move dialog, in order. */
export const CONFLICTS = Object.freeze([
  { value: 'older', label: 'Overwrite older' },
  { value: 'skip', label: 'Skip existing' },
  { value: 'overwrite', label: 'Overwrite all' },
  { value: 'rename', label: 'Keep both (rename new)' },
  { value: 'resume', label: 'Resume (skip complete files, continue partial ones)' },
]);

/** Verification choices; the empty value means none and is sent as null. */
export const VERIFY = Object.freeze([
  { value: '', label: 'Off' },
  { value: 'xxh3', label: 'xxHash3 (fast)' },
  { value: 'sha256', label: 'SHA-256' },
  { value: 'blake3', label: 'BLAKE3' },
]);
export const VERIFY_NAME = Object.freeze(Object.fromEntries(VERIFY.map((v) => [v.value, v.label])));

/** The dialog's first choices: the last ones confirmed, or the defaults when those are unknown. */
export function transferDefaults(s = settings) {
  return {
    conflict: CONFLICTS.some((c) => c.value === s.conflict) ? s.conflict : 'older',
    verify: VERIFY.some((v) => v.value === s.verify) ? s.verify : '',
  };
}

/** A job was started: {id, op, verify}. The job panel makes its card. */
export const jobStarted = signal();

/** Tells the page about a job the back end started (`op`: copy, move, extract or pack). */
export function announceJob(id, op, verify = '') {
  jobStarted.emit({ id, op, verify: verify || '' });
}

/**
 * Starts a copy or move job and announces it as `kind` (the card's kind: "extract" for a copy
 * out of an archive). A refusal rejects with the back end's text and announces nothing.
 * Answers the job id.
 */
export async function startTransfer({ op, sources = [], dest = '', conflict, verify = '', pairs = null }, kind = op) {
  const args = { op, sources, dest, conflict, verify: verify || null };
  if (pairs) args.pairs = pairs;
  const id = await invoke('start_transfer', args);
  announceJob(id, kind, verify);
  return id;
}
