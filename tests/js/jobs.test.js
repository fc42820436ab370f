// The job panel: the card model with a fixed clock (speed window, graph points, texts), the
// outcome of a finished job, retries, the file list, and the cards and dialogs in a document.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const M = await import('../../ui/app/features/jobs/model.js');
const E = await import('../../ui/app/features/jobs/events.js');
const { drawGraph } = await import('../../ui/app/features/jobs/graph.js');
const { startTransfer } = await import('../../ui/app/base/transfer.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');

// jsdom draws nothing on canvases; the graph test hands in its own recording context.
window.HTMLCanvasElement.prototype.getContext = () => null;
registerFeatures();

const dialog = () => modalStack.at(-1)?.el ?? null;
const closeDialogs = () => {
  while (modalStack.length) modalStack.at(-1).close(null);
};

/** A "job-progress" payload with sensible defaults. */
const report = (over = {}) => ({
  id: 1, op: 'copy', state: 'running', phase: 'copying', current: '/src/a',
  doneBytes: 0, verifiedBytes: 0, totalBytes: 0, verify: null, doneFiles: 0, totalFiles: 0, files: [],
  ...over,
});
const rec = (src, status, error = null, size = 10) => ({ src, dst: `/dst/${src.split('/').pop()}`, status, size, error });

// ---- the model ----------------------------------------------------------------------------------

test('speed: only after half a second of running, over the last five seconds, emptied outside running', () => {
  const card = M.newCard(1, 'copy', '');
  const T0 = 10_000;
  const MB = 1_000_000;
  const steps = [
    // [time offset, state, doneBytes, expected speed]
    [0, 'running', 0, null],
    [400, 'running', 400_000, null],
    [600, 'running', 600_000, MB],
    [3000, 'running', 3 * MB, MB],
    // the window keeps 5 s: the sample at 0 goes once it is older than that
    [5800, 'running', 4 * MB, (4 * MB - 3 * MB) / 2.8],
    [6000, 'paused', 4 * MB, null],
    [6400, 'running', 4 * MB, null],
    [7000, 'running', 5 * MB, (MB / 0.6)],
  ];
  for (const [dt, state, doneBytes, want] of steps) {
    M.applyProgress(card, report({ state, doneBytes, totalBytes: 10 * MB }), T0 + dt);
    if (want === null) assert.equal(card.speed, null, `t=${dt}`);
    else assert.ok(Math.abs(card.speed - want) < 1e-6, `t=${dt}: ${card.speed} vs ${want}`);
  }
  assert.equal(card.samples.length, 2, 'samples start anew after the pause');
});

test('graph: one point per second at most, 90 kept; speed never below zero after a retry reset', () => {
  const card = M.newCard(1, 'copy', '');
  let t = 50_000;
  M.applyProgress(card, report({ doneBytes: 0, totalBytes: 1e9 }), t);
  for (let i = 1; i <= 1000; i++) {
    t += 250;
    M.applyProgress(card, report({ doneBytes: i * 1000, totalBytes: 1e9 }), t);
  }
  // 250 s of reports every 250 ms: one point per full second once the speed exists
  assert.equal(card.speeds.length, M.GRAPH_POINTS);
  assert.ok(card.speeds.every((s) => Math.abs(s - 4000) < 1e-6), 'steady 4000 B/s');

  // the back end starts a file over: work falls, the speed shows as 0, not negative
  M.applyProgress(card, report({ doneBytes: 0, totalBytes: 1e9 }), t + 1000);
  assert.equal(card.speed, 0);
  assert.equal(M.cardTexts(card).speed, '', 'a zero speed tells no time left');
  assert.equal(card.speeds.at(-1), 0);
});

test('the bar: by bytes (verification counts twice), else by files, else empty', () => {
  const cases = [
    [{ totalBytes: 1000, doneBytes: 250 }, 25],
    [{ totalBytes: 1000, doneBytes: 1000, verify: 'sha256' }, 50],
    [{ totalBytes: 1000, doneBytes: 1000, verifiedBytes: 500, verify: 'sha256' }, 75],
    [{ totalBytes: 1000, doneBytes: 1000, verifiedBytes: 1000, verify: 'xxh3' }, 100],
    [{ totalBytes: 3, doneBytes: 1 }, 33.3],
    [{ totalBytes: 0, doneFiles: 1, totalFiles: 4 }, 25],
    [{ totalBytes: 0, doneFiles: 0, totalFiles: 0 }, 0],
    // a count past the total never draws past the end
    [{ totalBytes: 10, doneBytes: 30 }, 100],
  ];
  for (const [over, pct] of cases) assert.equal(M.progressPercent(report(over)), pct, JSON.stringify(over));
});

test('card texts: labels by state and phase, pause notes, counts, speed and time left', () => {
  const card = M.newCard(7, 'move', 'sha256');
  const texts = (over, paused = false) => {
    card.paused = paused;
    card.p = report({ op: 'move', ...over });
    return M.cardTexts(card);
  };
  assert.equal(texts({ state: 'queued' }).label, 'Queued — waiting for the disk');
  assert.equal(texts({ state: 'queued' }, true).note, ' · will start paused');
  assert.equal(texts({ state: 'running' }, true).note, ' · pausing…');
  assert.equal(texts({ state: 'paused' }, true).note, '');
  assert.equal(texts({ state: 'paused' }, true).pauseGlyph, '▶');
  assert.equal(texts({ state: 'running' }).pauseGlyph, '⏸');
  assert.equal(texts({ state: 'running' }).label, 'Moving');
  assert.equal(texts({ state: 'running', phase: 'verifying', verify: 'sha256' }).label, 'Verifying (SHA-256)');
  assert.equal(texts({ state: 'running', op: 'pack' }).label, 'Packing');
  assert.equal(texts({ state: 'running', op: 'whatever' }).label, 'Copying');
  assert.equal(texts({ state: 'done' }).label, 'Finishing');
  assert.equal(texts({ state: 'cancelled' }).label, 'Cancelling');
  assert.equal(texts({ state: 'queued' }).queued, true);

  card.failedCount = 2;
  card.speed = 1024 * 1024;
  const t = texts({ doneFiles: 3, totalFiles: 10, doneBytes: 1.5 * 1024 * 1024, totalBytes: 300 * 1024 * 1024, verify: 'sha256' });
  assert.equal(t.counts, '3/10 files · 1.5 MB of 300 MB · 2 failed');
  // verification doubles the work: 600 MB less 1.5 MB at 1 MB/s
  assert.equal(t.speed, '1.0 MB/s · 9:59 left');
});

test('fmtEta: minutes and seconds, hours when there are any, nothing for what cannot be told', () => {
  const cases = [[0, '0:00'], [59.4, '0:59'], [59.6, '1:00'], [3599, '59:59'], [3600, '1:00:00'],
    [3725, '1:02:05'], [90061, '25:01:01'], [-1, ''], [NaN, ''], [Infinity, '']];
  for (const [s, want] of cases) assert.equal(M.fmtEta(s), want, String(s));
});

test('the outcome of a finished job', () => {
  const failed = [rec('/a', 'failed', 'boom')];
  const cases = [
    [{ op: 'copy', doneFiles: 10, skipped: 0, verified: 0, failed, cancelled: false }, { failures: true }],
    [{ op: 'copy', doneFiles: 4, skipped: 0, verified: 0, failed: [], cancelled: true }, { toast: 'Operation cancelled' }],
    [{ op: 'copy', doneFiles: 10, skipped: 2, verified: 0, failed: [] }, { toast: 'Copied 8 file(s), 2 skipped' }],
    [{ op: 'move', doneFiles: 3, skipped: 0, verified: 3, verify: 'blake3', failed: [] }, { toast: 'Moved 3 file(s), 3 verified with BLAKE3' }],
    [{ op: 'extract', doneFiles: 5, skipped: 1, verified: 0, failed: [] }, { toast: 'Extracted 4 file(s), 1 skipped' }],
    [{ op: 'pack', doneFiles: 1, skipped: 0, verified: 0, failed: [] }, { toast: 'Packed 1 file(s)' }],
    // entries of an archive that were left out as unsafe are told, never taken for files
    [{ op: 'extract', doneFiles: 0, skipped: 0, verified: 0, unsafe: 2, failed: [] }, { toast: 'Extracted 0 file(s), 2 unsafe entries left out' }],
    [{ op: 'extract', doneFiles: 3, skipped: 1, verified: 0, unsafe: 1, failed: [] }, { toast: 'Extracted 2 file(s), 1 skipped, 1 unsafe entry left out' }],
  ];
  for (const [done, want] of cases) assert.deepEqual(M.doneOutcome(done), want, JSON.stringify(done));
  // the hash named is the page's choice when the report leaves it out
  assert.equal(M.doneOutcome({ op: 'copy', doneFiles: 1, skipped: 0, verified: 1, failed: [] }, 'xxh3').toast,
    'Copied 1 file(s), 1 verified with xxHash3 (fast)');
});

test('a retry sends no sources, no destination and the ticked records as pairs, overwriting', () => {
  const records = [rec('/s/a', 'failed', 'x'), rec('/s/b', 'failed', 'y')];
  assert.deepEqual(M.retryRequest('move', 'sha256', records), {
    op: 'move', sources: [], dest: '', conflict: 'overwrite', verify: 'sha256',
    pairs: [{ src: '/s/a', dst: '/dst/a' }, { src: '/s/b', dst: '/dst/b' }],
  });
  assert.equal(M.retryRequest('copy', '', []), null);
  assert.equal(M.canRetry('copy') && M.canRetry('move'), true);
  assert.equal(M.canRetry('pack') || M.canRetry('extract'), false);
});

test('the file list: filters, the latest 2000, and its count line', () => {
  const files = [];
  for (let i = 0; i < 2500; i++) files.push(rec(`/s/${i}`, ['done', 'verified', 'skipped', 'complete', 'failed'][i % 5]));
  const all = M.fileListView(files, 'All', true);
  assert.equal(all.rows.length, 2000);
  assert.equal(all.rows[0].src, '/s/500', 'the latest ones');
  assert.equal(all.count, 'Showing the latest 2000 of 2500 · updating live');
  assert.equal(M.fileListView(files, 'All', false).count, 'Showing the latest 2000 of 2500 · job finished');
  const skipped = M.fileListView(files, 'Skipped', true);
  assert.equal(skipped.count, '1000 file(s) · updating live');
  assert.ok(skipped.rows.every((f) => f.status === 'skipped' || f.status === 'complete'));
  assert.deepEqual(new Set(M.fileListView(files, 'Failed', true).rows.map((f) => f.status)), new Set(['failed']));
  assert.equal(M.fileListView(files, 'Verified', true).rows.length, 500);
  assert.equal(M.fileListTitle('pack'), 'Pack — file list');
  assert.equal(M.fileListTitle('extract'), 'Extract — file list');
});

// ---- in the page --------------------------------------------------------------------------------

/** Both panels built and listed; `answers` add or replace commands of the fake shell. */
async function page(answers = {}) {
  closeDialogs();
  for (const card of M.jobs.values()) card.el.remove();
  M.jobs.clear();
  M.early.clear();
  const shell = fakeShell({ '/w': [{ name: 'a.txt' }], '/v': [{ name: 'b.txt' }] }, {
    pause_job: () => null,
    cancel_job: () => null,
    ...answers,
  });
  await showFolders('/w', '/v');
  clearToasts();
  shell.calls.length = 0;
  return shell;
}

const cardEl = (id) => document.querySelector(`#jobs .job[data-id="${id}"]`);
const click = (el) => el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));

test('events that come before the id: replayed into the card, and an early end tells once and leaves no card', async () => {
  let next = 40;
  const shell = await page({
    start_transfer: (args) => {
      const id = ++next;
      // the back end's first reports overtake the answer
      E.onProgress(report({ id, state: 'queued', totalFiles: 2, totalBytes: 20 }));
      E.onProgress(report({ id, state: 'running', doneFiles: 1, totalFiles: 2, doneBytes: 10, totalBytes: 20,
        files: [rec('/w/a.txt', 'done')] }));
      if (args.dest === '/v/quick') E.onDone({ id, op: 'copy', verify: null, cancelled: false, doneFiles: 2, skipped: 0, verified: 0, failed: [] });
      return id;
    },
  });
  const id = await startTransfer({ op: 'copy', sources: ['/w/a.txt'], dest: '/v', conflict: 'older' });
  const el = cardEl(id);
  assert.ok(el, 'a card for the job');
  assert.equal(M.jobs.get(id).files.length, 1);
  assert.equal(el.querySelector('.counts').textContent, '1/2 files · 10 B of 20 B');
  assert.equal(el.querySelector('.bar > div').style.width, '50%');
  assert.equal(el.classList.contains('queued'), false);
  assert.equal(M.early.size, 0);
  assert.deepEqual(shell.sent('start_transfer')[0], { op: 'copy', sources: ['/w/a.txt'], dest: '/v', conflict: 'older', verify: null });

  const quick = await startTransfer({ op: 'copy', sources: ['/w/a.txt'], dest: '/v/quick', conflict: 'older' });
  await settle();
  assert.equal(cardEl(quick), null, 'no card stays behind');
  assert.equal(M.jobs.has(quick), false);
  assert.deepEqual(toasts(), [{ text: 'Copied 2 file(s)', error: false }]);
  // both panels are listed again after the end
  assert.deepEqual(shell.sent('list_dir').map((a) => a.path).sort(), ['/v', '/w']);
});

test('a refused start makes no card and passes the refusal on', async () => {
  await page({ start_transfer: () => { throw 'invalid args `conflict` for command `start_transfer`: unknown variant'; } });
  await assert.rejects(startTransfer({ op: 'copy', sources: ['/w/a.txt'], dest: '/v', conflict: 'bogus' }),
    (e) => e === 'invalid args `conflict` for command `start_transfer`: unknown variant');
  assert.equal(document.querySelectorAll('#jobs .job').length, 0);
});

test('card buttons: pause keeps its text node until the glyph changes, queue order follows move_job', async () => {
  const shell = await page({ move_job: ({ id }) => (id === 3 ? [3, 99, 1, 2] : [1, 2, 3]) });
  for (const id of [1, 2, 3]) E.trackJob(id, 'copy', '');
  const order = () => [...document.querySelectorAll('#jobs .job')].map((e) => Number(e.dataset.id));
  assert.deepEqual(order(), [1, 2, 3]);
  const el = cardEl(1);
  assert.equal(el.querySelector('.label').textContent, 'Queued');
  assert.ok(el.classList.contains('queued'), 'the queue buttons show on a queued card');

  E.onProgress(report({ id: 1, state: 'queued' }));
  const pause = el.querySelector('[data-a="pause"]');
  const node = pause.firstChild;
  E.onProgress(report({ id: 1, state: 'queued' }));
  assert.equal(pause.firstChild, node, 'the same glyph keeps its text node');
  click(pause);
  assert.deepEqual(shell.sent('pause_job'), [{ id: 1, paused: true }]);
  assert.equal(pause.textContent, '▶');
  assert.ok(pause.classList.contains('on'), 'the drawn sign follows the request');
  assert.equal(el.querySelector('.state').textContent, ' · will start paused');
  E.onProgress(report({ id: 1, state: 'running' }));
  assert.equal(el.querySelector('.state').textContent, ' · pausing…');
  assert.equal(el.classList.contains('queued'), false);
  E.onProgress(report({ id: 1, state: 'paused' }));
  assert.ok(el.classList.contains('paused'));
  assert.equal(el.querySelector('.label').textContent, 'Paused');
  const glyphNode = pause.firstChild;
  E.onProgress(report({ id: 1, state: 'paused' }));
  assert.equal(pause.firstChild, glyphNode);

  click(cardEl(3).querySelector('[data-a="up"]'));
  await settle();
  assert.deepEqual(shell.sent('move_job'), [{ id: 3, delta: -1 }]);
  assert.deepEqual(order(), [3, 1, 2], 'cards follow the queue; ids without a card are passed over');

  click(cardEl(2).querySelector('[data-a="cancel"]'));
  assert.deepEqual(shell.sent('cancel_job'), [{ id: 2 }]);
  assert.ok(cardEl(2), 'the card waits for the job to say it ended');
});

test('the speed graph is drawn at the device pixel ratio in the theme accent', async () => {
  await page();
  const drawn = [];
  const ctx = new Proxy({}, {
    get: (o, k) => (k in o ? o[k] : (...a) => drawn.push([k, ...a])),
    set: (o, k, v) => { o[k] = v; drawn.push([`=${String(k)}`, v]); return true; },
  });
  const canvas = document.createElement('canvas');
  Object.defineProperty(canvas, 'clientWidth', { value: 100 });
  Object.defineProperty(canvas, 'clientHeight', { value: 26 });
  canvas.getContext = () => ctx;
  canvas.style.setProperty('--accent', '#123456');
  globalThis.devicePixelRatio = 2;
  try {
    drawGraph(canvas, [0, 10, 20]);
  } finally {
    delete globalThis.devicePixelRatio;
  }
  assert.equal(canvas.width, 200);
  assert.equal(canvas.height, 52);
  assert.ok(drawn.some((d) => d[0] === '=strokeStyle' && d[1] === '#123456'));
  assert.ok(drawn.some((d) => d[0] === '=lineWidth' && d[1] === 3));
  assert.ok(drawn.some((d) => d[0] === '=globalAlpha' && d[1] === 0.18));
  // the highest point sits at 1/1.15 of the height, the last one at the right edge
  const lines = drawn.filter((d) => d[0] === 'lineTo');
  assert.deepEqual(lines[1].slice(1).map((v) => Math.round(v * 1000) / 1000), [200, Math.round((52 - 52 / 1.15) * 1000) / 1000]);
  drawn.length = 0;
  drawGraph(canvas, [5]);
  assert.deepEqual(drawn.map((d) => d[0]), ['clearRect'], 'one point draws nothing');
});

test('failures: a hostile name stays text, rows can be unticked, the retry sends the ticked pairs', async () => {
  let next = 200;
  const shell = await page({ start_transfer: () => ++next });
  const id = await startTransfer({ op: 'copy', sources: ['/w/a.txt'], dest: '/v', conflict: 'older', verify: 'xxh3' });
  const bad = `/w/${HOSTILE}`;
  const failed = [
    { src: bad, dst: `/v/${HOSTILE}`, status: 'failed', size: 3, error: `${bad}: Is a directory (os error 21)` },
    { src: '/w/b', dst: '/v/b', status: 'failed', size: 1, error: null },
    { src: '/w/c', dst: '/v/c', status: 'failed', size: 1, error: 'Disk full' },
  ];
  E.onDone({ id, op: 'copy', verify: 'xxh3', cancelled: false, doneFiles: 10, skipped: 0, verified: 7, failed });
  await settle();
  assert.deepEqual(toasts(), [], 'failures are told in the dialog, not in toasts');
  const d = dialog();
  assert.equal(d.querySelector('h2').textContent, '3 item(s) could not be copied');
  assert.equal(d.querySelector('b'), null, 'no markup from the name');
  const cells = [...d.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].slice(1).map((td) => td.textContent));
  assert.deepEqual(cells, [[bad, `${bad}: Is a directory (os error 21)`], ['/w/b', ''], ['/w/c', 'Disk full']]);
  assert.equal(d.querySelector('tbody td.path').title, bad);
  assert.equal(d.querySelector('.hint').textContent, 'Everything else finished. Retrying replaces any partial output at the destination.');
  const buttons = [...d.querySelectorAll('.buttons button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['Close', 'Retry selected']);
  assert.equal(document.activeElement, buttons[1], 'Retry selected has the focus');

  d.querySelectorAll('tbody input')[1].checked = false;
  shell.calls.length = 0;
  click(buttons[1]);
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(shell.sent('start_transfer'), [{
    op: 'copy', sources: [], dest: '', conflict: 'overwrite', verify: 'xxh3',
    pairs: [{ src: bad, dst: `/v/${HOSTILE}` }, { src: '/w/c', dst: '/v/c' }],
  }]);
  assert.ok(cardEl(next), 'the retry is a job with its own card');

  // a move says what it left behind; clearing every row and retrying only closes
  const moveId = await startTransfer({ op: 'move', sources: ['/w/a.txt'], dest: '/v', conflict: 'older' });
  E.onDone({ id: moveId, op: 'move', verify: null, cancelled: false, doneFiles: 1, skipped: 0, verified: 0, failed: failed.slice(1, 2) });
  await settle();
  assert.match(dialog().querySelector('.hint').textContent, /; folders containing failed files were left in place\./);
  const all = dialog().querySelector('thead input.all');
  all.checked = false;
  all.dispatchEvent(new window.Event('change'));
  assert.ok([...dialog().querySelectorAll('tbody input')].every((b) => !b.checked));
  shell.calls.length = 0;
  click(dialog().querySelector('.buttons button[data-b="1"]'));
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(shell.sent('start_transfer'), []);
});

test('a failed pack job offers only Close; its file list is titled Pack and says when the job finished', async () => {
  await page();
  const card = E.trackJob(500, 'pack', '');
  E.onProgress(report({ id: 500, op: 'pack', state: 'running', files: [rec('/v/x.zip', 'done')] }));
  click(card.el.querySelector('[data-a="details"]'));
  const list = dialog();
  assert.equal(list.querySelector('h2').textContent, 'Pack — file list');
  assert.equal(list.querySelector('.count').textContent, '1 file(s) · updating live');
  assert.equal(list.querySelector('tbody tr').className, 'st-done');
  assert.equal(list.querySelector('tbody td.path').title, '/v/x.zip → /dst/x.zip');

  E.onDone({ id: 500, op: 'pack', verify: null, cancelled: false, doneFiles: 1, skipped: 0, verified: 0,
    failed: [rec('/v/x.zip', 'failed', 'No space left on device (os error 28)')] });
  await settle();
  const failures = dialog();
  assert.equal(failures.querySelector('h2').textContent, '1 item(s) could not be packed');
  assert.deepEqual([...failures.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Close']);
  failures.querySelector('.buttons button').click();
  await new Promise((r) => setTimeout(r, M.FILE_LIST_DELAY_MS + 50));
  assert.equal(dialog(), list, 'the file list stays open');
  assert.equal(list.querySelector('.count').textContent, '1 file(s) · job finished');
  closeDialogs();
});

test('a cancelled job without failures tells only that', async () => {
  await page();
  E.trackJob(600, 'copy', '');
  E.onDone({ id: 600, op: 'copy', verify: null, cancelled: true, doneFiles: 3, skipped: 0, verified: 0, failed: [] });
  await settle();
  assert.deepEqual(toasts(), [{ text: 'Operation cancelled', error: false }]);
  assert.equal(modalStack.length, 0);
  assert.equal(cardEl(600), null);
});
