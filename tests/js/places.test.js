// The places menu, favourites, drives and the file list's context menu: the menu's order,
// groups and labels; favourites added, removed and reordered in the stored state; unlocking
// with the passphrase only passed on; ejecting after the panels have left the drive.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { run } = await import('../../ui/app/commands/registry.js');
const { panes, view, T } = await import('../../ui/app/panels/model.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { currentMenu, closeMenu } = await import('../../ui/app/kit/menu.js');
const { settings, STORE_KEY } = await import('../../ui/app/base/settings.js');
const { tildePath } = await import('../../ui/app/base/util.js');
const places = await import('../../ui/app/features/places/places.js');
const { contextMenuItems, singleEntry, singleFolder } = await import('../../ui/app/features/contextmenu/contextmenu.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const HOME = '/home/u';
const PLACES = [
  { name: 'Home', path: HOME, kind: 'home', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'Documents', path: `${HOME}/Documents`, kind: 'folder', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'Trash', path: `${HOME}/.local/share/Trash/files`, kind: 'trash', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'File System', path: '/', kind: 'drive', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'Music', path: `${HOME}/Music`, kind: 'bookmark', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'STICK', path: '/media/u/STICK', kind: 'drive', device: '/dev/sdb1', removable: true, encrypted: false, detail: 'USB · 32 GB · FAT' },
  { name: 'data', path: '/srv/data', kind: 'drive', device: null, removable: false, encrypted: false, detail: '' },
  { name: 'Backup', path: '/media/u/Backup', kind: 'drive', device: '/dev/sdc1', removable: false, encrypted: false, detail: 'internal · 2.0 TB · ext4' },
  { name: 'Vault', path: '', kind: 'volume', device: '/dev/sdd2', removable: true, encrypted: true, detail: 'USB · 64 GB · encrypted' },
  { name: 'Windows', path: '', kind: 'volume', device: '/dev/sda3', removable: false, encrypted: false, detail: 'internal · 200 GB · NTFS' },
];

async function setup(answers = {}, folders = {}) {
  const shell = fakeShell({
    [HOME]: [{ name: 'Music', isDir: true }, { name: 'Documents', isDir: true }, { name: 'a.zip' }, { name: 'b.txt' }],
    '/media/u': [{ name: 'STICK', isDir: true }, { name: 'Backup', isDir: true }, { name: 'Vault', isDir: true }],
    '/media/u/STICK': [{ name: 'photos', isDir: true }],
    '/srv': [{ name: 'data', isDir: true }],
    ...folders,
  }, { list_places: () => PLACES, eject_volume: () => null, ...answers });
  view.homeDir = HOME;
  await showFolders(HOME, '/srv/data');
  settings.favourites = [];
  closeMenu();
  while (modalStack.length) modalStack[modalStack.length - 1].close(null);
  clearToasts();
  shell.calls.length = 0;
  return shell;
}

/** The open menu's lines as text: "-" separators, "# heading", "label | note | key | classes". */
function menuLines() {
  const m = document.querySelector('.menu');
  if (!m) return null;
  return [...m.children].map((el) => {
    if (el.tagName === 'HR') return '-';
    if (el.tagName === 'H3') return `# ${el.textContent}`;
    const part = (sel) => el.querySelector(sel)?.textContent ?? '';
    const cls = [...el.classList].filter((c) => c !== 'cur').join(' ');
    return [part('.label'), part('.kind'), part('kbd'), cls].join(' | ').replace(/( \| )+$/, '');
  });
}
const highlighted = () => document.querySelector('.menu > div.cur .label')?.textContent ?? null;
const stored = () => JSON.parse(localStorage.getItem(STORE_KEY)).settings;

test('tildePath shortens the home folder and paths below it only', () => {
  const cases = [
    ['/home/u', '/home/u', '~'],
    ['/home/u/src', '/home/u', '~/src'],
    ['/home/user', '/home/u', '/home/user'],
    ['/srv', '/home/u', '/srv'],
    ['/home/u/x', '', '/home/u/x'],
  ];
  for (const [path, home, want] of cases) assert.equal(tildePath(path, home), want, `${path} with ${home}`);
});

test('the menu: favourites, the add item, then bookmarks, drives and the rest in their groups', async () => {
  await setup();
  settings.favourites = [{ name: 'Projects', path: `${HOME}/src/projects` }, { name: 'Logs', path: '/var/log' }];
  await run('places');
  assert.deepEqual(menuLines(), [
    '★ Projects | ~/src/projects',
    '★ Logs | /var/log',
    'Add this folder to favourites… |  | Ctrl+B',
    '-',
    'Home | home',
    'Documents',
    'Trash | trash',
    'File System | /',
    '-',
    'Music | bookmark',
    '-',
    '# Drives',
    '● STICK | USB · 32 GB · FAT',
    '⏏ Eject (safe to unplug after) |  |  | sub',
    '● data | /srv/data',
    '● Backup | internal · 2.0 TB · ext4',
    '⏏ Unmount |  |  | sub',
    '🔒 Vault | USB · 64 GB · encrypted · locked, Enter unlocks |  | off',
    '○ Windows | internal · 200 GB · NTFS · not mounted, Enter mounts |  | off',
  ]);
  assert.equal(highlighted(), '★ Projects', 'the first item is highlighted');
  const titles = [...document.querySelectorAll('.menu > div')].map((d) => d.title).filter(Boolean);
  assert.deepEqual(titles, ['/media/u/STICK (/dev/sdb1)', '/srv/data', '/media/u/Backup (/dev/sdc1)', '/dev/sdd2', '/dev/sda3']);
  closeMenu();
});

test('drives between other places start a new run with its own heading', () => {
  const act = { open() {}, removeFavourite() {}, toggleFavourite() {}, mount() {}, eject() {} };
  const list = [PLACES[5], PLACES[4], PLACES[8], PLACES[0]];
  const items = places.placesMenuItems({ places: list, favourites: [], folder: '/x', home: HOME, act });
  const lines = items.map((i) => (i === '-' ? '-' : i.header ? `# ${i.header}` : i.label));
  assert.deepEqual(lines, [
    'Add this folder to favourites…', '-',
    '# Drives', '● STICK', '⏏ Eject (safe to unplug after)', '-',
    'Music', '-',
    '# Drives', '🔒 Vault', '-',
    'Home',
  ]);
});

test('long favourite paths are shortened from the left to 48 characters', () => {
  const long = `${HOME}/${'d'.repeat(58)}`; // "~/" and 58 characters: 60 after shortening
  assert.equal(tildePath(long, HOME).length, 60);
  assert.equal(places.shortNote(long, HOME), `…${tildePath(long, HOME).slice(-47)}`);
  assert.equal(places.shortNote(long, HOME).length, 48);
  assert.equal(places.shortNote(`${HOME}/short`, HOME), '~/short');
  const exact = `/${'e'.repeat(47)}`;
  assert.equal(places.shortNote(exact, HOME), exact, 'exactly 48 characters stay');
});

test('Ctrl+B adds the folder with a name (the path when empty), again removes it; order kept', async () => {
  await setup();
  settings.favourites = [{ name: 'Logs', path: '/var/log' }];
  press('b', { ctrlKey: true, target: document.body });
  await settle();
  const d = modalStack[0];
  assert.equal(d.el.querySelector('h2').textContent, 'Add to favourites');
  assert.equal(d.el.querySelector('label').textContent, 'Name for ~');
  assert.equal(d.el.querySelector('input').value, 'u', 'the folder\'s last name');
  d.el.querySelector('input').value = '   ';
  press('Enter', { target: d.el.querySelector('input') });
  await settle();
  await settle();
  assert.deepEqual(settings.favourites, [{ name: 'Logs', path: '/var/log' }, { name: HOME, path: HOME }]);
  assert.deepEqual(stored().favourites, settings.favourites, 'saved at once');
  assert.deepEqual(toasts(), [{ text: 'Added ~ to favourites (Ctrl+D)', error: false }]);

  await run('places');
  assert.ok(menuLines().includes('Remove this folder from favourites |  | Ctrl+B'));
  closeMenu();
  clearToasts();
  await run('favourite');
  assert.equal(modalStack.length, 0, 'removing asks nothing');
  assert.deepEqual(stored().favourites, [{ name: 'Logs', path: '/var/log' }]);
  assert.deepEqual(toasts(), [{ text: 'Removed ~ from favourites', error: false }]);

  await loadDir(panes.left, '/');
  const asking = run('favourite');
  await settle();
  assert.equal(modalStack[0].el.querySelector('input').value, '/', 'the root is named "/"');
  modalStack[0].el.querySelector('input').value = HOSTILE;
  press('Enter', { target: modalStack[0].el.querySelector('input') });
  await asking;
  assert.deepEqual(settings.favourites.at(-1), { name: HOSTILE, path: '/' });
  await run('places');
  assert.equal(document.querySelector('.menu > div .label').textContent, '★ Logs');
  assert.equal(document.querySelectorAll('.menu b').length, 0);
  closeMenu();
});

test('Escape on the name question adds nothing', async () => {
  await setup();
  const asking = run('favourite');
  await settle();
  press('Escape', { target: modalStack[0].el.querySelector('input') });
  await asking;
  assert.deepEqual(settings.favourites, []);
  assert.deepEqual(toasts(), []);
});

test('Delete on the third of five favourites removes it and reopens with the new third highlighted', async () => {
  await setup();
  settings.favourites = ['a', 'b', 'c', 'd', 'e'].map((n) => ({ name: n, path: `/${n}` }));
  await run('places');
  press('ArrowDown', { target: document.body });
  press('ArrowDown', { target: document.body });
  assert.equal(highlighted(), '★ c');
  press('Delete', { target: document.body });
  await settle();
  await settle();
  assert.deepEqual(stored().favourites.map((f) => f.name), ['a', 'b', 'd', 'e']);
  assert.equal(highlighted(), '★ d');

  // The last favourite: the highlight lands on the item after the favourites.
  press('ArrowDown', { target: document.body });
  assert.equal(highlighted(), '★ e');
  press('Delete', { target: document.body });
  await settle();
  await settle();
  assert.equal(highlighted(), 'Add this folder to favourites…');

  // Delete on a place that is not a favourite does nothing.
  const before = menuLines();
  press('Delete', { target: document.body });
  await settle();
  assert.deepEqual(menuLines(), before);
  assert.deepEqual(settings.favourites.map((f) => f.name), ['a', 'b', 'd']);
  press('Escape', { target: document.body });
  assert.equal(currentMenu(), null);
});

test('choosing a place opens it in that panel; Alt+F2 works on the right panel', async () => {
  const shell = await setup();
  press('F2', { altKey: true, target: document.body });
  await settle();
  assert.equal(view.active, 'right');
  const items = [...document.querySelectorAll('.menu > div')];
  items.find((el) => el.querySelector('.label').textContent === '● STICK').click();
  await settle();
  await settle();
  assert.equal(T(panes.right).path, '/media/u/STICK');
  assert.equal(T(panes.left).path, HOME);
  assert.deepEqual(shell.sent('list_places'), [{}]);
});

test('an encrypted drive asks for its passphrase; cancelling sends nothing', async () => {
  const shell = await setup();
  const vault = PLACES[8];
  const pending = places.mountVolume(panes.left, vault);
  await settle();
  const d = modalStack[0].el;
  assert.equal(d.querySelector('h2').textContent, 'Unlock Vault');
  assert.equal(d.querySelector('label').textContent, 'Passphrase for /dev/sdd2');
  const field = d.querySelector('input');
  assert.equal(field.type, 'password');
  assert.equal(field.getAttribute('autocomplete'), 'off');
  assert.deepEqual([...d.querySelectorAll('.buttons button')].map((b) => b.textContent), ['Cancel', 'Unlock']);
  field.value = 'typed';
  press('Escape', { target: field });
  await pending;
  assert.equal(field.value, '', 'the field is emptied when the dialog closes');
  assert.deepEqual(shell.calls, []);
  assert.deepEqual(toasts(), []);
});

test('unlocking passes the passphrase on, mounts the unlocked device and opens it', async () => {
  const shell = await setup({
    unlock_volume: ({ passphrase }) => {
      if (passphrase !== 'pa ss ') throw 'Operation not permitted';
      return '/dev/dm-0';
    },
    mount_volume: ({ device }) => (device === '/dev/dm-0' ? '/media/u/Vault' : '/wrong'),
  }, { '/media/u/Vault': [{ name: 'secret.txt' }] });
  const pending = places.mountVolume(panes.right, PLACES[8]);
  await settle();
  const field = modalStack[0].el.querySelector('input');
  field.value = 'pa ss ';
  press('Enter', { target: field });
  await pending;
  assert.equal(field.value, '');
  assert.deepEqual(shell.sent('unlock_volume'), [{ device: '/dev/sdd2', passphrase: 'pa ss ' }]);
  assert.deepEqual(shell.sent('mount_volume'), [{ device: '/dev/dm-0' }]);
  assert.equal(view.active, 'right');
  assert.equal(T(panes.right).path, '/media/u/Vault');
  assert.deepEqual(toasts().map((t) => t.text), ['Unlocking Vault…', 'Mounting Vault…']);
  assert.equal(JSON.stringify(localStorage).includes('pa ss'), false, 'never stored');
});

test('a wrong passphrase shows the tool\'s message and mounts nothing', async () => {
  const shell = await setup({
    unlock_volume: () => {
      throw 'Operation not permitted';
    },
  });
  await run('places');
  [...document.querySelectorAll('.menu > div')].find((el) => el.title === '/dev/sdd2').click();
  await settle();
  const field = modalStack[0].el.querySelector('input');
  field.value = 'wrong';
  press('Enter', { target: field });
  for (let i = 0; i < 4; i++) await settle();
  assert.deepEqual(toasts(), [
    { text: 'Unlocking Vault…', error: false },
    { text: 'Operation not permitted', error: true },
  ]);
  assert.deepEqual(shell.sent('mount_volume'), []);
  assert.equal(T(panes.left).path, HOME);
});

test('a plain drive mounts at once; a failed mount leaves the panel where it was', async () => {
  const shell = await setup({
    mount_volume: () => {
      throw 'wrong fs type';
    },
  });
  await places.mountVolume(panes.left, PLACES[9]).catch((e) => assert.equal(e, 'wrong fs type'));
  assert.equal(modalStack.length, 0);
  assert.deepEqual(shell.sent('mount_volume'), [{ device: '/dev/sda3' }]);
  assert.deepEqual(shell.sent('unlock_volume'), []);
  assert.equal(T(panes.left).path, HOME);
});

test('ejecting moves the panels on the drive home before the drive is unmounted', async () => {
  const shell = await setup();
  await loadDir(panes.right, '/media/u/STICK/photos').catch(() => {});
  await loadDir(panes.right, '/media/u/STICK');
  shell.calls.length = 0;
  await places.ejectVolume(PLACES[5]);
  const order = shell.calls.filter((c) => c[0] !== 'watch_dir').map((c) => `${c[0]} ${c[1].path ?? c[1].device}`);
  assert.deepEqual(order, ['list_dir ~', 'eject_volume /dev/sdb1']);
  assert.equal(T(panes.right).path, HOME);
  assert.equal(T(panes.left).path, HOME);
  assert.deepEqual(toasts(), [{ text: 'STICK can be removed safely', error: false }]);
  clearToasts();
  await places.ejectVolume(PLACES[7]);
  assert.deepEqual(toasts(), [{ text: 'Unmounted Backup', error: false }]);
  assert.equal(places.onDrive('/media/u/STICKER', '/media/u/STICK'), false);
  assert.equal(places.onDrive('/media/u/STICK/a', '/media/u/STICK'), true);
});

test('the context menu offers folder items and Rename only for a single entry', async () => {
  await setup();
  const labels = (single, folder) =>
    contextMenuItems(single, folder, { run() {}, newTab() {}, otherPanel() {} }).map((i) => (i === '-' ? '-' : i.label));
  const tab = T(panes.left);
  const pick = (name) => {
    tab.selected.clear();
    tab.cursor = tab.entries.findIndex((e) => e.name === name);
  };
  pick('Music');
  let single = singleEntry(panes.left);
  assert.equal(singleFolder(tab.path, single), `${HOME}/Music`);
  assert.deepEqual(labels(single, singleFolder(tab.path, single)), [
    'Open', 'Open in new tab', 'Open in other panel', 'View', 'Edit', '-',
    'Copy to other panel…', 'Move to other panel…', 'Pack into archive…', 'Rename…', 'Move to Trash', '-',
    'Copy', 'Cut', 'Paste', 'Copy full path', '-',
    'Calculate folder sizes', 'New folder…', 'New file…', 'Open terminal here',
  ]);
  pick('a.zip');
  single = singleEntry(panes.left);
  assert.ok(labels(single, singleFolder(tab.path, single)).includes('Unpack to other panel'));
  assert.ok(!labels(single, singleFolder(tab.path, single)).includes('Open in new tab'));
  tab.selected.add('a.zip');
  tab.selected.add('Music');
  single = singleEntry(panes.left);
  assert.equal(single, null);
  const two = labels(single, singleFolder(tab.path, single));
  for (const gone of ['Open in new tab', 'Open in other panel', 'Unpack to other panel', 'Rename…']) assert.ok(!two.includes(gone), gone);
  pick('..');
  single = singleEntry(panes.left);
  const up = labels(single, singleFolder(tab.path, single));
  assert.ok(!up.includes('Rename…') && !up.includes('Open in new tab'));
});

test('a right click on a folder row opens the menu there; its items run the commands', async () => {
  await setup();
  const row = [...document.querySelectorAll('#pane-left .row')].find((r) => r.textContent.includes('Documents'));
  row.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 50 }));
  assert.equal(T(panes.left).entries[T(panes.left).cursor].name, 'Documents');
  const lines = menuLines();
  assert.equal(lines[0], 'Open |  | Enter');
  assert.ok(lines.includes('Open in new tab |  | Middle-click'));
  [...document.querySelectorAll('.menu > div')].find((el) => el.textContent.startsWith('Open in other panel')).click();
  await settle();
  await settle();
  assert.equal(view.active, 'right');
  assert.equal(T(panes.right).path, `${HOME}/Documents`);
});
