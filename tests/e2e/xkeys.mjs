#!/usr/bin/env node
// End-to-end journeys of the keyboard as the X server delivers it. WebDriver's key actions are
// made up inside the web view; these journeys send real key events instead, through the X
// server's test extension (xdotool) to the program's window, so that the keys reach the page
// the way a user's do: through GTK and WebKit's own translation. That translation is where
// Shift+Tab once went wrong (WebKitGTK reports it as key "Unidentified" with code "Tab", and
// the web view moved the focus instead of switching panels). Every binding of the key map
// that combines a modifier with Tab is pressed here, and a few other modifier bindings.
// Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/xkeys.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/xkeys
//
// --binary is the automation build of the program. Screenshots land in --output.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { makeHome, parseArgs, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);

// A home of our own with two folders to move between; the disclaimer accepted up front.
const { home, env } = makeHome('dorvane-xkeys-', { disclaimerAccepted: true });
const one = path.join(home, 'one');
const two = path.join(home, 'two');
for (const d of [one, two]) mkdirSync(d);
for (const f of ['a.txt', 'b.txt', 'c.txt', '.hidden']) writeFileSync(path.join(one, f), f);
writeFileSync(path.join(two, 'z.txt'), 'z');
// For the quick search: names with capitals, and more rows than the panel shows.
const quick = path.join(home, 'quick');
mkdirSync(quick);
for (const f of ['My Music', 'My Pictures', 'Photos backup']) mkdirSync(path.join(quick, f));
for (let i = 100; i < 220; i++) writeFileSync(path.join(quick, `note ${i}.txt`), '');

const { xdotool, focusProgram } = realKeyboard(env);


await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `xkeys-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();
  await focusProgram();

  /** Presses a key combination (xdotool's names, such as "ctrl+shift+Tab") on the real keyboard. */
  const press = async (combo) => {
    await xdotool('key', '--delay', '30', combo);
  };
  const focused = () => s().exec(`const a = document.activeElement;
    return a === document.body ? 'body' : a.tagName.toLowerCase() + (a.className ? '.' + a.className : '');`);
  const active = async () => ((await s().pane('left')).active ? 'left' : 'right');
  const current = async (side) => (await s().pane(side)).tabs.findIndex((t) => t.endsWith('*'));
  /** Hands the keys back to the panels, as a user's click on a row would. */
  const panelsHaveKeys = () => s().exec('document.activeElement.blur(); return null;');

  await journey('Tab and Shift+Tab switch panels; the focus stays with the panels', async () => {
    await s().openPath('left', one);
    await s().openPath('right', two);
    await panelsHaveKeys();
    // The path field the last listing came from left the right panel active.
    const start = await active();
    const other = start === 'left' ? 'right' : 'left';
    await press('Tab');
    await waitUntil('Tab to switch panels', async () => (await active()) === other);
    assert.equal(await focused(), 'body', 'Tab moved no focus');
    await press('shift+Tab');
    await waitUntil('Shift+Tab to switch panels back', async () => (await active()) === start, 3000);
    assert.equal(await focused(), 'body', 'Shift+Tab moved no focus');
    await press('shift+Tab');
    await waitUntil('Shift+Tab to switch again', async () => (await active()) === other, 3000);
  });

  await journey('Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous tab', async () => {
    if ((await active()) !== 'left') await press('Tab');
    await waitUntil('the left panel active', async () => (await active()) === 'left');
    await press('ctrl+t');
    await press('ctrl+t');
    await waitUntil('three tabs', async () => (await s().pane('left')).tabs.length === 3);
    assert.equal(await current('left'), 2);
    await press('ctrl+Tab');
    await waitUntil('Ctrl+Tab: after the last tab the first', async () => (await current('left')) === 0, 3000);
    await press('ctrl+Tab');
    await waitUntil('Ctrl+Tab: the second', async () => (await current('left')) === 1, 3000);
    await press('ctrl+shift+Tab');
    await waitUntil('Ctrl+Shift+Tab: the previous tab', async () => (await current('left')) === 0, 3000);
    await press('ctrl+shift+Tab');
    await waitUntil('Ctrl+Shift+Tab: before the first the last', async () => (await current('left')) === 2, 3000);
    assert.equal(await focused(), 'body');
    assert.equal(await active(), 'left', 'no panel switch on the way');
  });

  await journey('quick search: Shift for a capital keeps the text typed; a match below is scrolled clear of the box', async () => {
    await s().openPath('left', quick);
    await panelsHaveKeys();
    await waitUntil('the left panel active', async () => (await active()) === 'left');
    await press('Home');
    await xdotool('type', '--delay', '40', 'My P');
    await waitUntil('the typed text in the box', async () => (await s().pane('left')).quick === 'Find: My P');
    assert.equal((await s().pane('left')).cursor, 'My Pictures');
    await press('Escape');
    await waitUntil('the box gone', async () => (await s().pane('left')).quick === null);
    await xdotool('type', '--delay', '40', 'note 219');
    await waitUntil('the last row found', async () => (await s().pane('left')).cursor === 'note 219.txt');
    const gap = await s().exec(`const p = document.querySelector('#pane-left');
      const row = p.querySelector('.row.cursor').getBoundingClientRect();
      const box = p.querySelector('.quicksearch').getBoundingClientRect();
      const list = p.querySelector('.list').getBoundingClientRect();
      return { belowBox: box.top - row.bottom, inList: row.top >= list.top };`);
    assert.ok(gap.inList && gap.belowBox >= 0, `the row found and the box: ${JSON.stringify(gap)}`);
    await s().screenshot('xkeys-00-quick-search');
    await press('Escape');
    await press('Home');
    await s().openPath('left', one);
    await panelsHaveKeys();
  });

  await journey('other modifier bindings: tabs, history, selection, clipboard, hidden files, zoom', async () => {
    // Ctrl+W closes the current tab, Ctrl+Shift+T brings it back.
    await press('ctrl+w');
    await waitUntil('Ctrl+W to close a tab', async () => (await s().pane('left')).tabs.length === 2);
    await press('ctrl+shift+t');
    await waitUntil('Ctrl+Shift+T to reopen it', async () => (await s().pane('left')).tabs.length === 3);

    // Alt+Left and Alt+Right walk the tab's history.
    await s().openPath('left', two);
    await panelsHaveKeys();
    await press('alt+Left');
    await waitUntil('Alt+Left: back to the first folder', async () => (await s().pane('left')).path === one);
    await press('alt+Right');
    await waitUntil('Alt+Right: forward again', async () => (await s().pane('left')).path === two);
    await press('alt+Left');
    await waitUntil('back once more', async () => (await s().pane('left')).path === one);

    // Shift+Down selects as it moves; Ctrl+Shift+C copies the selection's paths.
    await press('Home');
    await press('Down');
    await waitUntil('the cursor on a.txt', async () => (await s().pane('left')).cursor === 'a.txt');
    await press('shift+Down');
    await waitUntil('Shift+Down to select a.txt', async () =>
      /^\S+ B \/ \S+ B in 1 \/ 3 files/.test((await s().pane('left')).status));
    assert.equal((await s().pane('left')).cursor, 'b.txt');
    await press('ctrl+shift+c');
    await waitUntil('Ctrl+Shift+C to copy one path', async () => (await s().toasts()).includes('Copied 1 path(s)'));

    // Ctrl+H shows the hidden file; again hides it.
    await press('ctrl+h');
    await waitUntil('Ctrl+H to show .hidden', async () => (await s().pane('left')).names.includes('.hidden'));
    await press('ctrl+h');
    await waitUntil('Ctrl+H to hide it again', async () => !(await s().pane('left')).names.includes('.hidden'));

    // Alt+2 makes the right panel active and opens its places menu; Escape closes it.
    await press('alt+2');
    await waitUntil('Alt+2 to activate the right panel', async () => (await active()) === 'right');
    const menu = await waitUntil('the places menu', () => s().menu());
    assert.ok(menu.some((line) => line.label === 'Home'), JSON.stringify(menu));
    await press('Escape');
    await waitUntil('the menu closed', async () => (await s().menu()) === null);

    // Ctrl+= and Ctrl+0 zoom in and back.
    await press('ctrl+equal');
    await waitUntil('Ctrl+= to zoom in', async () => (await s().toasts()).includes('Zoom 110%'));
    await press('ctrl+0');
    await waitUntil('Ctrl+0 to reset the zoom', async () => (await s().toasts()).includes('Zoom 100%'));

    // Shift+F5 asks to copy the cursor entry beside itself; Escape closes the dialog.
    await press('Tab');
    await waitUntil('the left panel active', async () => (await active()) === 'left');
    await press('shift+F5');
    const d = await waitUntil('Shift+F5 to ask for a copy', () => s().dialog());
    assert.equal(d.title, 'Copy “b.txt”');
    assert.equal(d.field.value, 'Copy of b.txt');
    await s().screenshot('xkeys-01-copy-same');
    await press('Escape');
    await waitUntil('the dialog closed', async () => (await s().dialog()) === null);
    await sleep(100);
    assert.equal(await focused(), 'body');
  });
});
