// Archives in the page: which names are archives (the same endings as the back end's), which
// open archive a path lies in, opening one as a folder and leaving it again, and the two
// archive commands, packing (Alt+F5) and unpacking (Alt+F9), against an in-memory shell.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
window.HTMLCanvasElement.prototype.getContext = () => null;
const { panes, newTab, T, UP_ENTRY } = await import('../../ui/app/panels/model.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { run } = await import('../../ui/app/commands/registry.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { settings, STORE_KEY } = await import('../../ui/app/base/settings.js');
const A = await import('../../ui/app/features/archives/archives.js');
const AP = await import('../../ui/app/panels/archive.js');
const J = await import('../../ui/app/features/jobs/model.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const root = new URL('../../', import.meta.url).pathname;
const dialog = () => modalStack.at(-1)?.el ?? null;
const field = (name) => dialog().querySelector(`[name="${name}"]`);
const closeDialogs = () => {
  while (modalStack.length) modalStack.at(-1).close(null);
};

// Names made to break markup and attribute quoting if they were ever pasted unescaped; a file
// name cannot hold "/", a folder path can.
const EVIL = `x"><select name="format"><option value="7z" selected>&amp;'<b>y.zip`;
const EVIL_DIR = `/data/<b>in"to</b>&amp;`;

const ARC = '/w/photos.zip';
const TREE = {
  '/': [{ name: 'etc', isDir: true }, { name: 'w', isDir: true }],
  '/w': [
    { name: 'src', isDir: true },
    { name: 'report.txt', size: 5 },
    { name: 'photos.zip', size: 900 },
    { name: 'backup.tar.gz', isDir: true },
    { name: EVIL, size: 3 },
  ],
  '/data': [{ name: 'inbox', isDir: true }],
  [EVIL_DIR]: [],
};
// What the archive holds, as list_dir answers its folders: with `archive` set, no free space.
const INSIDE = {
  [ARC]: [{ name: 'pics', isDir: true }, { name: 'a.jpg', size: 10 }, { name: 'inner.tar', size: 20 }],
  [`${ARC}/pics`]: [{ name: 'b.jpg', size: 11 }],
};

/** Both panels built and listed, the left one active; pack and unpack answer ids from 1. */
async function page({ left = '/w', right = '/data', answers = {} } = {}) {
  closeDialogs();
  for (const card of J.jobs.values()) card.el.remove();
  J.jobs.clear();
  let id = 0;
  let shell = null;
  const list = ({ path }) => {
    if (Object.hasOwn(INSIDE, path)) {
      return { path, entries: INSIDE[path].map((e) => ({ isDir: false, isLink: false, size: 0, mtime: 0, mode: 0o644, ...e })), free: null, archive: ARC };
    }
    if (!shell.folders.has(path)) throw `${path}: No such file or directory (os error 2)`;
    return { path, entries: shell.folders.get(path).map((e) => ({ ...e })), free: 1 << 30, archive: null };
  };
  shell = fakeShell(TREE, {
    list_dir: list,
    pack_files: () => ++id,
    unpack_archive: () => ++id,
    ...answers,
  });
  await showFolders(left, right);
  settings.conflict = 'older';
  delete settings.packFormat;
  localStorage.clear();
  clearToasts();
  shell.calls.length = 0;
  return shell;
}

const cursorTo = (name, pane = panes.left) => {
  T(pane).cursor = T(pane).entries.findIndex((e) => e.name === name);
  assert.ok(T(pane).cursor >= 0, name);
};
const cursorName = (pane = panes.left) => T(pane).entries[T(pane).cursor]?.name;
const backEndCalls = (shell) => shell.calls.filter((c) => c[0] !== 'list_dir' && c[0] !== 'watch_dir');

// ---- pure rules ---------------------------------------------------------------------------

test('the page knows exactly the archive endings the back end knows', () => {
  // The back end's table of endings, read from its source.
  const source = readFileSync(`${root}src/archive/kinds.cpp`, 'utf8');
  const table = source.slice(source.indexOf('kSuffixes'), source.indexOf('}};', source.indexOf('kSuffixes')));
  const backEnd = [...table.matchAll(/\{"(\.[^"]+)",/g)].map((m) => m[1]);
  assert.equal(backEnd.length, 20, 'the table was found and read whole');
  assert.deepEqual([...AP.ARCHIVE_ENDINGS].sort(), [...backEnd].sort());

  // Every ending counts in any letter case after at least one character, and not alone.
  for (const end of backEnd) {
    assert.equal(AP.isArchiveName(`a${end}`), true, end);
    assert.equal(AP.isArchiveName(`A${end.toUpperCase()}`), true, end.toUpperCase());
    assert.equal(AP.isArchiveName(end), end === '.tar.gz' || end === '.tar.bz2' || end === '.tar.xz' || end === '.tar.zst',
      `${end} alone (the compound tar endings end in a shorter ending, as in the back end)`);
  }
  const cases = [
    ['.zip', false], ['Photos.TAR.GZ', true], ['zip', false], ['archive.zip.bak', false], ['notes.txt', false],
    ['a.tar.gz', true], ['x.gzip', false], ['disk.ISO', true], ['book.cbz', true], ['', false], ['ab.7Z', true],
  ];
  for (const [name, want] of cases) assert.equal(AP.isArchiveName(name), want, name);
});

test('archiveOf knows the archives some tab shows, in either panel, and only those', () => {
  panes.left.tabs = [newTab('/w'), Object.assign(newTab('/w/archive.zip/docs'), { archive: '/w/archive.zip' })];
  panes.left.cur = 0;
  panes.right.tabs = [Object.assign(newTab('/m/b.tar'), { archive: '/m/b.tar' })];
  panes.right.cur = 0;
  const cases = [
    ['/w/archive.zip', '/w/archive.zip'],
    ['/w/archive.zip/docs/x.txt', '/w/archive.zip'],
    ['/w/archive.zip.bak', null],
    ['/w/archive.zipper/a', null],
    ['/w', null],
    ['/m/b.tar/deep/er', '/m/b.tar'],
    ['/m/other.zip/a', null],
  ];
  for (const [path, want] of cases) assert.equal(AP.archiveOf(path), want, path);
  assert.equal(AP.realDir(panes.left.tabs[1]), '/w');
  assert.equal(AP.realDir(panes.left.tabs[0]), '/w');
  assert.equal(AP.realDir(Object.assign(newTab('/a.zip'), { archive: '/a.zip' })), '/');
});

test('pack names: the proposal, and a file name ending in exactly one extension of the format', () => {
  const dir = (name) => ({ name, isDir: true });
  const file = (name) => ({ name, isDir: false });
  const proposals = [
    [[dir('src')], '/home/u/project', 'src'],
    [[file('report.txt')], '/home/u/project', 'report'],
    [[file('site.tar.gz')], '/x', 'site.tar'],
    [[file('.bashrc')], '/x', '.bashrc'],
    [[dir('a'), file('b'), file('c')], '/home/u/project', 'project'],
    [[dir('etc'), dir('w')], '/', 'archive'],
  ];
  for (const [ents, folder, want] of proposals) assert.equal(A.proposePackName(ents, folder), want, `${ents.map((e) => e.name)} in ${folder}`);

  const names = [
    ['photos.ZIP', 'zip', 'photos.zip'],
    ['photos.zip', 'tar-gz', 'photos.zip.tar.gz'],
    ['  photos  ', 'tar-zst', 'photos.tar.zst'],
    ['site.Tar.Xz ', 'tar-xz', 'site.tar.xz'],
    ['site.tar', 'tar-gz', 'site.tar.tar.gz'],
    ['data.7Z', '7z', 'data.7z'],
    ['x.tar.gz', 'zip', 'x.tar.gz.zip'],
  ];
  for (const [typed, format, want] of names) assert.equal(A.packFileName(typed, format), want, `${typed} as ${format}`);

  assert.deepEqual(A.PACK_FORMATS.map((f) => [f.value, f.ext]),
    [['zip', '.zip'], ['tar-gz', '.tar.gz'], ['tar-xz', '.tar.xz'], ['tar-zst', '.tar.zst'], ['7z', '.7z']]);
  assert.equal(A.packFormatChoice({}), 'zip');
  assert.equal(A.packFormatChoice({ packFormat: 'tar-xz' }), 'tar-xz');
  assert.equal(A.packFormatChoice({ packFormat: 'rar' }), 'zip', 'a stored format no longer offered');
});

test('the archive to unpack: the one under the cursor, else the one shown', () => {
  const plain = newTab('/w');
  const inside = Object.assign(newTab(`${ARC}/pics`), { archive: ARC });
  const e = (name, isDir = false) => ({ name, isDir });
  const cases = [
    [plain, e('photos.zip'), '/w/photos.zip'],
    [plain, e('backup.tar.gz', true), '/w/backup.tar.gz'],
    [plain, e('report.txt'), null],
    [plain, UP_ENTRY, null],
    [plain, undefined, null],
    [inside, undefined, ARC],
    [inside, UP_ENTRY, ARC],
    [inside, e('b.jpg'), ARC],
    [inside, e('nested.TGZ'), `${ARC}/pics/nested.TGZ`],
  ];
  for (const [tab, entry, want] of cases) assert.equal(A.unpackTarget(tab, entry), want, `${tab.path} ${entry?.name}`);
});

// ---- in the page ----------------------------------------------------------------------------

test('Enter opens an archive as a read-only folder; ".." at its root goes back onto the archive', async () => {
  const shell = await page();
  cursorTo('photos.zip');
  press('Enter');
  await settle();
  await settle();
  const tab = T(panes.left);
  assert.equal(tab.path, ARC);
  assert.equal(tab.archive, ARC);
  assert.equal(panes.left.el.free.textContent, 'archive · read-only');
  assert.equal(AP.realDir(tab), '/w');

  // Inside, changes are refused before anything is sent.
  press('F7');
  await settle();
  assert.equal(modalStack.length, 0);
  assert.deepEqual(toasts(), [{
    text: "Making a folder isn't possible inside an archive: archives are read-only here. Copy files out with F5, or unpack it with Alt+F9.",
    error: true,
  }]);

  // A folder of the archive opens like any folder; an archive inside an archive goes to its program.
  cursorTo('pics');
  press('Enter');
  await settle();
  await settle();
  assert.equal(tab.path, `${ARC}/pics`);
  press('Backspace');
  await settle();
  await settle();
  assert.equal(cursorName(), 'pics');
  cursorTo('inner.tar');
  press('Enter');
  await settle();
  assert.deepEqual(shell.sent('open_path'), [{ path: `${ARC}/inner.tar` }]);

  cursorTo('..');
  press('Enter');
  await settle();
  await settle();
  assert.equal(tab.path, '/w');
  assert.equal(tab.archive, null);
  assert.equal(cursorName(), 'photos.zip');
  assert.deepEqual(backEndCalls(shell).map((c) => c[0]), ['open_path'], 'nothing but the member was opened');
});

test('an archive whose entries were left out as unsafe says how many beside "read-only"', async () => {
  for (const [unsafe, want] of [
    [2, 'archive · read-only · 2 unsafe entries left out'],
    [1, 'archive · read-only · 1 unsafe entry left out'],
    [0, 'archive · read-only'],
    [undefined, 'archive · read-only'],
  ]) {
    await page({
      answers: {
        list_dir: ({ path }) => (path === ARC
          ? { path, entries: [], free: null, archive: ARC, ...(unsafe === undefined ? {} : { unsafe }) }
          : { path, entries: TREE[path].map((e) => ({ isDir: false, isLink: false, size: 0, mtime: 0, mode: 0o644, ...e })), free: 1 << 30, archive: null }),
      },
    });
    cursorTo('photos.zip');
    press('Enter');
    await settle();
    await settle();
    assert.equal(T(panes.left).path, ARC);
    assert.equal(panes.left.el.free.textContent, want, String(unsafe));
    // Back on disk, nothing of it stays.
    await loadDir(panes.left, '/w');
    assert.equal(panes.left.el.free.textContent, '1.0 GB free');
  }
});

test('Alt+F5 packs into the other folder: hostile names stay text, the choice is kept, a card is made', async () => {
  const shell = await page({ right: EVIL_DIR });
  cursorTo(EVIL);
  press('F5', { altKey: true });
  await settle();
  const d = dialog();
  assert.ok(d, 'the pack dialog is open');
  assert.equal(d.querySelector('h2').textContent, `Pack “${EVIL}”`);
  assert.equal(d.querySelectorAll('input').length, 1);
  assert.equal(d.querySelectorAll('select').length, 1);
  assert.equal(d.querySelectorAll('b').length, 0);
  const name = field('name');
  const proposed = EVIL.slice(0, -'.zip'.length);
  assert.equal(name.value, proposed);
  assert.equal(document.activeElement, name);
  assert.deepEqual([name.selectionStart, name.selectionEnd], [0, proposed.length], 'the whole name is selected');
  assert.deepEqual([...field('format').options].map((o) => o.textContent), ['.zip', '.tar.gz', '.tar.xz', '.tar.zst', '.7z']);
  assert.equal(field('format').value, 'zip', 'zip before any pack');
  assert.equal(d.querySelector('.hint').textContent,
    `Into ${EVIL_DIR}. zip opens everywhere; .tar.xz and .7z are smallest; .tar.zst is fastest and keeps Linux permissions.`);
  assert.deepEqual([...d.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Cancel', 'Pack']);

  field('format').value = 'tar-zst';
  name.value = ' bundle.TAR.ZST ';
  press('Enter', { target: name });
  await settle();
  await settle();
  assert.deepEqual(shell.sent('pack_files'), [{ sources: [`/w/${EVIL}`], dest: `${EVIL_DIR}/bundle.tar.zst`, format: 'tar-zst' }]);
  assert.equal(J.jobs.get(1)?.op, 'pack');
  assert.equal(settings.packFormat, 'tar-zst');
  assert.equal(JSON.parse(localStorage.getItem(STORE_KEY)).settings.packFormat, 'tar-zst', 'the choice is stored');

  // The next pack starts from that choice; several targets propose the folder's name and
  // their selection is cleared once the job is started.
  shell.calls.length = 0;
  for (const n of ['src', 'report.txt']) T(panes.left).selected.add(n);
  run('pack');
  await settle();
  assert.equal(dialog().querySelector('h2').textContent, 'Pack 2 items');
  assert.equal(field('name').value, 'w');
  assert.equal(field('format').value, 'tar-zst');
  press('Enter', { target: field('name') });
  await settle();
  await settle();
  assert.deepEqual(shell.sent('pack_files'), [{ sources: ['/w/src', '/w/report.txt'], dest: `${EVIL_DIR}/w.tar.zst`, format: 'tar-zst' }]);
  assert.equal(T(panes.left).selected.size, 0);
  assert.equal(J.jobs.get(2)?.op, 'pack');
});

test('packing that stops: cancelled, an empty name, no targets, an archive on either side, a refusal', async () => {
  const shell = await page();
  cursorTo('src');
  run('pack');
  await settle();
  press('Escape', { target: field('name') });
  await settle();
  run('pack');
  await settle();
  field('name').value = '   ';
  press('Enter', { target: field('name') });
  await settle();
  assert.equal(settings.packFormat, undefined, 'nothing chosen, nothing stored');
  cursorTo('..');
  await run('pack');
  assert.equal(modalStack.length, 0, 'no targets, no dialog');
  assert.deepEqual(backEndCalls(shell), []);
  assert.deepEqual(toasts(), []);

  // An archive in either panel: refused before any dialog.
  cursorTo('src');
  for (const pane of [panes.left, panes.right]) {
    const tab = T(pane);
    const saved = { path: tab.path, archive: tab.archive };
    Object.assign(tab, { path: ARC, archive: ARC });
    await run('pack');
    assert.equal(modalStack.length, 0);
    assert.deepEqual(toasts(), [{ text: A.PACK_FROM_ARCHIVE, error: true }]);
    clearToasts();
    Object.assign(tab, saved);
  }
  assert.deepEqual(backEndCalls(shell), []);

  // The back end's refusal is told as it came; no card, the selection stays.
  const refusing = await page({ answers: { pack_files: () => { throw 'invalid args `format` for command `pack_files`: bad'; } } });
  T(panes.left).selected.add('src');
  const done = run('pack');
  await settle();
  press('Enter', { target: field('name') });
  await done;
  assert.deepEqual(toasts(), [{ text: 'invalid args `format` for command `pack_files`: bad', error: true }]);
  assert.equal(J.jobs.size, 0);
  assert.deepEqual([...T(panes.left).selected], ['src']);
  assert.equal(refusing.sent('pack_files').length, 1);
});

test('Alt+F9 unpacks into the other folder with the last conflict choice, as an extract card', async () => {
  const shell = await page();
  cursorTo('photos.zip');
  press('F9', { altKey: true });
  await settle();
  assert.equal(modalStack.length, 0, 'no dialog');
  assert.deepEqual(shell.sent('unpack_archive'), [{ archive: ARC, dest: '/data', conflict: 'older' }]);
  assert.equal(J.jobs.get(1)?.op, 'extract');

  // A folder named like an archive is sent as one; the back end's answer decides.
  settings.conflict = 'skip';
  cursorTo('backup.tar.gz');
  await run('unpack');
  assert.deepEqual(shell.sent('unpack_archive')[1], { archive: '/w/backup.tar.gz', dest: '/data', conflict: 'skip' });

  // Inside the archive: an ordinary member unpacks the archive shown, an archive member itself.
  await loadDir(panes.left, ARC);
  cursorTo('a.jpg');
  await run('unpack');
  cursorTo('inner.tar');
  await run('unpack');
  assert.deepEqual(shell.sent('unpack_archive').slice(2).map((a) => a.archive), [ARC, `${ARC}/inner.tar`]);
  assert.deepEqual(toasts(), []);
});

test('unpacking that stops: nothing to unpack, the other panel in an archive, a refusal', async () => {
  const shell = await page({ answers: { unpack_archive: () => { throw '/w/photos.zip: not a zip archive'; } } });
  cursorTo('report.txt');
  await run('unpack');
  assert.deepEqual(toasts(), [{ text: A.UNPACK_NOTHING, error: false }]);
  assert.equal(A.UNPACK_NOTHING, 'Put the cursor on an archive (zip, tar.gz, 7z, …) to unpack it');
  clearToasts();

  Object.assign(T(panes.right), { path: '/q/x.zip', archive: '/q/x.zip' });
  cursorTo('photos.zip');
  await run('unpack');
  assert.deepEqual(toasts(), [{ text: A.UNPACK_INTO_ARCHIVE, error: true }]);
  assert.deepEqual(backEndCalls(shell), []);
  clearToasts();

  Object.assign(T(panes.right), { path: '/data', archive: null });
  await run('unpack');
  assert.deepEqual(toasts(), [{ text: '/w/photos.zip: not a zip archive', error: true }]);
  assert.equal(J.jobs.size, 0);
});
