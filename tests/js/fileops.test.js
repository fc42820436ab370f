// File operations of the page against an in-memory shell: new folders, rename, delete to the
// Trash and for good, sizes, selection by mask, comparing, swapping and moving through folders.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom();
const { panes, view, newTab, T, UP_ENTRY } = await import('../../ui/app/panels/model.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const ops = await import('../../ui/app/features/files/fileops.js');
const nav = await import('../../ui/app/features/navigation/navigate.js');
const { settings } = await import('../../ui/app/base/settings.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const dialog = () => modalStack[modalStack.length - 1]?.el ?? null;
const field = () => dialog().querySelector('input');

/** Both panels on fresh tabs, loaded from the fake tree; the left one active. */
async function start(tree, left = '/home/u/work', right = '/home/u', answers) {
  const shell = fakeShell(tree, answers);
  for (const [id, path] of [['left', left], ['right', right]]) {
    panes[id].tabs = [newTab(path)];
    panes[id].cur = 0;
    panes[id].watched = null;
    await loadDir(panes[id], path, { silent: true });
  }
  view.active = 'left';
  shell.calls.length = 0;
  clearToasts();
  return shell;
}

const cursorTo = (name, pane = panes.left) => {
  T(pane).cursor = T(pane).entries.findIndex((e) => e.name === name);
  assert.ok(T(pane).cursor >= 0, name);
};
const cursorName = (pane = panes.left) => T(pane).entries[T(pane).cursor]?.name;

const WORK = {
  '/home/u': [{ name: 'work', isDir: true }],
  '/home/u/work': [
    { name: 'docs', isDir: true },
    { name: 'report.final.pdf', size: 10 },
    { name: '.bashrc', size: 1 },
    { name: 'a.jpg', size: 5 },
    { name: 'x.jpg', isDir: true },
    { name: HOSTILE, size: 3 },
  ],
};

test('F7 creates nested folders and puts the cursor on the first of them', async () => {
  const shell = await start(WORK);
  const done = ops.makeDir();
  assert.equal(dialog().querySelector('h2').textContent, 'New folder');
  assert.equal(dialog().querySelector('label').textContent, 'Folder name (a/b/c creates nested folders):');
  field().value = ' a/b/c ';
  press('Enter', { target: field() });
  await done;
  assert.deepEqual(shell.sent('make_dir'), [{ path: '/home/u/work/a/b/c' }]);
  assert.ok(shell.folders.has('/home/u/work/a/b/c'));
  assert.equal(cursorName(), 'a');

  // A refusal of the back end is shown as it came.
  const again = ops.makeDir();
  field().value = 'a.jpg/sub';
  press('Enter', { target: field() });
  await again;
  await settle();
  assert.ok(toasts().some((t) => t.error && t.text === '/home/u/work/a.jpg: Not a directory (os error 20)'), JSON.stringify(toasts()));

  // Empty or cancelled: nothing is sent.
  shell.calls.length = 0;
  const empty = ops.makeDir();
  field().value = '   ';
  press('Enter', { target: field() });
  await empty;
  const cancelled = ops.makeDir();
  press('Escape', { target: field() });
  await cancelled;
  assert.deepEqual(shell.sent('make_dir'), []);
});

test('F2 renames the cursor entry with its base name preselected; the cursor follows the new name', async () => {
  const shell = await start(WORK);
  cursorTo('report.final.pdf');
  const done = ops.renameCursor();
  assert.equal(dialog().querySelector('label').textContent, 'Rename “report.final.pdf” to:');
  assert.equal(field().value, 'report.final.pdf');
  assert.deepEqual([field().selectionStart, field().selectionEnd], [0, 'report.final'.length]);
  field().value = 'summary.pdf';
  press('Enter', { target: field() });
  await done;
  assert.deepEqual(shell.sent('rename_path'), [{ from: '/home/u/work/report.final.pdf', to: '/home/u/work/summary.pdf' }]);
  assert.equal(cursorName(), 'summary.pdf');

  // An unchanged name sends nothing; ".." is never renamed.
  shell.calls.length = 0;
  cursorTo('docs');
  const same = ops.renameCursor();
  assert.deepEqual([field().selectionStart, field().selectionEnd], [0, 4], 'a folder preselects its whole name');
  press('Enter', { target: field() });
  await same;
  cursorTo('..');
  await ops.renameCursor();
  assert.equal(dialog(), null);
  assert.deepEqual(shell.sent('rename_path'), []);
});

test('a hostile name is shown as typed in the rename dialog and renamed by its real path', async () => {
  const shell = await start(WORK);
  cursorTo(HOSTILE);
  const done = ops.renameCursor();
  assert.equal(dialog().querySelector('label').textContent, `Rename “${HOSTILE}” to:`);
  assert.equal(field().value, HOSTILE);
  assert.equal(dialog().querySelectorAll('input').length, 1);
  field().value = 'tame';
  press('Enter', { target: field() });
  await done;
  assert.deepEqual(shell.sent('rename_path'), [{ from: `/home/u/work/${HOSTILE}`, to: '/home/u/work/tame' }]);
});

test('rename preselection: the base of a file, the whole of folders and dot files', () => {
  const cases = [
    [{ name: 'report.final.pdf', isDir: false }, 12],
    [{ name: '.bashrc', isDir: false }, 7],
    [{ name: 'photos.2020', isDir: true }, 11],
    [{ name: 'README', isDir: false }, 6],
    [{ name: 'notes.', isDir: false }, 5],
  ];
  for (const [entry, n] of cases) assert.equal(ops.renameSelection(entry), n, entry.name);
});

test('F8 moves the targets to the Trash after asking; the selection is cleared and both panels reload', async () => {
  const shell = await start(WORK);
  const tab = T(panes.left);
  tab.selected = new Set(['a.jpg', 'report.final.pdf']);
  const done = ops.deleteTargets(false);
  assert.equal(dialog().querySelector('h2').textContent, 'Move to Trash');
  assert.equal(dialog().querySelector('.body').textContent, 'Move 2 items to the Trash?');
  const ok = dialog().querySelector('button.primary');
  assert.equal(ok.textContent, 'Move to Trash');
  assert.equal(document.activeElement, ok);
  ok.click();
  await done;
  assert.deepEqual(shell.sent('delete_paths'), [
    { paths: ['/home/u/work/a.jpg', '/home/u/work/report.final.pdf'], permanent: false },
  ]);
  assert.equal(tab.selected.size, 0);
  assert.deepEqual(shell.sent('list_dir').map((a) => a.path).sort(), ['/home/u', '/home/u/work']);
  assert.ok(!shell.names('/home/u/work').includes('a.jpg'));
});

test('Shift+F8 deletes for good behind a danger confirmation that names the entry', async () => {
  const shell = await start(WORK);
  cursorTo(HOSTILE);
  const done = ops.deleteTargets(true);
  assert.equal(dialog().querySelector('h2').textContent, 'Delete permanently');
  assert.equal(dialog().querySelector('.body').textContent, `Permanently delete “${HOSTILE}”? This cannot be undone.`);
  const danger = dialog().querySelector('button.danger');
  assert.equal(danger.textContent, 'Delete');
  assert.equal(document.activeElement, danger);
  danger.click();
  await done;
  assert.deepEqual(shell.sent('delete_paths'), [{ paths: [`/home/u/work/${HOSTILE}`], permanent: true }]);

  // Cancelled: nothing is sent and the selection stays.
  shell.calls.length = 0;
  T(panes.left).selected = new Set(['docs']);
  const no = ops.deleteTargets(true);
  press('Escape', { target: document.activeElement });
  await no;
  assert.deepEqual(shell.sent('delete_paths'), []);
  assert.deepEqual([...T(panes.left).selected], ['docs']);
});

test('F8 inside a Trash warns that the deletion is for good; the back end decides what that means', async () => {
  const trash = '/home/u/.local/share/Trash/files';
  const shell = await start({
    ...WORK,
    [trash]: [{ name: 'big', size: 9 }, { name: 'old', isDir: true }],
    '/home/u/.local/share/Trash': [{ name: 'files', isDir: true }],
  }, trash);
  T(panes.left).selected = new Set(['big', 'old']);
  const done = ops.deleteTargets(false);
  assert.equal(dialog().querySelector('h2').textContent, 'Delete permanently');
  assert.equal(dialog().querySelector('.body').textContent, 'Permanently delete 2 items? This cannot be undone.');
  const danger = dialog().querySelector('button.danger');
  assert.equal(danger.textContent, 'Delete');
  danger.click();
  await done;
  assert.deepEqual(shell.sent('delete_paths'), [{ paths: [`${trash}/old`, `${trash}/big`], permanent: false }]);

  // The Trash folder itself is not in a Trash: it would still be trashed.
  const rule = [
    [`${trash}/big`, true],
    [`${trash}/old/deeper/x`, true],
    ['/media/stick/.Trash-1000/files/a', true],
    ['/media/stick/.Trash/1000/files/a', true],
    ['/data/Trash/files/a', true],
    [trash, false],
    [`${trash}/`, false],
    ['/home/u/.local/share/Trash/info/big.trashinfo', false],
    ['/home/u/NotTrash/files/a', false],
    ['/media/stick/.Trash-x/files/a', false],
    ['/home/u/work/files/a', false],
  ];
  assert.deepEqual(rule.map(([p]) => [p, ops.inTrash(p)]), rule);
});

test('a failed delete shows the refusal and still clears the selection and reloads', async () => {
  const shell = await start(WORK, undefined, undefined, {
    delete_paths: () => { throw '/home/u/work/a.jpg: Permission denied (os error 13)'; },
  });
  T(panes.left).selected = new Set(['a.jpg']);
  const done = ops.deleteTargets(false);
  dialog().querySelector('button.primary').click();
  await done;
  assert.deepEqual(toasts(), [{ text: '/home/u/work/a.jpg: Permission denied (os error 13)', error: true }]);
  assert.equal(T(panes.left).selected.size, 0);
  assert.equal(shell.sent('list_dir').length, 2);
});

test('changes inside an archive are refused before any dialog or command', async () => {
  const shell = await start(WORK);
  T(panes.left).archive = '/home/u/work/a.zip';
  for (const [op, word] of [
    [() => ops.deleteTargets(false), 'Deleting'],
    [() => ops.makeDir(), 'Making a folder'],
    [() => ops.newFile(), 'Making a file'],
    [() => ops.renameCursor(), 'Renaming'],
    [() => ops.clipStore('cut'), 'Cutting'],
  ]) {
    clearToasts();
    await op();
    assert.equal(dialog(), null, word);
    assert.deepEqual(toasts(), [{
      text: `${word} isn't possible inside an archive: archives are read-only here. Copy files out with F5, or unpack it with Alt+F9.`,
      error: true,
    }]);
  }
  assert.deepEqual(shell.calls, []);
});

test('Shift+F4 creates a file, puts the cursor on it and opens it; a refusal opens nothing', async () => {
  const shell = await start(WORK);
  const done = ops.newFile();
  assert.equal(dialog().querySelector('h2').textContent, 'New file');
  field().value = 'todo.txt';
  press('Enter', { target: field() });
  await done;
  await settle();
  assert.deepEqual(shell.sent('create_file'), [{ path: '/home/u/work/todo.txt' }]);
  assert.deepEqual(shell.sent('edit_path'), [{ path: '/home/u/work/todo.txt' }]);
  assert.equal(cursorName(), 'todo.txt');

  shell.calls.length = 0;
  const again = ops.newFile();
  field().value = 'todo.txt';
  press('Enter', { target: field() });
  await again;
  assert.deepEqual(shell.sent('edit_path'), []);
});

test('select by mask touches only files, case ignored; the mask is remembered', async () => {
  await start(WORK);
  settings.selectMask = '*.*';
  const done = ops.selectByMask(true);
  assert.equal(dialog().querySelector('h2').textContent, 'Select files');
  assert.equal(field().value, '*.*');
  assert.deepEqual([field().selectionStart, field().selectionEnd], [0, 3]);
  field().value = '*.JPG';
  press('Enter', { target: field() });
  await done;
  assert.deepEqual([...T(panes.left).selected], ['a.jpg'], 'the folder x.jpg stays unselected');
  assert.equal(settings.selectMask, '*.JPG');

  const tab = T(panes.left);
  tab.selected = new Set(['a.jpg', 'docs', 'report.final.pdf']);
  assert.equal(ops.applyMask(tab, /^.*$/, false), 4);
  assert.deepEqual([...tab.selected], ['docs'], 'deselecting leaves folders alone');
});

test('compare: exact names, a two-second tolerance, sizes at the same time', () => {
  const f = (name, mtime, size = 1) => ({ name, mtime, size, isDir: false });
  const T0 = 36000;
  const { left, right } = ops.compareFiles(
    [f('same', T0), f('newer', T0 + 3), f('sized', T0, 2), f('onlyleft', T0), f('Case', T0), f('two', T0 + 2)],
    [f('same', T0 + 2), f('newer', T0), f('sized', T0, 3), f('onlyright', T0), f('case', T0), f('two', T0)],
  );
  assert.deepEqual(left.sort(), ['Case', 'newer', 'onlyleft', 'sized']);
  assert.deepEqual(right.sort(), ['case', 'onlyright', 'sized']);
  assert.equal(ops.compareMessage(0, 0), 'Directories contain identical files');
  assert.equal(ops.compareMessage(2, 1), 'Selected 2 file(s) left and 1 right that are newer or missing on the other side');
});

test('compareDirs replaces both selections and never selects folders', async () => {
  await start({
    '/l': [{ name: 'a', size: 1, mtime: 10 }, { name: 'sub', isDir: true }, { name: 'b', size: 1, mtime: 10 }],
    '/r': [{ name: 'a', size: 1, mtime: 10 }, { name: 'sub', isDir: true }],
  }, '/l', '/r');
  T(panes.left).selected = new Set(['sub', 'gone']);
  T(panes.right).selected = new Set(['a']);
  ops.compareDirs();
  assert.deepEqual([...T(panes.left).selected], ['b']);
  assert.deepEqual([...T(panes.right).selected], []);
  assert.deepEqual(toasts(), [{ text: 'Selected 1 file(s) left and 0 right that are newer or missing on the other side', error: false }]);
});

test('sizes: one folder stored under its name, all folders one after another', async () => {
  const shell = await start(WORK);
  await ops.calcAllSizes();
  assert.deepEqual(shell.sent('dir_size').map((a) => a.path), ['/home/u/work/docs', '/home/u/work/x.jpg']);
  assert.deepEqual([...T(panes.left).dirSizes], [['docs', 4096], ['x.jpg', 4096]]);
});

test('navigation: history steps, the parent, and what Enter does with an entry', async () => {
  const shell = await start(WORK, '/home/u');
  const pane = panes.left;
  await loadDir(pane, '/home/u/work');
  await loadDir(pane, '/home/u/work/docs');
  await nav.goHistory(-1);
  assert.equal(T(pane).path, '/home/u/work');
  assert.equal(cursorName(), 'docs', 'going back up puts the cursor on the folder left');
  await nav.goHistory(-1);
  await nav.goHistory(-1);
  assert.equal(T(pane).hpos, 0, 'no step before the oldest folder');
  await nav.goHistory(1);
  await nav.goHistory(1);
  await nav.goHistory(1);
  assert.equal(T(pane).path, '/home/u/work/docs');

  await loadDir(pane, '/');
  shell.calls.length = 0;
  await nav.goParent();
  assert.deepEqual(shell.calls, [], 'nothing above the root');

  const plain = { archive: null };
  const inside = { archive: '/x/a.zip' };
  const file = (name) => ({ name, isDir: false });
  assert.equal(nav.openAction(plain, undefined), null);
  assert.equal(nav.openAction(plain, UP_ENTRY), 'parent');
  assert.equal(nav.openAction(plain, { name: 'd', isDir: true }), 'folder');
  assert.equal(nav.openAction(plain, file('photos.zip')), 'folder');
  assert.equal(nav.openAction(inside, file('inner.zip')), 'open', 'an archive inside an archive opens in its program');
  assert.equal(nav.openAction(plain, file('a.txt')), 'open');

  const tab = { path: '/a/b' };
  assert.equal(nav.cursorFolder(tab, UP_ENTRY), '/a');
  assert.equal(nav.cursorFolder(tab, { name: 'c', isDir: true }), '/a/b/c');
  assert.equal(nav.cursorFolder(tab, file('f')), '/a/b');
  assert.equal(nav.cursorFolder(tab, undefined), '/a/b');
});

test('swap: the panels trade tabs, keep the active side, and register their folders again', async () => {
  const shell = await start(WORK, '/home/u/work', '/home/u');
  await nav.swapPanes();
  assert.equal(T(panes.left).path, '/home/u');
  assert.equal(T(panes.right).path, '/home/u/work');
  assert.equal(view.active, 'left');
  assert.deepEqual(shell.sent('watch_dir').sort((a, b) => a.pane.localeCompare(b.pane)), [
    { pane: 'left', path: '/home/u' },
    { pane: 'right', path: '/home/u/work' },
  ]);
});

test('the page clipboard keeps the target paths and says how many', async () => {
  await start(WORK);
  T(panes.left).selected = new Set(['a.jpg', 'docs']);
  await ops.clipStore('cut');
  assert.deepEqual(ops.clip, { op: 'cut', paths: ['/home/u/work/docs', '/home/u/work/a.jpg'] });
  assert.deepEqual(toasts().map((t) => t.text), ['Cut 2 item(s) — paste with Ctrl+V']);
  ops.clearClip();
  assert.equal(ops.clip, null);
});

test('a change answered after the user moved to another tab lands in its own tab', async () => {
  const { switchTab } = await import('../../ui/app/panels/tabs.js');
  let answer;
  const shell = await start(WORK, '/home/u/work', '/home/u', {
    make_dir: ({ path }) => new Promise((resolve) => {
      answer = () => {
        shell.folders.get('/home/u/work').push({ name: 'fresh', isDir: true, isLink: false, size: 0, mtime: 0, mode: 0o40755 });
        shell.folders.set(path, []);
        resolve(null);
      };
    }),
  });
  const left = panes.left;
  left.tabs.push(newTab('/home/u'));
  const done = ops.makeDir();
  field().value = 'fresh';
  press('Enter', { target: field() });
  await settle();
  assert.deepEqual(shell.sent('make_dir'), [{ path: '/home/u/work/fresh' }]);

  // The back end answers only after the user has gone to the other tab.
  await switchTab(left, 1);
  answer();
  await done;
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(T(left).path, '/home/u', 'the tab in front keeps its own folder');
  assert.ok(!T(left).entries.some((e) => e.name === 'fresh'), 'and shows nothing of the other folder');

  await switchTab(left, 0);
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(T(left).path, '/home/u/work');
  assert.equal(cursorName(left), 'fresh', 'the made folder under the cursor once its tab is shown');
});

test('sizing every folder stops when the view leaves the folder', async () => {
  let sized = 0;
  const leave = () => { panes.left.tabs[0].path = '/home/u'; };
  const shell = await start(WORK, '/home/u/work', '/home/u', {
    dir_size: () => {
      sized++;
      if (sized === 1) leave();
      return { bytes: 1, files: 1, dirs: 0 };
    },
  });
  await ops.calcAllSizes();
  assert.equal(sized, 1, 'no folder of the old view is asked about in the new one');
  assert.equal(shell.sent('dir_size').length, 1);
});
