#!/usr/bin/env node
// End-to-end journeys of places, drives and popular folders, with real X key events
// (xdotool): Ctrl+D opens the places menu with the home folder, the user folders, a bookmark
// and a fake set of drives; home and the bookmark open; Ctrl+B adds a favourite; a drive that
// is not mounted is mounted; an encrypted one asks for its passphrase; Alt+↓ ranks the
// folders visited with zoxide's own. The recording fakes of udisksctl and lsblk
// (tests/fixtures/devices) stand first on PATH, since no real drive can be had; zoxide is the
// real one, with a database of its own in the private home. Run inside a private X server
// and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/places.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/places
//
// --binary is the automation build of the program. Screenshots land in --output.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

import { makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const fakes = fileURLToPath(new URL('../fixtures/devices', import.meta.url));

// A home with user folders, a bookmark, three project folders and the folders the fake drives
// mount at; the disclaimer accepted up front.
const { home, env: homeEnv } = makeHome('dorvane-places-', { disclaimerAccepted: true });
const at = (...parts) => path.join(home, ...parts);
for (const d of ['Documents', 'Music', 'proj/alpha', 'proj/beta', 'proj/gamma', 'shell/often', '.local/share/Trash/files',
  'media/STICK/photos', 'media/Vault', '.config/gtk-3.0', 'devices', 'zoxide']) {
  mkdirSync(at(d), { recursive: true });
}
writeFileSync(at('media/STICK/readme.txt'), 'on the stick');
writeFileSync(at('media/Vault/secret.txt'), 'behind the passphrase');
writeFileSync(at('.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
writeFileSync(at('.config/gtk-3.0/bookmarks'), `file://${at('Music')} Tunes\nsftp://host/x Remote\n`);

// The fake drives: a USB stick with a FAT partition and a LUKS partition, neither mounted.
const state = at('devices');
const row = (p, type, fields) => ({
  path: p, label: null, size: null, mountpoint: null, hotplug: false, rm: false, type,
  fstype: null, pkname: null, parttype: null, tran: null, vendor: null, model: null, ...fields,
});
writeFileSync(path.join(state, 'lsblk.json'), JSON.stringify({
  blockdevices: [
    row('/dev/sdx', 'disk', { size: 64000000000, hotplug: true, tran: 'usb', vendor: 'SanDisk ', model: 'Ultra' }),
    row('/dev/sdx1', 'part', { size: 32000000000, fstype: 'vfat', label: 'STICK', pkname: 'sdx' }),
    row('/dev/sdx2', 'part', { size: 32000000000, fstype: 'crypto_LUKS', label: 'Vault', pkname: 'sdx' }),
  ],
}));
writeFileSync(path.join(state, 'mountpoint.sdx1'), at('media/STICK'));
writeFileSync(path.join(state, 'passphrase.sdx2'), 'open sesame');
writeFileSync(path.join(state, 'cleartext.sdx2'), '/dev/dm-7');
writeFileSync(path.join(state, 'mountpoint.dm-7'), at('media/Vault'));
// A moment before the mount answers, so that the toast on the way is seen.
writeFileSync(path.join(state, 'delay.mount'), '0.3');

const env = {
  ...homeEnv,
  PATH: `${fakes}:${process.env.PATH}`,
  DORVANE_FAKE_DEVICES: state,
  _ZO_DATA_DIR: at('zoxide'),
};
// zoxide's own ranking: a folder often visited in the shell, and one it shares with the page.
for (let i = 0; i < 6; i++) execFileSync('zoxide', ['add', at('shell/often')], { env });
execFileSync('zoxide', ['add', at('proj/gamma')], { env });

const { xdotool, press: pressX, type: typeXdo, focusProgram } = realKeyboard(env);


/** The udisksctl starts the fake recorded, each as its list of arguments. */
function udisksCalls() {
  let text = '';
  try {
    text = readFileSync(path.join(state, 'udisksctl.log'), 'utf8');
  } catch {
    return [];
  }
  const calls = [];
  let cur = [];
  for (const line of text.split('\n')) {
    if (line.startsWith('arg:')) cur.push(line.slice(4));
    else if (line === 'end') {
      calls.push(cur);
      cur = [];
    }
  }
  return calls;
}

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `places-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();
  const win = await focusProgram();

  /** Presses a key combination (xdotool's names) on the real keyboard. */
  const press = pressX;
  const typeText = typeXdo;
  const panelsHaveKeys = () => s().exec('document.activeElement.blur(); return null;');
  /** Makes a panel the active one with the keyboard (Tab switches panels). */
  async function activate(side) {
    await panelsHaveKeys();
    if ((await s().pane(side)).active) return;
    await press('Tab');
    await waitUntil(`the ${side} panel active`, async () => (await s().pane(side)).active, 3000);
  }
  /** Closes whatever a failed journey left open, so that the next one starts clean. */
  async function calm() {
    for (let i = 0; i < 5 && ((await s().dialog()) !== null || (await s().menu()) !== null); i++) await press('Escape');
  }
  const labels = (menu) => menu.filter((l) => typeof l === 'object' && 'label' in l).map((l) => l.label);
  /** Chooses the menu line with this label by moving the highlight down to it and pressing Enter. */
  async function choose(label) {
    const menu = await waitUntil('the menu', () => s().menu());
    const items = menu.filter((l) => typeof l === 'object' && 'label' in l);
    const target = items.findIndex((l) => l.label === label);
    assert.ok(target >= 0, `no ${label} in ${JSON.stringify(labels(menu))}`);
    const from = items.findIndex((l) => l.cur);
    for (let i = from; i < target; i++) await press('Down');
    await waitUntil(`${label} highlighted`, async () => (await s().menu())?.find((l) => l.cur)?.label === label, 3000);
    await press('Return');
    await waitUntil('the menu closed', async () => (await s().menu()) === null, 3000);
  }

  await journey('Ctrl+D lists the places: folders, the bookmark and the fake drives', async () => {
    await s().openPath('left', at('proj'));
    await panelsHaveKeys();
    await press('ctrl+d');
    const menu = await waitUntil('the places menu', () => s().menu());
    const text = menu.map((l) => (l === '-' ? '-' : l.header ? `# ${l.header}` : `${l.label}${l.note ? ` | ${l.note}` : ''}`));
    const expected = [
      'Add this folder to favourites…',
      '-',
      'Home | home',
      'Documents',
      'Trash | trash',
      'File System | /',
      '-',
      'Tunes | bookmark',
      '-',
      '# Drives',
    ];
    assert.deepEqual(text.slice(0, expected.length), expected, text.join('\n'));
    // The machine's own mounts may stand between; the fake drives end the menu.
    assert.deepEqual(text.slice(-2), [
      '○ STICK | USB · 32 GB · FAT · not mounted, Enter mounts',
      '🔒 Vault | USB · 32 GB · encrypted · locked, Enter unlocks',
    ]);
    assert.equal(menu.find((l) => l.label === '○ STICK').title, '/dev/sdx1');
    assert.equal(menu[0].cur, true, 'the first item highlighted');
    assert.equal(menu[0].kbd, 'Ctrl+B');
    await s().screenshot('places-01-menu');
    await choose('Home');
    await waitUntil('home in the left panel', async () => (await s().pane('left')).path === home);
  });

  await journey('the ☰ button opens the right panel\'s menu; the bookmark opens there', async () => {
    await s().exec(`document.querySelector('#pane-right .places').click(); return null;`);
    await waitUntil('the menu under the button', () => s().menu());
    await choose('Tunes');
    await waitUntil('the bookmark in the right panel', async () => (await s().pane('right')).path === at('Music'));
    assert.equal((await s().pane('right')).active, true);
  });

  await journey('Ctrl+B adds the folder as a favourite; the menu lists it first', async () => {
    await s().openPath('left', at('proj/beta'));
    await activate('left');
    await press('ctrl+b');
    const d = await waitUntil('the name question', () => s().dialog());
    assert.equal(d.title, 'Add to favourites');
    assert.equal(d.body, `Name for ~/proj/beta`);
    assert.equal(d.field.value, 'beta');
    await typeText('Beta work');
    await press('Return');
    await waitUntil('the favourite added', async () => (await s().toasts()).includes('Added ~/proj/beta to favourites (Ctrl+D)'));
    await s().openPath('left', home);
    await activate('left');
    await press('ctrl+d');
    const menu = await waitUntil('the places menu', () => s().menu());
    assert.equal(menu[0].label, '★ Beta work');
    assert.equal(menu[0].note, '~/proj/beta');
    await s().screenshot('places-02-favourite');
    await press('Return');
    await waitUntil('the favourite opened', async () => (await s().pane('left')).path === at('proj/beta'));
    const stored = await s().exec(`return JSON.parse(localStorage.getItem('dorvane-state')).settings.favourites;`);
    assert.deepEqual(stored, [{ name: 'Beta work', path: at('proj/beta') }]);
  });

  await journey('a drive that is not mounted is mounted and opened', async () => {
    await calm();
    await activate('left');
    await press('ctrl+d');
    await choose('○ STICK');
    await waitUntil('the mounting message', async () => (await s().toasts()).includes('Mounting STICK…'));
    await waitUntil('the stick in the left panel', async () => (await s().pane('left')).path === at('media/STICK'));
    assert.deepEqual((await s().pane('left')).names.slice(0, 3), ['..', 'photos', 'readme.txt']);
    assert.deepEqual(udisksCalls(), [['mount', '-b', '/dev/sdx1']]);
  });

  await journey('an encrypted drive asks for its passphrase, is unlocked, mounted and opened', async () => {
    await calm();
    await activate('left');
    await press('ctrl+d');
    await choose('🔒 Vault');
    const d = await waitUntil('the passphrase question', () => s().dialog());
    assert.equal(d.title, 'Unlock Vault');
    assert.equal(d.body, 'Passphrase for /dev/sdx2');
    assert.deepEqual(d.buttons, ['Cancel', 'Unlock']);
    const fieldType = await s().exec(`return document.querySelector('#modal-root input[name="v"]').type;`);
    assert.equal(fieldType, 'password');
    await typeText('open sesame');
    await s().screenshot('places-03-passphrase');
    await press('Return');
    await waitUntil('the vault in the left panel', async () => (await s().pane('left')).path === at('media/Vault'));
    const calls = udisksCalls();
    assert.deepEqual(calls.slice(-2), [
      ['unlock', '-b', '/dev/sdx2', '--key-file', '/dev/stdin'],
      ['mount', '-b', '/dev/dm-7'],
    ]);
    assert.equal(readFileSync(path.join(state, 'stdin.unlock'), 'utf8'), 'open sesame', 'on standard input, no line feed');
    assert.ok(!JSON.stringify(calls).includes('sesame'));
    const left = await s().exec(`return [...document.querySelectorAll('input[type="password"]')].length;`);
    assert.equal(left, 0, 'no passphrase field stays in the page');
  });

  await journey('a wrong passphrase shows the tool\'s reason and mounts nothing', async () => {
    await calm();
    const before = udisksCalls().length;
    await activate('left');
    await press('ctrl+d');
    await choose('🔒 Vault');
    await waitUntil('the passphrase question', () => s().dialog());
    await typeText('guess');
    await press('Return');
    await waitUntil('the refusal', async () => (await s().toasts()).includes('Operation not permitted'));
    assert.deepEqual(udisksCalls().slice(before).map((c) => c[0]), ['unlock']);
    assert.equal((await s().pane('left')).path, at('media/Vault'));
  });

  await journey('Alt+↓ ranks the folders visited here with zoxide\'s own', async () => {
    // Three folders visited here: alpha three times, beta twice (and once before), gamma once.
    await calm();
    for (const d of ['alpha', 'beta', 'alpha', 'gamma', 'alpha', 'beta']) await s().openPath('right', at('proj', d));
    await activate('right');
    await press('alt+Down');
    const d = await waitUntil('the popular folders', () => s().dialog());
    assert.equal(d.title, 'Popular folders');
    const rows = await s().exec(`return [...document.querySelectorAll('#modal-root .prow')].map((r) =>
      [r.querySelector('b').textContent, r.querySelector('.ppath').textContent, r.querySelector('.pbar').style.getPropertyValue('--w')]);`);
    const names = rows.map((r) => r[0]);
    // alpha 3 visits (12), beta 3 (12, the favourite's opening counted too), zoxide's "often"
    // and gamma (zoxide's score plus one visit) rank with them; every row shows its parent.
    for (const n of ['alpha', 'beta', 'gamma', 'often', 'STICK', 'Vault']) assert.ok(names.includes(n), `${n} in ${names}`);
    assert.ok(names.indexOf('alpha') < names.indexOf('gamma'), names.join(' '));
    assert.equal(rows[0][2], '1', 'the top row has a full bar');
    assert.equal(rows.find((r) => r[0] === 'alpha')[1], '~/proj');
    await s().screenshot('places-04-popular');
    await typeText('gam');
    await waitUntil('the list narrowed', async () =>
      (await s().exec(`return document.querySelectorAll('#modal-root .prow').length;`)) === 1);
    await press('Return');
    await waitUntil('gamma in the right panel', async () => (await s().pane('right')).path === at('proj/gamma'));
  });

  await journey('a right click on a folder row opens the context menu; its item opens the folder', async () => {
    await calm();
    await s().openPath('left', at('proj'));
    await activate('left');
    // The row's middle in window coordinates; the window sits at the screen's origin without
    // a window manager, and xdotool places the pointer relative to the window anyway.
    const box = await s().exec(`const r = [...document.querySelectorAll('#pane-left .row')]
        .find((el) => el.textContent.includes('beta')).getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);
    await xdotool('mousemove', '--window', win, String(box.x), String(box.y));
    await xdotool('click', '3');
    const menu = await waitUntil('the context menu', () => s().menu());
    assert.deepEqual(labels(menu).slice(0, 5), ['Open', 'Open in new tab', 'Open in other panel', 'View', 'Edit']);
    assert.ok(labels(menu).includes('Rename…'));
    assert.equal((await s().pane('left')).cursor, 'beta', 'the cursor moved to the row clicked');
    await s().screenshot('places-05-context-menu');
    await choose('Open in other panel');
    await waitUntil('beta in the right panel', async () => (await s().pane('right')).path === at('proj/beta'));
    assert.equal((await s().pane('right')).active, true);
  });
});
