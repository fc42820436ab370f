// The job panel feature: no commands of its own; it makes a card for every job another feature
// starts, and follows the back end's job events.
import { followJobs, wireJobs } from './events.js';

export function register() {
  followJobs();
}

export function wire() {
  // Before any job can start: a job's first reports may come before its id does.
  wireJobs();
}
