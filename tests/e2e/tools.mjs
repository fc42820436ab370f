#!/usr/bin/env node
// End-to-end journeys of the tools, in the real window, with real X key events (xdotool) for
// the keys that open them: F1 the palette (filtering, Enter running a command), Ctrl+M the
// multi-rename tool (twenty files through a counter mask, then a swap of two names), Ctrl+,
// Preferences (a theme and the zoom, applied at once and kept after a restart), a colour rule
// colouring rows, and the About dialog with a licence over it. Run inside a private X server
// and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/tools.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/tools
//
// --binary is the automation build of the program. Screenshots land in --output.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-tools-', { disclaimerAccepted: true });

// Twenty photos to renumber, two files to swap, and files for the colour rule.
const photos = path.join(home, 'photos');
const swap = path.join(home, 'swap');
const colours = path.join(home, 'colours');
const big = path.join(home, 'big');
for (const d of [photos, swap, colours, big]) mkdirSync(d);
for (let i = 0; i < 10000; i++) writeFileSync(path.join(big, `f${String(i).padStart(5, '0')}.dat`), '');
const photoNames = Array.from({ length: 20 }, (_, i) => `holiday ${String.fromCharCode(97 + i)}.jpg`);
for (const f of photoNames) writeFileSync(path.join(photos, f), f);
writeFileSync(path.join(photos, '.keep'), 'hidden, not selected');
writeFileSync(path.join(swap, '1.txt'), 'one');
writeFileSync(path.join(swap, '2.txt'), 'two');
for (const f of ['disk.iso', 'backup.ISO', 'notes.txt', 'readme.md']) writeFileSync(path.join(colours, f), f);
mkdirSync(path.join(colours, 'folder.iso'));

const { xdotool, programWindow, press: pressX, type: typeXdo } = realKeyboard(env);
const ls = (dir) => readdirSync(dir).sort();


await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `tools-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  /** Starts (or restarts) the program and gives the X keyboard to its window. */
  const focusWindow = async () => {
    await s().panelsListed();
    await xdotool('windowfocus', '--sync', await programWindow());
  };
  const press = pressX;
  // The web view hands typed text to the page through its input method, which may deliver it
  // after a key pressed later (Down, Return): wait until the field holds all of it.
  const typeX = async (text) => {
    await typeXdo(text);
    await waitUntil(`"${text}" in the field`, async () => s().exec(
      'const a = document.activeElement; return !!a && typeof a.value === "string" && a.value.endsWith(arguments[0]);', [text]));
  };
  const panelsHaveKeys = () => s().exec('document.activeElement.blur(); return null;');
  const openFolder = async (dir) => {
    await s().openPath('left', dir);
    await panelsHaveKeys();
  };
  const dialogTitle = async () => (await s().dialog())?.title ?? null;
  const tableRows = () => s().exec(`return [...document.querySelectorAll('.rename-table tbody tr:not(.spacer)')]
    .map((r) => [r.children[0].textContent, r.children[1].textContent, r.children[1].className]);`);
  const setField = (name, value) => s().exec(`const f = document.querySelector('#modal-root [name="' + arguments[0] + '"]');
    f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true })); return null;`, [name, value]);

  await run.start();
  await focusWindow();

  await journey('F1: the palette filters as words are typed and Enter runs the chosen command', async () => {
    await openFolder(photos);
    await press('F1');
    await waitUntil('the palette', async () => (await dialogTitle()) === 'Commands and keyboard shortcuts');
    const all = await s().exec('return document.querySelectorAll(".palette-list .prow").length;');
    assert.equal(all, 82);
    await s().screenshot('tools-01-palette');
    await typeX('hidden');
    const shown = await waitUntil('the list narrowed', async () => {
      const rows = await s().exec(`return [...document.querySelectorAll('.palette-list .prow')]
        .map((r) => r.querySelector('.plabel').textContent + ' | ' + [...r.querySelectorAll('kbd')].map((k) => k.textContent).join(','));`);
      return rows.length === 1 ? rows : null;
    });
    assert.deepEqual(shown, ['Toggle hidden files | Ctrl+H']);
    await s().screenshot('tools-02-palette-filtered');
    await press('Return');
    await waitUntil('the palette closed', async () => (await s().dialog()) === null);
    await waitUntil('hidden files shown', async () => (await s().pane('left')).names.includes('.keep'));
    assert.equal(await s().exec('return document.getElementById("btn-hidden").classList.contains("on");'), true);
    await press('ctrl+h');
    await waitUntil('hidden files gone again', async () => !(await s().pane('left')).names.includes('.keep'));
  });

  await journey('Ctrl+M renames twenty selected files through a counter mask; nothing else changes', async () => {
    await openFolder(photos);
    await press('ctrl+a');
    await press('ctrl+m');
    await waitUntil('the multi-rename tool', async () => (await dialogTitle()) === 'Multi-rename 20 items');
    assert.deepEqual((await s().dialog()).focused, 'input[text]');
    // The mask's text is selected on opening: typing replaces it.
    await typeX('img_[C]');
    await setField('digits', '3');
    const rows = await waitUntil('the table to follow', async () => {
      const r = await tableRows();
      return r.length === 20 && r[19][1] === 'img_020.jpg' ? r : null;
    });
    assert.deepEqual(rows[0], ['holiday a.jpg', 'img_001.jpg', 'changed']);
    await s().screenshot('tools-03-multi-rename');
    await press('Return');
    await waitUntil('the tool closed', async () => (await s().dialog()) === null);
    const want = Array.from({ length: 20 }, (_, i) => `img_${String(i + 1).padStart(3, '0')}.jpg`);
    await waitUntil('the new names on disk', () => JSON.stringify(ls(photos)) === JSON.stringify(['.keep', ...want].sort()));
    // Each file kept its content: img_005 is the fifth photo.
    assert.equal(readFileSync(path.join(photos, 'img_005.jpg'), 'utf8'), 'holiday e.jpg');
    await waitUntil('the panel reloaded', async () => (await s().pane('left')).names.includes('img_020.jpg'));
    assert.match((await s().pane('left')).status, /0 B \/ .* in 0 \/ 20 files/, 'the selection is cleared');
  });

  await journey('Ctrl+M swaps two names through the counter, in one run', async () => {
    await openFolder(swap);
    await press('ctrl+a');
    await press('ctrl+m');
    await waitUntil('the multi-rename tool', async () => (await dialogTitle()) === 'Multi-rename 2 items');
    await typeX('[C]');
    await setField('start', '2');
    await setField('step', '-1');
    await waitUntil('the swap in the table', async () => JSON.stringify(await tableRows()) === JSON.stringify(
      [['1.txt', '2.txt', 'changed'], ['2.txt', '1.txt', 'changed']]));
    await s().screenshot('tools-04-multi-rename-swap');
    await press('Return');
    await waitUntil('the names swapped on disk', () => readFileSync(path.join(swap, '1.txt'), 'utf8') === 'two');
    assert.equal(readFileSync(path.join(swap, '2.txt'), 'utf8'), 'one');
    assert.deepEqual(ls(swap), ['1.txt', '2.txt'], 'no temporary name left behind');
  });

  await journey('a name that clashes stays red and Rename is refused', async () => {
    await openFolder(swap);
    await press('ctrl+a');
    await press('ctrl+m');
    await waitUntil('the multi-rename tool', async () => (await dialogTitle()) === 'Multi-rename 2 items');
    await typeX('same');
    await waitUntil('both red', async () => (await tableRows()).every((r) => r[2] === 'err'));
    await press('Return');
    await waitUntil('the refusal', async () => (await s().toasts()).includes('Fix the names marked in red first'));
    await s().screenshot('tools-05-multi-rename-clash');
    await press('Escape');
    await waitUntil('the tool closed', async () => (await s().dialog()) === null);
    assert.deepEqual(ls(swap), ['1.txt', '2.txt']);
  });

  await journey('figure: one keystroke rebuilds the table of 10,000 selected names; only the rows in sight are drawn', async () => {
    await openFolder(big);
    await press('ctrl+a');
    await press('ctrl+m');
    await waitUntil('the multi-rename tool', async () => (await dialogTitle()) === 'Multi-rename 10000 items', 30000);
    const times = [];
    let drawn = 0;
    for (const mask of ['x_[C]', 'x_[C]_[N]', '[N]_[Y]', 'y_[C]', '[N3-]']) {
      const r = await s().settle(`new Promise((done) => {
        const f = document.querySelector('#modal-root [name="nameMask"]');
        const t0 = performance.now();
        f.value = ${JSON.stringify(mask)};
        f.dispatchEvent(new Event('input', { bubbles: true }));
        const rebuilt = performance.now() - t0;
        requestAnimationFrame(() => requestAnimationFrame(() => done({ rebuilt, painted: performance.now() - t0,
          rows: document.querySelectorAll('.rename-table tbody tr:not(.spacer)').length })));
      })`);
      times.push(r.ok.rebuilt);
      drawn = Math.max(drawn, r.ok.rows);
    }
    times.sort((a, b) => a - b);
    console.log(`# figure: multi-rename, 10,000 names, one keystroke in the real window: median ${times[2].toFixed(1)} ms to rebuild the table (goal ≤ 50 ms), ${drawn} rows drawn`);
    assert.ok(drawn > 0 && drawn < 100, `rows drawn: ${drawn}`);
    await press('Escape');
    await waitUntil('the tool closed', async () => (await s().dialog()) === null);
    assert.equal(readdirSync(big).length, 10000);
  });

  await journey('Ctrl+, : a theme and the zoom apply at once and are kept after a restart', async () => {
    await panelsHaveKeys();
    await press('ctrl+comma');
    await waitUntil('Preferences', async () => (await dialogTitle()) === 'Preferences');
    await s().exec('document.querySelector(".theme-card[data-theme=\\"dracula\\"]").click(); return null;');
    assert.equal(await s().exec('return document.documentElement.dataset.theme;'), 'dracula');
    const bg = await s().exec('return getComputedStyle(document.body).backgroundColor;');
    await s().exec('document.querySelector("[data-p=\\"zoom-in\\"]").click(); return null;');
    await waitUntil('the zoom level shown', async () => (await s().exec(
      'return document.querySelector(".zoom-level").textContent;')) === '110%');
    await s().screenshot('tools-06-preferences');
    // Real clicks on "+": the page grows with each step, and "+" stays under the pointer, so
    // clicks at one place go on zooming in rather than landing on Reset.
    const win = await programWindow();
    const plus = () => s().exec(`const r = document.querySelector('[data-p="zoom-in"]').getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth };`);
    const { stdout } = await xdotool('getwindowgeometry', '--shell', win);
    const windowWidth = Number(/WIDTH=(\d+)/.exec(stdout)[1]);
    const onScreen = (b) => {
      const k = windowWidth / b.width;
      return { left: b.left * k, top: b.top * k, right: b.right * k, bottom: b.bottom * k };
    };
    const first = onScreen(await plus());
    const at = [Math.round((first.left + first.right) / 2), Math.round((first.top + first.bottom) / 2)];
    for (const level of ['125%', '150%']) {
      await xdotool('mousemove', '--window', win, String(at[0]), String(at[1]));
      await xdotool('click', '1');
      await waitUntil(`the zoom level ${level}`, async () => (await s().exec(
        'return document.querySelector(".zoom-level").textContent;')) === level);
      await waitUntil(`the page at ${level}`, async () => Math.abs(windowWidth / (await plus()).width - parseInt(level, 10) / 100) < 0.01);
      await s().painted();
      const box = onScreen(await plus());
      assert.ok(box.left <= at[0] && at[0] <= box.right && box.top <= at[1] && at[1] <= box.bottom,
        `"+" at ${JSON.stringify(box)} after zooming to ${level}, the pointer at ${at}`);
    }
    await s().screenshot('tools-06b-preferences-zoomed');
    await xdotool('mousemove', '--window', win, '1', '1');
    for (let i = 0; i < 2; i++) await s().exec('document.querySelector("[data-p=\\"zoom-out\\"]").click(); return null;');
    await waitUntil('the zoom level back at 110%', async () => (await s().exec(
      'return document.querySelector(".zoom-level").textContent;')) === '110%');
    await press('Escape');
    await waitUntil('Preferences closed', async () => (await s().dialog()) === null);
    await run.restart();
    await focusWindow();
    assert.equal(await s().exec('return document.documentElement.dataset.theme;'), 'dracula');
    assert.equal(await s().exec('return getComputedStyle(document.body).backgroundColor;'), bg);
    assert.equal(await s().exec('return JSON.parse(localStorage.getItem("dorvane-state")).settings.zoom;'), 1.1);
    await s().screenshot('tools-07-after-restart');
  });

  await journey('a colour rule colours the matching files at once, never folders', async () => {
    await openFolder(colours);
    await press('F1');
    await waitUntil('the palette', async () => (await dialogTitle()) === 'Commands and keyboard shortcuts');
    await typeX('file colours');
    // Preferences names the file colours too and comes first.
    await press('Down');
    await waitUntil('File colours chosen', async () => (await s().exec(
      'return document.querySelector(".prow.cur .plabel")?.textContent;')) === 'File colours');
    await press('Return');
    await waitUntil('the editor', async () => (await dialogTitle()) === 'File colours');
    await press('Return'); // the focus is on "Add rule"
    await waitUntil('a rule row', async () => s().exec('return document.querySelectorAll(".color-rule").length === 1;'));
    await typeX('iso');
    await waitUntil('the hit count', async () => (await s().exec(
      'return document.querySelector(".color-rule .hits").textContent;')) === '2 here');
    await s().screenshot('tools-08-file-colours');
    await press('Return');
    await waitUntil('the editor closed', async () => (await s().dialog()) === null);
    const coloured = await s().exec(`return [...document.querySelectorAll('#pane-left .row')].map((r) =>
      [r.querySelector('.text').textContent, r.classList.contains('colored'), getComputedStyle(r.querySelector('.text')).color]);`);
    const by = Object.fromEntries(coloured.map(([n, c, col]) => [n, { c, col }]));
    assert.equal(by.disk.c, true);
    assert.equal(by.backup.c, true);
    assert.equal(by.notes.c, false);
    assert.equal(by['folder.iso'].c, false, 'a folder is never coloured');
    const red = await s().exec('return getComputedStyle(document.documentElement).getPropertyValue("--fc-red").trim();');
    assert.notEqual(by.disk.col, by.notes.col);
    assert.ok(red.length > 0);
    await s().screenshot('tools-09-coloured-rows');
  });

  await journey('About shows the versions; the licence opens over it and closes back to it', async () => {
    await panelsHaveKeys();
    await press('F1');
    await waitUntil('the palette', async () => (await dialogTitle()) === 'Commands and keyboard shortcuts');
    await typeX('about');
    await press('Return');
    await waitUntil('About', async () => (await dialogTitle()) === 'About Dorvane');
    const version = await s().exec('return document.querySelector(".about-version").textContent;');
    assert.match(version, /^Version \S+ · shell: dorvane-shell .*WebKitGTK/);
    assert.equal(await s().exec('return document.querySelector(".splash").naturalWidth > 0;'), true);
    await s().screenshot('tools-10-about');
    await s().exec(`[...document.querySelectorAll('#modal-root .buttons button')].find((b) => b.textContent === 'Licence').click(); return null;`);
    await waitUntil('the licence', async () => (await dialogTitle()) === 'Licence');
    assert.ok((await s().dialog()).body.length > 200);
    await s().screenshot('tools-11-licence');
    await press('Escape');
    await waitUntil('back to About', async () => (await dialogTitle()) === 'About Dorvane');
    await press('Escape');
    await waitUntil('About closed', async () => (await s().dialog()) === null);
    await s().keys(KEY.escape);
  });
});
