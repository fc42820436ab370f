#!/usr/bin/env node
// End-to-end journeys of archives in the real window: Enter on a zip opens it as a read-only
// folder and ".." leaves it onto the archive, a double click opens it too; F5 on a member copies it out through the copy
// dialog as an extract job and the other panel lists it; Alt+F9 unpacks a zip into the other
// panel's folder; a zip of members that climb out shows and tells how many were left out;
// the pack dialog (Alt+F5) makes a tar.zst that tar lists; Enter on a named
// pipe named like an archive says why it cannot be opened and the window goes on answering.
// The fixtures are made here with python's zipfile and mkfifo. Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/archives.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/archives
//
// --binary is the automation build of the program. Screenshots land in --output.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-archives-', { disclaimerAccepted: true });

const F5 = '\uE035';
const F6 = '\uE036';
const F9 = '\uE039';
const ALT = '\uE00A';

// The archive: two top-level names, so unpacking it makes a folder named after it.
const arcs = path.join(home, 'archives');
const out = path.join(home, 'out');
const unpacked = path.join(home, 'unpacked');
const packed = path.join(home, 'packed');
const pipes = path.join(home, 'pipes');
for (const d of [arcs, out, unpacked, packed, pipes]) mkdirSync(d);
const zip = path.join(arcs, 'Holiday photos.zip');
const MEMBERS = {
  'read me.txt': 'the first member\n',
  'pics/beach.txt': 'sand and sea\n'.repeat(200),
  'pics/deep/hill.txt': 'a hill\n',
};
execFileSync('python3', ['-c', `
import json, sys, zipfile
members = json.loads(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in members.items():
        z.writestr(name, text)
`, zip, JSON.stringify(MEMBERS)]);
// What gets packed: a folder with a nested file and a file beside it.
const bundle = path.join(arcs, 'bundle');
mkdirSync(path.join(bundle, 'inner'), { recursive: true });
writeFileSync(path.join(bundle, 'one.txt'), 'one\n');
writeFileSync(path.join(bundle, 'inner', 'two.txt'), 'two\n');
// A zip whose every member climbs out of any folder it is unpacked into.
const climbing = path.join(arcs, 'climbing.zip');
execFileSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('../up.txt', 'up')
    z.writestr('../../higher.txt', 'higher')
`, climbing]);
// A named pipe that looks like an archive, and a folder beside it.
const pipe = path.join(pipes, 'stream.tar.gz');
execFileSync('mkfifo', [pipe]);
mkdirSync(path.join(pipes, 'real'));
writeFileSync(path.join(pipes, 'real', 'inside.txt'), 'inside\n');

/** The path bar's space text of a panel ("archive · read-only" inside an archive). */
const freeText = (s, side) => s.exec(`return document.querySelector('#pane-' + arguments[0] + ' .free').textContent;`, [side]);
/** Double-clicks the row of `name` in a panel with the mouse. */
async function doubleClickRow(s, side, name) {
  const at = await s.exec(`const p = document.getElementById('pane-' + arguments[0]);
    const row = [...p.querySelectorAll('.rows .row')].find((r) =>
      r.querySelector('.text').textContent + (r.querySelector('.ext').textContent ? '.' + r.querySelector('.ext').textContent : '') === arguments[1]);
    if (!row) return null;
    const b = row.getBoundingClientRect();
    return { x: Math.round(b.left + 40), y: Math.round(b.top + b.height / 2) };`, [side, name]);
  assert.ok(at, `a row ${name}`);
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await s.wd('POST', '/actions', { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' }, ...click, ...click],
  }] });
}
/** The "job-done" payloads seen since the journeys began. */
const doneJobs = (s) => s.exec('return window.__e2eDone;');

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `archives-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();
  await s().exec(`window.__e2eDone = []; window.__dorvane.listen('job-done', (p) => window.__e2eDone.push(p)); return null;`);

  await journey('Enter on a zip opens it as a read-only folder, and ".." at its root goes back onto the archive', async () => {
    await s().openPath('right', out);
    await s().openPath('left', arcs);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('Holiday photos.zip');
    await s().keys(KEY.enter);
    const inside = await waitUntil('the archive listed', async () => {
      const p = await s().pane('left');
      return p.path === zip && p.names.includes('read me.txt') ? p : null;
    });
    assert.deepEqual(inside.names, ['..', 'pics', 'read me.txt']);
    assert.equal(await freeText(s(), 'left'), 'archive · read-only');
    await s().screenshot('archives-01-inside-zip');

    // A folder of the archive opens like any folder.
    await s().cursorTo('pics');
    await s().keys(KEY.enter);
    await waitUntil('pics listed', async () => (await s().pane('left')).names.includes('beach.txt'));
    assert.equal((await s().pane('left')).path, `${zip}/pics`);
    await s().keys(KEY.backspace);
    await waitUntil('back at the archive root', async () => (await s().pane('left')).path === zip);

    // Changes are refused with the read-only message, before any dialog.
    await s().keys(KEY.f7);
    const refused = await waitUntil('the refusal', async () => (await s().toasts()).find((t) => t.startsWith('Making a folder')));
    assert.equal(refused, "Making a folder isn't possible inside an archive: archives are read-only here. Copy files out with F5, or unpack it with Alt+F9.");
    assert.equal(await s().dialog(), null);

    await s().cursorTo('..');
    await s().keys(KEY.enter);
    const back = await waitUntil('the folder holding the archive', async () => {
      const p = await s().pane('left');
      return p.path === arcs ? p : null;
    });
    assert.equal(back.cursor, 'Holiday photos.zip');
    assert.match(await freeText(s(), 'left'), / free$/);
  });

  await journey('a double click opens the zip; F5 on a member copies it out as an extract job, and the other panel lists it', async () => {
    await doubleClickRow(s(), 'left', 'Holiday photos.zip');
    await waitUntil('the archive listed', async () => (await s().pane('left')).path === zip);
    await s().cursorTo('read me.txt');
    await s().keys(F5);
    const d = await waitUntil('the copy dialog', () => s().dialog());
    assert.equal(d.title, 'Copy “read me.txt”');
    assert.equal(d.field.value, out);
    await s().keys(KEY.enter);
    await waitUntil('the member in the right panel', async () => (await s().pane('right')).names.includes('read me.txt'), 30000);
    assert.equal(readFileSync(path.join(out, 'read me.txt'), 'utf8'), MEMBERS['read me.txt']);
    const ends = await waitUntil('the job\'s end', async () => {
      const got = await doneJobs(s());
      return got.length >= 1 ? got : null;
    });
    assert.equal(ends[0].op, 'extract');
    assert.deepEqual(ends[0].failed, []);
    await waitUntil('the outcome', async () => (await s().toasts()).some((t) => t.startsWith('Extracted')));

    // Moving out is refused: the archive stays as it was.
    await s().cursorTo('pics');
    await s().keys(F6);
    const moveRefusal = await waitUntil('the move refusal', async () => (await s().toasts()).find((t) => t.startsWith('Files can only be copied')));
    assert.equal(moveRefusal, 'Files can only be copied out of an archive (F5), not moved: archives are read-only here.');
    await s().screenshot('archives-02-copied-out');
  });

  await journey('Alt+F9 unpacks the zip under the cursor into the other panel\'s folder', async () => {
    await s().openPath('right', unpacked);
    await s().openPath('left', arcs);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('Holiday photos.zip');
    const before = (await doneJobs(s())).length;
    await s().keys(ALT, F9);
    // Two top-level names: the files go into a folder named after the archive.
    await waitUntil('the unpacked folder on the right', async () => (await s().pane('right')).names.includes('Holiday photos'), 30000);
    assert.equal(await s().dialog(), null, 'unpacking asks nothing');
    const ends = await waitUntil('the job\'s end', async () => {
      const got = await doneJobs(s());
      return got.length > before ? got : null;
    });
    assert.equal(ends.at(-1).op, 'extract');
    assert.deepEqual(ends.at(-1).failed, []);
    for (const [name, text] of Object.entries(MEMBERS)) {
      assert.equal(readFileSync(path.join(unpacked, 'Holiday photos', name), 'utf8'), text, name);
    }
    await s().screenshot('archives-03-unpacked');
  });

  await journey('a zip of unsafe members shows how many were left out, and unpacking it says so', async () => {
    await s().openPath('right', unpacked);
    await s().openPath('left', arcs);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('climbing.zip');
    await s().keys(KEY.enter);
    await waitUntil('the archive shown', async () => (await s().pane('left')).path === climbing);
    assert.deepEqual((await s().pane('left')).names, ['..']);
    assert.equal(await freeText(s(), 'left'), 'archive · read-only · 2 unsafe entries left out');
    await s().screenshot('archives-04-unsafe-left-out');
    await s().keys(KEY.backspace);
    await waitUntil('back beside the archive', async () => (await s().pane('left')).path === arcs);
    await s().cursorTo('climbing.zip');
    await s().keys(ALT, F9);
    const told = await waitUntil('the outcome', async () => (await s().toasts()).find((t) => t.includes('unsafe')), 30000);
    assert.equal(told, 'Extracted 0 file(s), 2 unsafe entries left out');
    assert.ok(!existsSync(path.join(home, 'up.txt')) && !existsSync(path.join(arcs, 'up.txt')));
  });

  await journey('the pack dialog packs a folder into a tar.zst that tar lists', async () => {
    await s().openPath('right', packed);
    await s().openPath('left', arcs);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('bundle');
    await s().keys(ALT, F5);
    const d = await waitUntil('the pack dialog', () => s().dialog());
    assert.equal(d.title, 'Pack “bundle”');
    assert.deepEqual(d.buttons, ['Cancel', 'Pack']);
    assert.equal(d.focused, 'input[text]');
    assert.deepEqual(d.field, { value: 'bundle', start: 0, end: 6 });
    assert.equal(d.body, `Archive nameFormat.zip.tar.gz.tar.xz.tar.zst.7zInto ${packed}. zip opens everywhere; .tar.xz and .7z are smallest; .tar.zst is fastest and keeps Linux permissions.`);
    // The format is chosen with the keyboard, as a user does: Tab to the choice, down three.
    await s().keys(KEY.tab);
    await waitUntil('the format choice focused', async () => (await s().dialog()).focused.startsWith('select'));
    for (let i = 0; i < 3; i++) await s().keys(KEY.down);
    assert.equal(await s().exec(`return document.querySelector('#modal-root select[name="format"]').value;`), 'tar-zst');
    await s().screenshot('archives-05-pack-dialog');
    const before = (await doneJobs(s())).length;
    await s().keys(KEY.enter);
    const archive = path.join(packed, 'bundle.tar.zst');
    const ends = await waitUntil('the pack job\'s end', async () => {
      const got = await doneJobs(s());
      return got.length > before ? got : null;
    }, 30000);
    assert.equal(ends.at(-1).op, 'pack');
    assert.deepEqual(ends.at(-1).failed, []);
    assert.ok(existsSync(archive));
    const listed = execFileSync('tar', ['--zstd', '-tf', archive], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
    assert.deepEqual(listed.map((n) => n.replace(/\/$/, '')), ['bundle', 'bundle/inner', 'bundle/inner/two.txt', 'bundle/one.txt']);
    await waitUntil('the archive in the right panel', async () => (await s().pane('right')).names.includes('bundle.tar.zst'));
    assert.equal(await s().exec('return JSON.parse(localStorage.getItem("dorvane-state")).settings.packFormat;'), 'tar-zst');
    await s().screenshot('archives-06-packed');
  });

  await journey('Enter on a named pipe named like an archive says why, and the window goes on answering', async () => {
    await s().openPath('left', pipes);
    await s().exec('document.activeElement.blur();');
    await s().cursorTo('stream.tar.gz');
    await s().keys(KEY.enter);
    const refusal = await waitUntil('the refusal', async () => (await s().toasts()).find((t) => t.includes('regular file')));
    assert.equal(refusal, `${pipe}: not a regular file (a named pipe, socket or device)`);
    assert.equal((await s().pane('left')).path, pipes);
    await s().screenshot('archives-07-pipe-refused');
    // More tries than the program has task threads: none of them keeps one.
    for (let i = 0; i < 24; i++) await s().keys(KEY.enter);
    await s().cursorTo('real');
    await s().keys(KEY.enter);
    await waitUntil('the folder beside the pipe listed', async () => {
      const p = await s().pane('left');
      return p.path === path.join(pipes, 'real') && p.names.includes('inside.txt');
    });
    await s().openPath('left', pipes);
    assert.equal((await s().pane('left')).cursor !== null, true);
  });
});
