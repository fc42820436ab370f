#!/usr/bin/env node
// End-to-end journeys of find files in the real window, with real X key events: Alt+F7
// opens the dialog on the panel's folder, a pattern and a text start a search whose hits
// appear while the walk still runs, Escape stops it ("Stopped — N found") and keeps the
// hits, Down and Enter land the panel's cursor on the chosen hit; Ctrl+Shift+F opens it
// again with the last pattern, a bad pattern shows the back end's text, a short search ends
// "Done" and F3 views a hit over the dialog. Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/find.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/find
import { closeSync, ftruncateSync, mkdirSync, openSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-find-', { disclaimerAccepted: true });

// A tree whose content search takes a while: in every folder a few small notes that hold the
// word and one large file of holes that does not, which the search reads to its end. Hits
// come steadily for many seconds, so the journey sees them arrive and stops the walk.
const MiB = 1024 * 1024;
// Even on a fast machine (reading holes costs no disk) the whole walk takes many seconds.
const PARTS = 2000;
const NOTES = 2;
const proj = path.join(home, 'proj');
for (let d = 0; d < PARTS; d++) {
  const dir = path.join(proj, `part-${String(d).padStart(4, '0')}`);
  mkdirSync(dir, { recursive: true });
  for (let n = 0; n < NOTES; n++) writeFileSync(path.join(dir, `note-${n}.txt`), `a note that holds the needle, number ${n}\n`);
  const fd = openSync(path.join(dir, 'bulk.txt'), 'w');
  ftruncateSync(fd, 64 * MiB);
  closeSync(fd);
}
// A small folder for the short search.
const small = path.join(home, 'small');
mkdirSync(path.join(small, 'sub'), { recursive: true });
for (const f of ['alpha.rs', 'beta.rs', 'sub/gamma.rs', 'readme.md']) writeFileSync(path.join(small, f), f);

const { xdotool, press: pressX, focusProgram } = realKeyboard(env);


/** The find dialog as the page shows it. */
const find = (s) => s.exec(`
  const d = [...document.querySelectorAll('#modal-root .dialog.find')].pop();
  if (!d) return null;
  const field = (n) => d.querySelector('input[name="' + n + '"]');
  const a = document.activeElement;
  return {
    title: d.querySelector('h2').textContent,
    root: field('root').value,
    pattern: field('pattern').value,
    patternSelected: field('pattern').selectionStart === 0 && field('pattern').selectionEnd === field('pattern').value.length,
    focused: a && a.name ? a.name : a === document.body ? 'body' : a.tagName.toLowerCase(),
    status: d.querySelector('.status-line').textContent,
    rows: [...d.querySelectorAll('tbody tr[data-i]')].map((tr) => ({
      i: Number(tr.dataset.i),
      path: tr.querySelector('.path').textContent,
      size: tr.children[1].textContent,
      cur: tr.classList.contains('cur'),
    })),
    drawn: d.querySelectorAll('tbody tr[data-i]').length,
  };`);

/** The dialog over the find dialog that views a hit: its title and the text it shows. */
const hitViewer = (s) => s.exec(`
  const d = [...document.querySelectorAll('#modal-root .dialog')].pop();
  if (!d || d.classList.contains('find')) return null;
  const text = d.querySelector('.viewer-body pre')?.textContent;
  return text == null ? null : {
    title: d.querySelector('h2').textContent,
    text,
    hint: d.querySelector('.viewer-hint')?.textContent ?? null,
    buttons: [...d.querySelectorAll('.buttons button')].map((x) => x.textContent),
  };`);

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `find-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();
  await focusProgram();
  const press = pressX;

  await journey('Alt+F7, a pattern and a text: hits stream in, Escape stops, Enter lands on a hit', async () => {
    await s().openPath('left', proj);
    await s().exec('document.activeElement.blur(); return null;');
    await press('alt+F7');
    const d = await waitUntil('the find dialog', () => find(s()));
    assert.equal(d.title, 'Find files');
    assert.equal(d.root, proj);
    assert.equal(d.pattern, '*');
    assert.ok(d.patternSelected, 'the pattern is selected');
    assert.equal(d.focused, 'pattern');
    // The pattern is typed on the real keyboard over the selection; the text is put in its field.
    await xdotool('type', '--delay', '20', '*.txt');
    await s().exec(`document.querySelector('#modal-root input[name="content"]').value = 'NEEDLE'; return null;`);
    await waitUntil('the typed pattern', async () => (await find(s())).pattern === '*.txt');
    await s().screenshot('find-01-dialog');
    await press('Return');

    // Hits while the walk runs: a status line with a folder in it, rows that grow.
    const first = await waitUntil('the first hits', async () => {
      const f = await find(s());
      return f.rows.length > 0 && f.status.startsWith('Found ') ? f : null;
    }, 30000);
    assert.match(first.status, /^Found [\d,]+ · scanned [\d,]+ · .+\/part-\d{4}$/);
    assert.ok(first.rows[0].cur, 'the first hit is chosen');
    assert.match(first.rows[0].path, /\/part-\d{4}\/note-\d\.txt$/, "in the order the folders give their entries");
    const later = await waitUntil('more hits while the search runs', async () => {
      const f = await find(s());
      return f.status.startsWith('Found ') && Number(f.status.match(/^Found ([\d,]+)/)[1].replace(/,/g, '')) > first.rows.length ? f : null;
    }, 30000);
    await s().screenshot('find-02-streaming');

    await press('Escape');
    const stopped = await waitUntil('the search stopped', async () => {
      const f = await find(s());
      return f && f.status.startsWith('Stopped') ? f : null;
    }, 20000);
    const n = Number(stopped.status.match(/^Stopped — ([\d,]+) found$/)[1].replace(/,/g, ''));
    assert.ok(n >= later.rows.length, `${n} found`);
    assert.ok(n < PARTS * NOTES, 'stopped before the end of the tree');
    assert.ok(stopped.drawn < 80, `only the rows in sight are drawn (${stopped.drawn})`);
    await s().screenshot('find-03-stopped');

    // Down leaves the pattern field and chooses the second hit; Enter goes to it.
    await press('Down');
    const chosen = await waitUntil('the second hit chosen', async () => {
      const f = await find(s());
      return f.rows.find((r) => r.cur)?.i === 1 ? f : null;
    });
    assert.notEqual(chosen.focused, 'pattern');
    const target = chosen.rows.find((r) => r.cur).path;
    await press('Return');
    await waitUntil('the dialog closed', async () => (await find(s())) === null);
    const pane = await waitUntil('the hit in the panel', async () => {
      const p = await s().pane('left');
      return p.path === path.dirname(target) && p.cursor === path.basename(target) ? p : null;
    });
    assert.equal(pane.active, true);
    await s().screenshot('find-04-went-to-hit');
  });

  await journey('Ctrl+Shift+F keeps the last pattern; a bad pattern shows why; a short search ends Done; F3 views a hit', async () => {
    await s().openPath('left', small);
    await s().exec('document.activeElement.blur(); return null;');
    await press('ctrl+shift+f');
    let d = await waitUntil('the find dialog', () => find(s()));
    assert.equal(d.root, small);
    assert.equal(d.pattern, '*.txt', 'the pattern of the last Start');
    await xdotool('type', '--delay', '20', '[x');
    await press('Return');
    d = await waitUntil('the error in the status line', async () => {
      const f = await find(s());
      return f.status.startsWith('error') ? f : null;
    });
    assert.equal(d.status, "error parsing glob '[x': unclosed character class; missing ']'");
    assert.equal(d.rows.length, 0);
    await s().screenshot('find-05-bad-pattern');
    await s().exec(`const f = document.querySelector('#modal-root input[name="pattern"]'); f.value = 'RS'; f.focus(); return null;`);
    await press('Return');
    d = await waitUntil('the search done', async () => {
      const f = await find(s());
      return f.status.startsWith('Done') ? f : null;
    });
    assert.equal(d.status, 'Done — 3 found');
    assert.deepEqual(d.rows.map((r) => r.path).sort(),
      [path.join(small, 'alpha.rs'), path.join(small, 'beta.rs'), path.join(small, 'sub/gamma.rs')]);
    await s().screenshot('find-06-done');

    // F3 views the chosen hit over the dialog; Escape closes the viewer and keeps the hits.
    const chosen = d.rows.find((r) => r.cur).path;
    await press('F3');
    const v = await waitUntil('the hit in the viewer', () => hitViewer(s()));
    assert.equal(v.title, chosen);
    assert.equal(v.text, path.relative(small, chosen));
    // The panels' viewer, with its keys and buttons.
    assert.equal(v.hint, 'T text · H hex · W wrap · N/P next/previous file · Esc close');
    assert.deepEqual(v.buttons, ['Text / Hex', 'Wrap', 'Open externally', 'Close']);
    await s().screenshot('find-07-viewed-hit');
    await press('Escape');
    await waitUntil('the viewer closed', async () => (await hitViewer(s())) === null);
    assert.equal((await find(s())).status, 'Done — 3 found');

    await press('Escape');
    await waitUntil('the dialog closed by Escape', async () => (await find(s())) === null);
  });
});
