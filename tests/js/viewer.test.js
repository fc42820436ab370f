// The viewer and quick view: the markup of previews (a text holding markup stays text), where
// N and P step to, the viewer's keys, the folder facts; then in a page against an in-memory
// shell: the viewer's loads racing each other, quick view's quiet time on a clock of the
// test's own, late answers dropped by qv.seq, and one folder count at a time.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { previewHtml, textBlocks, chunkSize, CHUNK_LINES, CHUNK_CHARS, ROW_CHARS } = await import('../../ui/app/kit/preview.js');
const { stepTarget, viewerKeyAction, folderFacts, sizeToastText } = await import('../../ui/app/features/viewer/preview.js');
const { qvClock, QV_DELAY_MS, toggleQuickView, updateQuickView } =
  await import('../../ui/app/features/viewer/quickview.js');
const { run } = await import('../../ui/app/commands/registry.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { panes, view, newTab, T, UP_ENTRY } = await import('../../ui/app/panels/model.js');
const { buildPane } = await import('../../ui/app/panels/panes.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { setActive } = await import('../../ui/app/panels/active.js');
const { setCursor } = await import('../../ui/app/panels/rows.js');
const { modalStack, dialogKey } = await import('../../ui/app/kit/dialog.js');

registerFeatures();

/** Markup parsed into a detached element, as the page would show it. */
const parse = (html) => {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
};

test('previewHtml: text is escaped, in blocks of rows that give the text back, with the truncation note', () => {
  const text = `${HOSTILE}\n<script>alert(1)</script>\n&amp; stays as typed\n`;
  const shown = parse(previewHtml({ kind: 'text', text, dataUrl: '', size: 80, truncated: false }));
  assert.equal(shown.querySelector('pre').textContent, text);
  assert.equal(shown.querySelectorAll('b, script').length, 0);
  assert.equal(shown.querySelector('pre').attributes.length, 0);

  // Two full blocks and 40 rows more; the note sits in the last block, after two breaks.
  const lines = Array.from({ length: 2 * CHUNK_LINES + 40 }, (_, i) => `line ${i}`).join('\n');
  const big = parse(previewHtml({ kind: 'text', text: lines, dataUrl: '', size: 3 * 1024 * 1024, truncated: true }));
  const blocks = big.querySelectorAll('pre > .chunk');
  assert.equal(blocks.length, 3);
  assert.equal(blocks[2].querySelectorAll('br').length, 2);
  assert.equal(blocks[0].getAttribute('style'), `--lines:${CHUNK_LINES};--chars:${blocks[0].textContent.length}`);
  assert.match(blocks[2].getAttribute('style'), /^--lines:40;--chars:\d+$/);
  assert.equal(big.textContent, `${lines}… truncated — showing the first part of 3.0 MB`);
  assert.equal(previewHtml({ kind: 'hex', text: '', dataUrl: '', size: 0, truncated: false }), '<pre></pre>');
});

test('blocks end at line ends while they fit; a line longer than a row goes on in marked rows', () => {
  const rowsOf = (blocks) => blocks.map((b) => b.rows.map((r) => `${r.cont ? '+' : ''}${r.text.length}`));
  const join = (blocks) => blocks.flatMap((b) => b.rows.map((r) => r.text)).join('');
  // Lines of 100 characters: a block fills up to its characters' bound.
  const per = Math.min(CHUNK_LINES, Math.floor(CHUNK_CHARS / 100));
  const many = `${'x'.repeat(99)}\n`.repeat(3 * per + 10);
  const b1 = textBlocks(many);
  assert.deepEqual(b1.map((b) => b.rows.length), [per, per, per, 10]);
  assert.equal(join(b1), many);
  // One line of 2.5 rows, then a short one: the pieces carry on, the line feed stays with the last.
  const long = `${'y'.repeat(2 * ROW_CHARS + ROW_CHARS / 2)}\nshort`;
  const b2 = textBlocks(long);
  assert.deepEqual(rowsOf(b2).flat(), [`${ROW_CHARS}`, `+${ROW_CHARS}`, `+${ROW_CHARS / 2 + 1}`, '5']);
  assert.equal(join(b2), long);
  // A line exactly one row long, line feed and all, is one row; a surrogate pair is never split.
  assert.deepEqual(rowsOf(textBlocks(`${'z'.repeat(ROW_CHARS)}\n`)).flat(), [`${ROW_CHARS + 1}`]);
  const emoji = `${'w'.repeat(ROW_CHARS - 1)}😀tail`;
  const b3 = textBlocks(emoji);
  assert.deepEqual(rowsOf(b3).flat(), [`${ROW_CHARS - 1}`, '+6']);
  assert.equal(join(b3), emoji);
  // In markup: the carried-on rows start on a row of their own after an empty mark.
  const shown = parse(previewHtml({ kind: 'text', text: long, size: long.length, truncated: false }));
  assert.equal(shown.querySelectorAll('.cont').length, 2);
  assert.equal(shown.querySelectorAll('.cont')[0].textContent, '');
  assert.equal(shown.textContent, long);
  // One-line data of 2 MiB: rows of ROW_CHARS, at most CHUNK_CHARS to a block.
  const oneLine = 'v'.repeat(2 << 20);
  const b4 = textBlocks(oneLine);
  assert.equal(b4.length, (2 << 20) / CHUNK_CHARS);
  assert.ok(b4.every((b) => chunkSize(b) === `--lines:${CHUNK_CHARS / ROW_CHARS};--chars:${CHUNK_CHARS}`));
  assert.deepEqual(textBlocks(''), []);
});

test('previewHtml: an image is an img of the data URL with empty alternative text', () => {
  const url = 'data:image/png;base64,iVBORw0KGgo=';
  const img = parse(previewHtml({ kind: 'image', text: '', dataUrl: url, size: 8, truncated: false })).querySelector('img');
  assert.equal(img.getAttribute('src'), url);
  assert.equal(img.getAttribute('alt'), '');
  // A URL that tried to leave the attribute stays inside it.
  const odd = parse(previewHtml({ kind: 'image', dataUrl: 'data:x" onerror="alert(1)', size: 1 }));
  assert.equal(odd.querySelector('img').getAttribute('onerror'), null);
});

test('stepping goes to the nearest file in its direction, skipping folders and "..", never wrapping', () => {
  const f = (name) => ({ name, isDir: false });
  const d = (name) => ({ name, isDir: true });
  const entries = [UP_ENTRY, d('a'), f('one'), d('b'), d('c'), f('two'), f('three')];
  const cases = [
    [2, 1, 5], [5, 1, 6], [6, 1, -1], [6, -1, 5], [5, -1, 2], [2, -1, -1], [0, 1, 2], [3, -1, 2],
  ];
  for (const [from, dir, want] of cases) assert.equal(stepTarget(entries, from, dir), want, `${from} by ${dir}`);
  assert.equal(stepTarget([], 0, 1), -1);
  // In "/" with folders filtered out there is no "..": the first file is row 0, and P reaches it.
  assert.equal(stepTarget([f('first'), f('second')], 1, -1), 0);
});

test('the viewer\'s keys, in either case, and the keys it leaves to the dialog', () => {
  const want = {
    F3: 'close', q: 'close', Q: 'close', h: 'hex', H: 'hex', t: 'text', w: 'wrap', n: 'next', N: 'next',
    p: 'previous', Escape: null, Enter: null, ArrowDown: null, x: null, '': null,
  };
  for (const [key, action] of Object.entries(want)) assert.equal(viewerKeyAction(key), action, key);
});

test('a folder\'s facts and its size message', () => {
  const entry = { name: 'photos', isDir: true, isLink: false, mtime: 86400 * 365, mode: 0o40755 };
  const size = { bytes: 3 * 1024 * 1024, files: 12, dirs: 2 };
  const grouped = (3145728).toLocaleString();
  assert.equal(folderFacts(entry, size),
    `photos/\n\n3.0 MB (${grouped} bytes)\n12 files, 2 folders\nModified 1971-01-01 00:00\ndrwxr-xr-x`);
  assert.equal(sizeToastText('photos', size), `photos: 3.0 MB (${grouped} bytes) in 12 files, 2 folders`);
});

// ---- in the page ------------------------------------------------------------------------------

const TREE = {
  '/w': [
    { name: 'sub', isDir: true }, { name: 'a.txt' }, { name: 'b.bin' }, { name: 'other', isDir: true },
    { name: 'c.png' }, { name: 'd.txt' },
  ],
  '/v': [{ name: 'x.txt' }],
};

/** A clock the test moves by hand, standing in for setTimeout under quick view. */
function manualClock() {
  let now = 0;
  let timers = [];
  let next = 1;
  qvClock.set = (fn, ms) => {
    timers.push({ id: next, at: now + ms, fn });
    return next++;
  };
  qvClock.clear = (id) => {
    timers = timers.filter((t) => t.id !== id);
  };
  return {
    pending: () => timers.length,
    tick(ms) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      for (const t of due) t.fn();
    },
  };
}

/** Answers that the test settles itself, in any order. */
function deferred() {
  const waiting = [];
  const answer = (args) => new Promise((resolve, reject) => waiting.push({ args, resolve, reject }));
  return { answer, waiting };
}

async function setup(answers = {}) {
  const shell = fakeShell(TREE, {
    read_preview: ({ path, hex }) => ({ kind: hex ? 'hex' : 'text', text: `${hex ? 'dump' : 'text'} of ${path}`, dataUrl: '', size: 9, truncated: false }),
    ...answers,
  });
  for (const [id, path] of [['left', '/w'], ['right', '/v']]) {
    const pane = panes[id];
    pane.tabs = [newTab(path)];
    pane.cur = 0;
    pane.quickView = false;
    buildPane(pane);
    await loadDir(pane, path, { silent: true });
  }
  view.active = 'left';
  while (modalStack.length) modalStack.at(-1).close(null);
  clearToasts();
  shell.calls.length = 0;
  return shell;
}
const indexOf = (name, pane = panes.left) => T(pane).entries.findIndex((e) => e.name === name);
const viewerEl = () => modalStack.at(-1)?.el ?? null;
const viewerBody = () => viewerEl()?.querySelector('.viewer-body');
/** A key as the key router hands it to the top dialog. */
const key = (k) => {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  assert.ok(dialogKey(e), `a dialog took ${k}`);
  return e.defaultPrevented;
};

test('F3 opens the viewer on the cursor file; H, T and W ask again; N and P move the panel cursor over files', async () => {
  const shell = await setup();
  setCursor(panes.left, indexOf('a.txt'));
  await run('view');
  await settle();
  assert.equal(viewerEl().querySelector('h2').textContent, 'a.txt');
  assert.equal(viewerBody().textContent, 'text of /w/a.txt');
  assert.equal(document.activeElement.textContent, 'Close');
  assert.deepEqual(shell.sent('read_preview'), [{ path: '/w/a.txt', hex: false }]);

  assert.equal(key('H'), true);
  await settle();
  assert.equal(viewerBody().textContent, 'dump of /w/a.txt');
  key('w');
  await settle();
  assert.equal(viewerBody().className, 'viewer-body wrap');
  key('t');
  await settle();
  assert.equal(viewerBody().textContent, 'text of /w/a.txt');

  key('n');
  await settle();
  key('n');  // over the folder "other"
  await settle();
  assert.equal(viewerEl().querySelector('h2').textContent, 'c.png');
  assert.equal(T(panes.left).entries[T(panes.left).cursor].name, 'c.png');
  key('n');
  await settle();
  assert.equal(key('n'), true, 'N on the last file is swallowed');
  await settle();
  assert.equal(viewerEl().querySelector('h2').textContent, 'd.txt');
  for (let i = 0; i < 5; i++) key('p');
  await settle();
  assert.equal(viewerEl().querySelector('h2').textContent, 'a.txt', 'P stops at the first file; "sub" and ".." are folders');
  assert.equal(key('ArrowDown'), true, 'scrolling keys go on to the dialog kit');
  assert.equal(key('q'), true);
  assert.equal(modalStack.length, 0);
});

test('two quick N presses end on the second file whatever order the answers come back in', async () => {
  const late = deferred();
  await setup({ read_preview: late.answer });
  setCursor(panes.left, indexOf('a.txt'));
  await run('view');
  key('n');
  key('n');
  assert.equal(late.waiting.length, 3);
  const show = (i) => late.waiting[i].resolve({ kind: 'text', text: `answer ${i}`, dataUrl: '', size: 1, truncated: false });
  show(2);
  await settle();
  show(1);
  late.waiting[0].reject('too late to matter');
  await settle();
  assert.equal(viewerBody().textContent, 'answer 2');
  assert.equal(viewerBody().dataset.shown, '/w/c.png');
  key('Escape');
});

test('a failed preview shows the back end\'s text in the danger colour and the viewer goes on', async () => {
  await setup({ read_preview: ({ path }) => { throw `This link points to ${HOSTILE}, which doesn't exist.`; } });
  setCursor(panes.left, indexOf('a.txt'));
  await run('view');
  await settle();
  const err = viewerBody().querySelector('pre.err');
  assert.equal(err.textContent, `This link points to ${HOSTILE}, which doesn't exist.`);
  assert.equal(viewerBody().querySelectorAll('b').length, 0);
  key('n');
  await settle();
  assert.equal(viewerEl().querySelector('h2').textContent, 'b.bin');
  key('F3');
  assert.equal(modalStack.length, 0);
});

test('F3 on a folder says its size and keeps it in the tab; on ".." it does nothing', async () => {
  const shell = await setup();
  setCursor(panes.left, indexOf('sub'));
  await run('view');
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(shell.sent('dir_size'), [{ path: '/w/sub' }]);
  assert.deepEqual(toasts(), [{ text: `sub: 4.0 KB (${(4096).toLocaleString()} bytes) in 2 files, 1 folders`, error: false }]);
  assert.equal(T(panes.left).dirSizes.get('sub'), 4096);
  clearToasts();
  setCursor(panes.left, 0);
  await run('view');
  await settle();
  assert.deepEqual(toasts(), []);
  assert.equal(modalStack.length, 0);
});

test('quick view waits for the cursor to rest 120 ms, asks once, and drops a late answer', async () => {
  const clock = manualClock();
  const late = deferred();
  const shell = await setup({ read_preview: late.answer });
  toggleQuickView();
  assert.equal(panes.right.quickView, true);
  assert.equal(panes.left.quickView, false);
  assert.equal(panes.right.el.list.hidden, true);
  assert.equal(panes.right.el.qview.hidden, false);
  clock.tick(QV_DELAY_MS);

  // Ten cursor moves within 100 ms: one request, for where the cursor stopped.
  shell.calls.length = 0;
  late.waiting.length = 0;
  for (const name of ['a.txt', 'b.bin', 'c.png', 'd.txt', 'a.txt', 'b.bin', 'c.png', 'd.txt', 'a.txt', 'b.bin']) {
    setCursor(panes.left, indexOf(name));
    clock.tick(10);
  }
  assert.deepEqual(shell.sent('read_preview'), []);
  clock.tick(QV_DELAY_MS - 11);
  assert.deepEqual(shell.sent('read_preview'), []);
  clock.tick(1);
  assert.deepEqual(shell.sent('read_preview'), [{ path: '/w/b.bin', hex: false }]);
  assert.equal(panes.right.el.status.textContent, 'Quick view: /w/b.bin');

  // The cursor moves on before the answer: the answer for b.bin is dropped.
  setCursor(panes.left, indexOf('d.txt'));
  clock.tick(QV_DELAY_MS);
  const [forB, forD] = late.waiting.slice(-2);
  forD.resolve({ kind: 'text', text: `${HOSTILE} in d`, dataUrl: '', size: 1, truncated: false });
  await settle();
  forB.resolve({ kind: 'text', text: 'b, too late', dataUrl: '', size: 1, truncated: false });
  await settle();
  assert.equal(panes.right.el.qview.textContent, `${HOSTILE} in d`);
  assert.equal(panes.right.el.qview.querySelectorAll('b').length, 0);

  // ".." empties the area; a folder shows its facts from dir_size, nothing stored in the tab.
  setCursor(panes.left, 0);
  clock.tick(QV_DELAY_MS);
  assert.equal(panes.right.el.qview.textContent, '');
  setCursor(panes.left, indexOf('sub'));
  clock.tick(QV_DELAY_MS);
  assert.equal(panes.right.el.qview.textContent, 'sub/\n\nCalculating…');
  await settle();
  assert.match(panes.right.el.qview.textContent, /^sub\/\n\n4\.0 KB \(4.?096 bytes\)\n2 files, 1 folders\n/);
  assert.equal(T(panes.left).dirSizes.has('sub'), false);

  // Making the quick-view panel active ends it, and its list shows again.
  setActive('right');
  assert.equal(panes.right.quickView, false);
  assert.equal(panes.right.el.list.hidden, false);
  assert.notEqual(panes.right.el.status.textContent, 'Quick view: /w/sub');
  setActive('left');
  updateQuickView();
  assert.equal(clock.pending(), 0, 'no quick view, nothing scheduled');
});

test('a folder the cursor rests on is counted at once: each count is numbered, so the back end abandons the one it left', async () => {
  const clock = manualClock();
  const sizes = deferred();
  const shell = await setup({ dir_size: sizes.answer });
  toggleQuickView(true);
  setCursor(panes.left, indexOf('sub'));
  clock.tick(QV_DELAY_MS);
  await settle();
  const [first] = shell.sent('dir_size');
  assert.equal(first.path, '/w/sub');
  assert.equal(typeof first.supersede, 'number');
  // The cursor rests on "other", then on a file, then back on "other", while "sub" is counted:
  // each folder it rests on is asked for at once, numbered above the count it left.
  setCursor(panes.left, indexOf('other'));
  clock.tick(QV_DELAY_MS);
  await settle();
  setCursor(panes.left, indexOf('a.txt'));
  clock.tick(QV_DELAY_MS);
  setCursor(panes.left, indexOf('other'));
  clock.tick(QV_DELAY_MS);
  await settle();
  const sent = shell.sent('dir_size');
  assert.deepEqual(
    sent.map((a) => a.path),
    ['/w/sub', '/w/other', '/w/other'],
  );
  assert.ok(sent[0].supersede < sent[1].supersede && sent[1].supersede < sent[2].supersede, JSON.stringify(sent));
  // A folder passed over within the resting time is not counted at all.
  setCursor(panes.left, indexOf('sub'));
  clock.tick(10);
  setCursor(panes.left, indexOf('other'));
  clock.tick(QV_DELAY_MS);
  await settle();
  assert.deepEqual(
    shell.sent('dir_size').map((a) => a.path),
    ['/w/sub', '/w/other', '/w/other', '/w/other'],
  );
  // Answers of counts the cursor left are dropped; the current one shows.
  sizes.waiting[0].resolve({ bytes: 1, files: 1, dirs: 0 });
  sizes.waiting[1].resolve({ bytes: 1, files: 1, dirs: 0 });
  sizes.waiting[2].resolve({ bytes: 1, files: 1, dirs: 0 });
  await settle();
  assert.equal(panes.right.el.qview.textContent, 'other/\n\nCalculating…');
  sizes.waiting[3].resolve({ bytes: 2048, files: 3, dirs: 0 });
  await settle();
  assert.match(panes.right.el.qview.textContent, /^other\/\n\n2\.0 KB/);
  toggleQuickView(false);
  assert.equal(panes.right.quickView, false);
  assert.equal(panes.right.el.qview.textContent, '');
});

test('Ctrl+Q toggles quick view opposite the active panel; the command registry runs it', async () => {
  manualClock();
  await setup();
  view.active = 'right';
  await run('quickView');
  assert.equal(panes.left.quickView, true);
  assert.equal(panes.right.quickView, false);
  await run('quickView');
  assert.equal(panes.left.quickView, false);
  view.active = 'left';
});

/** A range over characters from..to of the text under `root`, as a user's drag would select. */
function rangeOf(root, from, to) {
  const range = document.createRange();
  const walker = document.createTreeWalker(root, 4);
  let at = 0;
  let startSet = false;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const end = at + n.data.length;
    if (!startSet && from <= end) {
      range.setStart(n, from - at);
      startSet = true;
    }
    if (to <= end) {
      range.setEnd(n, to - at);
      break;
    }
    at = end;
  }
  return range;
}

/**
 * What a copy of `range` puts on the clipboard as text when the page sets it; null when the
 * page leaves it to the web view, which writes a line feed for every row break in the markup.
 */
function copied(range, target) {
  const selection = document.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const data = {};
  const e = new window.Event('copy', { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'clipboardData', { value: { setData: (type, value) => { data[type] = value; } } });
  target.dispatchEvent(e);
  return e.defaultPrevented ? data['text/plain'] : null;
}

test('copying from a long line gives the file\'s text exactly: the rows it is shown in add no line feeds', async () => {
  const long = `${'a'.repeat(2500)}${'b'.repeat(2500)}`;
  const text = `first\n${long}\nlast line\n`;
  await setup({ read_preview: () => ({ kind: 'text', text, dataUrl: '', size: text.length, truncated: false }) });
  (await import('../../ui/app/features/viewer/index.js')).wire?.();
  setCursor(panes.left, indexOf('a.txt'));
  await run('view');
  await settle();
  const pre = viewerBody().querySelector('pre');
  assert.ok(pre.querySelectorAll('.cont').length >= 4, 'the long line is shown in rows');
  const start = text.indexOf(long);
  // The characters shown: the marks of carried-on rows are no part of them.
  const shownChars = pre.textContent.length;
  assert.equal(shownChars, text.length);
  for (const [from, to] of [[0, text.length], [start, start + long.length], [start + 1000, start + 4100],
    [start + 2047, start + 2049], [3, start + 5]]) {
    const got = copied(rangeOf(pre, from, to), pre);
    assert.equal(got?.length, to - from, `${from}..${to}: ${got?.length} characters copied`);
    assert.equal(got, text.slice(from, to), `${from}..${to}`);
  }
  modalStack.at(-1).close(null);
});

test('End and Ctrl+End in the viewer reach the end of a cut-off text, its note included, at once', async () => {
  const text = Array.from({ length: 500 }, (_, i) => `line ${i}`).join('\n');
  await setup({ read_preview: () => ({ kind: 'text', text, dataUrl: '', size: 10 << 20, truncated: true }) });
  setCursor(panes.left, indexOf('a.txt'));
  for (const withCtrl of [false, true]) {
    await run('view');
    await settle();
    const body = viewerBody();
    assert.match(body.textContent, /… truncated — showing the first part of \S+ \S+$/);
    // Blocks out of sight count as estimates: the last one, holding the note, is laid out
    // (the whole grows by the note's rows) only in the frame after it came into sight.
    const visible = 200;
    const estimated = 9000;
    let laidOut = false;
    let top = 0;
    Object.defineProperty(body, 'clientHeight', { value: visible, configurable: true });
    Object.defineProperty(body, 'scrollHeight', { get: () => (laidOut ? estimated + 54 : estimated), configurable: true });
    Object.defineProperty(body, 'scrollTop', {
      get: () => top,
      set: (v) => { top = Math.max(0, Math.min(v, body.scrollHeight - visible)); },
      configurable: true,
    });
    const realFrame = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (cb) => setTimeout(() => {
      if (top + visible >= estimated) laidOut = true;
      cb(0);
    }, 1);
    try {
      const e = new window.KeyboardEvent('keydown', { key: 'End', ctrlKey: withCtrl, bubbles: true, cancelable: true });
      assert.ok(dialogKey(e));
      for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 5));
      assert.equal(body.scrollTop, estimated + 54 - visible, `${withCtrl ? 'Ctrl+End' : 'End'}: at the very end`);
    } finally {
      globalThis.requestAnimationFrame = realFrame;
    }
    modalStack.at(-1).close(null);
  }
});
