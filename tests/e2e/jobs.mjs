#!/usr/bin/env node
// End-to-end journeys of copy jobs in the real window: F5 copies a folder to the other panel
// through the copy dialog, the job card shows its progress, speed and graph (pictured in a
// light and a dark theme) and pauses and resumes, the panels list the copy once the job is
// done; a copy whose destination runs through a file fails, is listed in the failures dialog,
// and its retry succeeds once a folder stands there; closing the window or a stop signal
// during a copy leaves no half-written file. Run inside a private X server and
// session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/jobs.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/jobs
//
// --binary is the automation build of the program. Screenshots land in --output.
import { closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-jobs-', { disclaimerAccepted: true });

const F5 = '\uE035';

// A folder big enough that its verified copy runs for a few seconds: the card has time to
// show a speed and draw its graph. Mostly holes, so making it costs next to nothing; the copy
// still reads, writes and checks every byte.
const MiB = 1024 * 1024;
const src = path.join(home, 'src');
const dst = path.join(home, 'dst');
const bundle = path.join(src, 'bundle');
mkdirSync(path.join(bundle, 'inner'), { recursive: true });
mkdirSync(dst);
const BIG = [['one.bin', 384], ['two.bin', 384], ['inner/three.bin', 256]];
for (const [name, mib] of BIG) {
  const fd = openSync(path.join(bundle, name), 'w');
  writeSync(fd, `head of ${name}\n`);
  ftruncateSync(fd, mib * MiB);
  writeSync(fd, `tail of ${name}\n`, mib * MiB - 64);
  closeSync(fd);
}
writeFileSync(path.join(bundle, 'small.txt'), 'small\n');

// The copy that is under way when the window closes: one file, mostly holes.
const src3 = path.join(home, 'src3');
const dst3 = path.join(home, 'dst3');
mkdirSync(src3);
mkdirSync(dst3);
{
  const fd = openSync(path.join(src3, 'half.bin'), 'w');
  writeSync(fd, 'head of half.bin\n');
  ftruncateSync(fd, 2048 * MiB);
  closeSync(fd);
}

// The failing copy: its destination runs through "2024", a file where a folder is needed.
const src2 = path.join(home, 'src2');
const dst2 = path.join(home, 'dst2');
mkdirSync(src2);
mkdirSync(dst2);
writeFileSync(path.join(src2, 'notes.txt'), 'notes\n');
writeFileSync(path.join(dst2, '2024'), 'a file, not a folder\n');

/** The job cards as the page shows them. */
const cards = (s) => s.exec(`return [...document.querySelectorAll('#jobs .job')].map((c) => {
  const box = c.getBoundingClientRect();
  const g = c.querySelector('.graph');
  return {
    label: c.querySelector('.label').textContent,
    note: c.querySelector('.state').textContent,
    classes: c.className,
    bar: parseFloat(c.querySelector('.bar > div').style.width) || 0,
    counts: c.querySelector('.counts').textContent,
    speed: c.querySelector('.speed').textContent,
    current: c.querySelector('.current').textContent,
    pause: c.querySelector('[data-a="pause"]').textContent,
    graph: { w: g.width, h: g.height, cssW: g.clientWidth, ratio: devicePixelRatio },
    visible: box.width > 0 && box.height > 0 && box.right <= innerWidth && box.bottom <= innerHeight,
  };
});`);

/** Clicks the card button `action` of the first card, as the mouse does. */
async function clickCard(s, action) {
  const id = await s.wd('POST', '/element', { using: 'css selector', value: `#jobs .job [data-a="${action}"]` });
  await s.wd('POST', `/element/${Object.values(id)[0]}/click`, {});
}

/** Switches the page's theme as Preferences does (the style sheet recolours, cards redraw). */
const theme = (s, id) => s.exec(`document.documentElement.dataset.theme = arguments[0]; return null;`, [id]);

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `jobs-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();

  await journey('F5 copies a folder to the other panel; the card shows progress, pauses, and the panels list the copy', async () => {
    await s().openPath('right', dst);
    await s().openPath('left', src);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('bundle');
    await s().keys(F5);
    const d = await waitUntil('the copy dialog', () => s().dialog());
    assert.equal(d.title, 'Copy “bundle”');
    assert.equal(d.field.value, dst);
    assert.equal(d.focused, 'input[text]');
    assert.deepEqual(d.buttons, ['Cancel', 'Copy']);
    await s().exec(`document.querySelector('#modal-root select[name="verify"]').value = 'sha256'; return null;`);
    await s().screenshot('jobs-01-copy-dialog');
    await s().keys(KEY.enter);

    // The card comes with the id and follows the reports.
    const running = await waitUntil('a running card with a speed', async () => {
      const [c] = await cards(s());
      return c && c.label === 'Copying' && c.speed !== '' ? c : null;
    });
    assert.match(running.counts, /^\d+\/4 files · .+ of 1.0 GB$/);
    assert.match(running.speed, /^[\d.]+ [KMG]B\/s · \d+:\d\d left$/);
    assert.ok(running.visible, 'the card lies inside the window');
    assert.equal(running.graph.w, Math.round(running.graph.cssW * running.graph.ratio), 'the graph is drawn at the pixel ratio');

    // Pause: the button says so at once, the label once the job reports it; then on again.
    await clickCard(s(), 'pause');
    const paused = await waitUntil('the card paused', async () => {
      const [c] = await cards(s());
      return c?.label === 'Paused' ? c : null;
    });
    assert.equal(paused.pause, '▶');
    assert.match(paused.classes, /\bpaused\b/);
    const frozen = paused.bar;
    assert.ok(frozen > 0 && frozen < 100, `part-way: ${frozen}%`);
    await theme(s(), 'catppuccin-latte');
    await s().screenshot('jobs-02-card-paused-light');
    await clickCard(s(), 'pause');
    await waitUntil('the card running again with a graph', async () => {
      const [c] = await cards(s());
      return c && c.label !== 'Paused' && c.pause === '⏸' && c.bar > frozen ? c : null;
    });
    // Two graph points need two seconds of running; the picture shows the card at work.
    await waitUntil('a graph line', () => s().exec(`const g = document.querySelector('#jobs .graph');
      if (!g || !g.width) return false;
      const px = g.getContext('2d').getImageData(0, 0, g.width, g.height).data;
      for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
      return false;`), 30000);
    await s().screenshot('jobs-03-card-running-light');
    await theme(s(), 'dracula');
    await s().screenshot('jobs-04-card-running-dark');

    // The live file list, over the running job; Escape closes it.
    await clickCard(s(), 'details');
    const list = await waitUntil('the file list', () => s().dialog());
    assert.equal(list.title, 'Copy — file list');
    assert.deepEqual(list.buttons, ['Close']);
    assert.match(await s().exec(`return document.querySelector('#modal-root .count').textContent;`),
      /^\d+ file\(s\) · (updating live|job finished)$/);
    await s().screenshot('jobs-04b-file-list-dark');
    await s().keys(KEY.escape);
    await waitUntil('the file list closed', async () => (await s().dialog()) === null);

    // The end: the card goes, the outcome is told, the other panel lists the copy.
    const toast = await waitUntil('the outcome', async () => (await s().toasts()).find((t) => t.startsWith('Copied')), 120000);
    assert.equal(toast, 'Copied 4 file(s), 4 verified with SHA-256');
    assert.deepEqual(await cards(s()), []);
    await waitUntil('the copy listed on the right', async () => (await s().pane('right')).names.includes('bundle'));
    for (const [name, mib] of BIG) assert.equal(statSync(path.join(dst, 'bundle', name)).size, mib * MiB, name);
    assert.equal(readFileSync(path.join(dst, 'bundle/inner/three.bin')).subarray(-64).toString().replace(/\0+$/, ''),
      'tail of inner/three.bin\n');
    await s().screenshot('jobs-05-done-dark');
  });

  await journey('a copy through a file fails, is listed with its reason, and its retry succeeds once the cause is gone', async () => {
    await theme(s(), 'catppuccin-latte');
    // The job ends as the back end tells them, for the messages of a failure here.
    await s().exec(`window.__e2eDone = []; window.__dorvane.listen('job-done', (p) => window.__e2eDone.push(p)); return null;`);
    await s().openPath('right', dst2);
    await s().openPath('left', src2);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('notes.txt');
    await s().keys(F5);
    await waitUntil('the copy dialog', () => s().dialog());
    // The destination typed names a place inside "2024", which is a file.
    const target = path.join(dst2, '2024', 'notes.txt');
    await s().exec(`const f = document.querySelector('#modal-root input[name="dest"]'); f.value = arguments[0]; f.focus(); return null;`, [target]);
    await s().keys(KEY.enter);

    const failures = await waitUntil('the failures dialog', async () => {
      const f = await s().dialog();
      return f && f.title.endsWith('could not be copied') ? f : null;
    }, 30000);
    assert.equal(failures.title, '1 item(s) could not be copied');
    assert.deepEqual(failures.buttons, ['Close', 'Retry selected']);
    assert.equal(failures.focused, 'button.primary[button]');
    const rows = await s().exec(`return [...document.querySelectorAll('#modal-root tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].slice(1).map((td) => td.textContent));`);
    assert.equal(rows.length, 1);
    assert.equal(rows[0][0], path.join(src2, 'notes.txt'));
    assert.match(rows[0][1], /Not a directory \(os error 20\)$/);
    assert.deepEqual((await s().toasts()).filter((t) => t.startsWith('Copied')), [], 'no success told');
    await s().screenshot('jobs-06-failures-light');

    // The cause goes: a folder takes the file's place. Enter presses "Retry selected".
    rmSync(path.join(dst2, '2024'));
    mkdirSync(path.join(dst2, '2024'));
    await s().keys(KEY.enter);
    const ends = await waitUntil('the retry\'s end', async () => {
      const got = await s().exec('return window.__e2eDone;');
      return got.length >= 2 ? got : null;
    }, 30000);
    assert.deepEqual(ends[1].failed, [], JSON.stringify(ends));
    // The dialog kept the verification chosen for the first copy, and the retry keeps the job's.
    assert.equal(ends[1].verify, 'sha256');
    await waitUntil('the retry\'s outcome', async () => (await s().toasts()).includes('Copied 1 file(s), 1 verified with SHA-256'), 5000);
    assert.equal(await s().dialog(), null);
    assert.equal(readFileSync(target, 'utf8'), 'notes\n');
    assert.ok(existsSync(path.join(src2, 'notes.txt')), 'a copy leaves its source');
    await s().screenshot('jobs-07-retried');
  });

  for (const [how, signal] of [['closing the window', null], ['a stop signal to the program', 'SIGTERM']]) {
    await journey(`${how} during a copy cancels it, and no half-written file stays under the final name`, async () => {
      await s().openPath('right', dst3);
      await s().openPath('left', src3);
      await s().exec('document.activeElement.blur();');
      await s().cursorTo('half.bin');
      await s().keys(F5);
      await waitUntil('the copy dialog', () => s().dialog());
      await s().keys(KEY.enter);
      // Held a moment to see the file half written under its final name, then going on.
      await waitUntil('a running card', async () => {
        const [c] = await cards(s());
        return c && c.label === 'Copying' && c.bar > 0 ? c : null;
      });
      await clickCard(s(), 'pause');
      await waitUntil('the card paused', async () => (await cards(s()))[0]?.label === 'Paused');
      const partial = statSync(path.join(dst3, 'half.bin')).size;
      assert.ok(partial > 0 && partial < 2048 * MiB, `part-way: ${partial} bytes`);
      await clickCard(s(), 'pause');
      await waitUntil('the card running again', async () => (await cards(s()))[0]?.label === 'Copying');

      // Nothing asks; the program ends once the job has removed what it wrote.
      await run.restart({ signal });
      assert.deepEqual(readdirSync(dst3), [], 'nothing left of the cancelled copy');
      assert.equal(statSync(path.join(src3, 'half.bin')).size, 2048 * MiB, 'the source is untouched');
      await s().panelsListed();
    });
  }
});
