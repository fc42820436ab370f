// Loads that race with lesser requests. A silent reload of a tab ("dir-changed", a tab switch,
// refreshAll) may start while a load of that tab is still waiting for its answer: the newest
// answer wins, so the reload must carry what that load was asked to do (its folder, its cursor
// name, its history move) instead of throwing it away. The same holds for start-up's first
// loads when a second launch opens its tab meanwhile.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { init, registerGlobalHandlers } = await import('../../ui/app/wiring/init.js');
const { panes, view, T, cursorEntry, newTab } = await import('../../ui/app/panels/model.js');
const { loadDir, refresh, refreshAll, dirChanged, CHANGE_DELAY_MS } = await import('../../ui/app/panels/load.js');
const { switchTab } = await import('../../ui/app/panels/tabs.js');
const { goHistory } = await import('../../ui/app/features/navigation/navigate.js');
const { visited } = await import('../../ui/app/panels/events.js');

registerGlobalHandlers();

const HOME = '/home/u';
const TREE = {
  [HOME]: [{ name: 'docs', isDir: true }, { name: 'notes.txt' }, { name: 'todo.txt' }],
  '/data': [{ name: 'a' }, { name: 'target.iso' }, { name: 'z' }],
  '/other': [{ name: 'o' }],
};

// The fake shell answers list_dir from its folder tree; while `gate.holding` is set, every
// listing asked for waits until it is let go, so a test can choose which answer comes last.
const gate = { holding: false, waiting: [] };
const norm = (p) => (p === '~' ? HOME : p.startsWith('~/') ? HOME + p.slice(1) : p.replace(/\/+$/, '') || '/');
let shell;
function listDir({ path }) {
  const answer = () => {
    const p = norm(path);
    if (!shell.folders.has(p)) throw `${p}: No such file or directory (os error 2)`;
    return { path: p, entries: shell.folders.get(p).map((e) => ({ ...e })), free: 1 << 30, archive: null };
  };
  if (!gate.holding) return answer();
  return new Promise((resolve, reject) => {
    gate.waiting.push({ path, go: () => { try { resolve(answer()); } catch (e) { reject(e); } } });
  });
}
/** Runs `fn` with every listing it asks for held; answers all but the last, whose release it gives back. */
function holdLast(fn) {
  gate.holding = true;
  try {
    fn();
  } finally {
    gate.holding = false;
  }
  const held = gate.waiting.splice(0);
  assert.ok(held.length > 0, 'the action asked for a listing');
  for (const h of held.slice(0, -1)) h.go();
  return held.at(-1).go;
}
const watches = (id) => shell.sent('watch_dir').filter((a) => a.pane === id).map((a) => a.path);
const flush = async () => {
  for (let i = 0; i < 10; i++) await settle();
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts the page over a fresh shell; completes when start-up has. */
async function boot(answers = {}, stored = null) {
  localStorage.clear();
  if (stored) localStorage.setItem('dorvane-state', JSON.stringify(stored));
  clearToasts();
  gate.holding = false;
  gate.waiting.length = 0;
  shell = fakeShell(TREE, { list_dir: listDir, ...answers });
  return init();
}

test('a "dir-changed" reload started after a second launch\'s load keeps its folder and cursor', async () => {
  const cases = [
    { what: 'another folder', dir: '/data', focus: 'target.iso' },
    { what: 'the folder already shown', dir: HOME, focus: 'todo.txt' },
  ];
  for (const { what, dir, focus } of cases) {
    await boot();
    view.active = 'left';
    const left = panes.left;
    const release = holdLast(() => shell.emit('open-path', { dir, focus }));
    const asked = shell.sent('list_dir').length;
    // The reload comes a quiet period after the change and answers before the launch's load.
    dirChanged('left');
    await sleep(CHANGE_DELAY_MS + 30);
    await flush();
    assert.deepEqual(shell.sent('list_dir').slice(asked).map((a) => a.path), [dir],
      `${what}: the reload listed what the launch's load asked for`);
    release();
    await flush();
    assert.deepEqual(left.tabs.map((t) => t.path), [HOME, dir], what);
    assert.equal(left.cur, 1, what);
    assert.equal(cursorEntry(left)?.name, focus, `${what}: the cursor on the named entry`);
    assert.equal(watches('left').at(-1), dir, `${what}: the watch follows the folder shown`);
    assert.equal(T(left).pending, null, `${what}: nothing left waiting`);
  }
});

test('reloads during a navigation carry its folder, cursor and history move; failures still speak', async () => {
  await boot();
  const left = panes.left;
  view.active = 'left';
  // Each reload must itself list the folder the held load asked for; the held answer alone
  // would make the panel look right.
  const reloadListing = async (reload, path, how) => {
    const asked = shell.sent('list_dir').length;
    await reload();
    assert.ok(shell.sent('list_dir').slice(asked).some((a) => a.path === path), `${how}: the reload listed ${path}`);
  };
  const reloads = [
    ['dir-changed', async () => { dirChanged('left'); await sleep(CHANGE_DELAY_MS + 30); }],
    ['Ctrl+R', () => refresh(left, false)],
    ['refreshAll', () => refreshAll()],
  ];
  for (const [how, reload] of reloads) {
    // A load into the same folder asking for a cursor name (a made folder, a new name).
    await loadDir(left, '/data', { focus: 'a' });
    let release = holdLast(() => loadDir(left, '/data', { focus: 'z' }));
    await reloadListing(reload, '/data', how);
    release();
    await flush();
    assert.equal(cursorEntry(left).name, 'z', `${how}: the cursor name asked for`);

    // A step back in the history: the folder of that step, the history left as it was.
    await loadDir(left, '/other');
    const history = [...T(left).history];
    release = holdLast(() => goHistory(-1));
    await reloadListing(reload, '/data', how);
    release();
    await flush();
    assert.equal(T(left).path, '/data', `${how}: the folder of the step back`);
    assert.deepEqual(T(left).history, history, `${how}: the history not extended`);
    assert.equal(T(left).hpos, history.length - 2);

    // A navigation that fails still shows its error, though a silent reload carried it.
    clearToasts();
    release = holdLast(() => loadDir(left, '/gone'));
    await reloadListing(reload, '/gone', how);
    release();
    await flush();
    assert.deepEqual(toasts(), [{ text: '/gone: No such file or directory (os error 2)', error: true }], how);
    assert.equal(T(left).path, '/data', `${how}: the tab as it was`);
  }
});

test('the caller of a carried load learns its outcome', async () => {
  await boot();
  const left = panes.left;
  let first;
  let release = holdLast(() => { first = loadDir(left, '/other'); });
  const again = refresh(left);
  release();
  assert.equal(await again, true);
  assert.equal(await first, true, 'the reload finished the job of the first load');
  assert.equal(T(left).path, '/other');

  // A newer navigation of its own is not a carrier: the older load is overtaken.
  let older;
  release = holdLast(() => { older = loadDir(left, '/data'); });
  assert.equal(await loadDir(left, HOME), true);
  await refresh(left);
  release();
  assert.equal(await older, undefined);
  assert.equal(T(left).path, HOME, 'the newest navigation wins; the reload lists its folder');

  // Visits follow the load that was asked for; errors show when either side asks for them.
  const visits = [];
  const stopVisits = visited.subscribe((path) => visits.push(path));
  try {
    release = holdLast(() => { first = loadDir(left, '/other', { silent: true }); });
    await refresh(left, false);
    release();
    assert.equal(await first, true);
    release = holdLast(() => { first = loadDir(left, '/data'); });
    await refresh(left);
    release();
    assert.equal(await first, true);
    assert.deepEqual(visits, ['/data'], 'the silent load counts none, the loud one its own');
    clearToasts();
    release = holdLast(() => { first = loadDir(left, '/gone', { silent: true }); });
    assert.equal(await refresh(left, false), false);
    release();
    assert.equal(await first, false, 'the failure reaches the first caller too');
    assert.deepEqual(toasts().map((t) => t.text), ['/gone: No such file or directory (os error 2)'], 'once, asked for by Ctrl+R');
  } finally {
    stopVisits();
  }
});

test('a tab switched away from during its load gets its folder when switched back to', async () => {
  await boot();
  const left = panes.left;
  view.active = 'left';
  left.tabs.push(newTab('/other'));
  const release = holdLast(() => loadDir(left, '/data', { focus: 'z' }));
  await switchTab(left, 1);
  release();
  await flush();
  assert.equal(left.tabs[0].path, HOME, 'an answer for a tab no longer shown is dropped');
  await switchTab(left, 0);
  assert.equal(T(left).path, '/data');
  assert.equal(cursorEntry(left).name, 'z');
  await switchTab(left, 1);
  await switchTab(left, 0);
  assert.equal(cursorEntry(left).name, 'z', 'the wish is spent once fulfilled');
  assert.equal(T(left).pending, null);
});

test('two second launches in quick succession: the first one\'s tab lists its folder when shown', async () => {
  await boot();
  view.active = 'left';
  const left = panes.left;
  const release = holdLast(() => shell.emit('open-path', { dir: '/data', focus: 'z' }));
  shell.emit('open-path', { dir: '/other', focus: 'o' });
  await flush();
  release();
  await flush();
  assert.deepEqual([left.cur, T(left).path, cursorEntry(left).name], [2, '/other', 'o']);
  await switchTab(left, 1);
  assert.deepEqual([T(left).path, cursorEntry(left).name], ['/data', 'z']);
});

test('a second launch during start-up keeps its tab; start-up\'s tabs keep theirs', async () => {
  const cases = [
    { what: 'the first load answers late', stored: HOME, want: HOME },
    { what: 'the first load fails late', stored: '/gone', want: '~' },
  ];
  for (const { what, stored, want } of cases) {
    const run = boot({}, { panes: { left: { cur: 0, tabs: [{ path: stored, sort: { key: 'name', desc: false } }] } } });
    gate.holding = true;
    for (let i = 0; i < 50 && gate.waiting.length < 2; i++) await settle();
    gate.holding = false;
    const first = gate.waiting.splice(0);
    assert.deepEqual(first.map((h) => h.path).sort(), [stored, '~'].sort(), what);
    shell.emit('open-path', { dir: '/data', focus: 'z' });
    await flush();
    for (const h of first) h.go();
    await run;
    await flush();
    const left = panes.left;
    assert.deepEqual(left.tabs.map((t) => t.path), [want, '/data'], what);
    assert.equal(left.cur, 1, what);
    assert.equal(cursorEntry(left).name, 'z', `${what}: the second launch's entry`);
    assert.deepEqual(toasts(), [], what);
  }
});

test('a second launch while start-up asks for its location: each launch keeps its own tab', async () => {
  const cases = [
    { what: 'a plain tab', pinned: false, tabs: ['/other', '/data'], cur: 1, original: 0 },
    { what: 'a pinned tab', pinned: true, tabs: [HOME, '/other', '/data'], cur: 2, original: 1 },
  ];
  for (const { what, pinned, tabs, cur, original } of cases) {
    let answerLocation;
    const stored = { panes: { left: { cur: 0, tabs: [{ path: HOME, sort: { key: 'name', desc: false }, pinned }] } } };
    const run = boot({ startup_path: () => new Promise((r) => { answerLocation = r; }) }, stored);
    for (let i = 0; i < 50 && !answerLocation; i++) await settle();
    const release = holdLast(() => shell.emit('open-path', { dir: '/data', focus: 'z' }));
    answerLocation({ dir: '/other', focus: 'o' });
    await flush();
    release();
    await run;
    await flush();
    const left = panes.left;
    assert.deepEqual(left.tabs.map((t) => t.path), tabs, what);
    assert.equal(left.cur, cur, `${what}: the second launch's tab stays in front`);
    assert.equal(cursorEntry(left).name, 'z', what);
    await switchTab(left, original);
    assert.equal(T(left).path, '/other', what);
    assert.equal(cursorEntry(left).name, 'o', `${what}: the first launch's entry once its tab is shown`);
  }
});
