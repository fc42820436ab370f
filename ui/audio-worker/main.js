// The audio level analysis worker: one request in (the decoded samples, handed over), one
// answer out. A failure inside raises the worker's error event and answers nothing; the page
// ends the worker either way.
import { analyse } from './analysis.js';

self.addEventListener('message', (e) => {
  self.postMessage(analyse(e.data));
});
