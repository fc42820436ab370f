#!/usr/bin/env node
// End-to-end journeys of the keyboard and its dialogs, in the real window: the disclaimer on
// the first start, F7 making nested folders, F2 renaming, F8 moving to the Trash (and deleting
// for good inside it) and Shift+F8 deleting for good, and the dialogs and menus with a name
// that holds markup. Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/keys.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/keys
//
// --binary is the automation build of the program. Screenshots land in --output.
import { existsSync, mkdirSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);

// A home of our own, never started before: the disclaimer has not been accepted.
const { home, xdg, env } = makeHome('dorvane-keys-');

// A file name cannot hold "/", so no closing tag; an opening one is enough to show up as markup.
const HOSTILE = '<b>x"y\'&amp;';
const work = path.join(home, 'work');
mkdirSync(work);
for (const f of ['report.final.pdf', 'trash-me.txt', HOSTILE]) writeFileSync(path.join(work, f), f);

/** Opens a folder in the active panel through its path field and hands the keys back. */
async function openFolder(s, side, folder) {
  await s.openPath(side, folder);
  await s.exec('document.activeElement.blur();');
}

const trashed = () => {
  const dir = path.join(xdg.XDG_DATA_HOME, 'Trash/files');
  return existsSync(dir) ? readdirSync(dir) : [];
};

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `keys-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();

  await journey('first start: the disclaimer must be accepted, Escape does nothing', async () => {
    const d = await waitUntil('the disclaimer', () => s().dialog(), 30000);
    assert.deepEqual(d.buttons, ['Quit', 'I agree (off)']);
    assert.equal(d.focused, 'input[checkbox]');
    assert.match(d.body, /^Dorvane copies, moves, overwrites and deletes files/);
    await s().screenshot('keys-01-disclaimer');
    await s().keys(KEY.escape);
    await sleep(200);  // time to close, were Escape to close it
    assert.ok(await s().dialog(), 'Escape leaves the disclaimer open');
    await s().keys(KEY.enter);
    await waitUntil('the tick message', async () => (await s().toasts()).includes('Tick the box first'));
    await s().keys(KEY.space);
    assert.deepEqual((await s().dialog()).buttons, ['Quit', 'I agree']);
    await s().screenshot('keys-02-disclaimer-ticked');
    await s().keys(KEY.enter);
    await waitUntil('the disclaimer gone', async () => (await s().dialog()) === null);
    const marker = await waitUntil('the acceptance recorded', async () => {
      const found = [];
      for (const base of [xdg.XDG_CONFIG_HOME, xdg.XDG_DATA_HOME]) {
        const dir = path.join(base, 'dorvane');
        if (existsSync(dir)) for (const f of readdirSync(dir)) if (/disclaimer/.test(f)) found.push(f);
      }
      return found.length ? found : null;
    });
    assert.ok(marker.length > 0);
  });

  await journey('F7 makes nested folders and puts the cursor on the first', async () => {
    await openFolder(s(), 'left', work);
    await s().keys(KEY.f7);
    const d = await waitUntil('the new-folder dialog', () => s().dialog());
    assert.equal(d.title, 'New folder');
    assert.equal(d.focused, 'input[text]');
    await s().type('a/b/c');
    await s().screenshot('keys-03-new-folder');
    await s().keys(KEY.enter);
    await waitUntil('the cursor on a', async () => (await s().pane('left')).cursor === 'a');
    assert.ok(statSync(path.join(work, 'a/b/c')).isDirectory());
    assert.equal(await s().dialog(), null);
  });

  await journey('F2 renames with the base name preselected', async () => {
    await s().cursorTo('report.final.pdf');
    await s().keys(KEY.f2);
    const d = await waitUntil('the rename dialog', () => s().dialog());
    assert.equal(d.title, 'Rename');
    assert.equal(d.body, 'Rename “report.final.pdf” to:');
    assert.deepEqual(d.field, { value: 'report.final.pdf', start: 0, end: 'report.final'.length });
    await s().screenshot('keys-04-rename');
    await s().type('summary');
    await s().keys(KEY.enter);
    await waitUntil('the cursor on summary.pdf', async () => (await s().pane('left')).cursor === 'summary.pdf');
    assert.ok(existsSync(path.join(work, 'summary.pdf')));
    assert.ok(!existsSync(path.join(work, 'report.final.pdf')));
  });

  await journey('F8 moves to the Trash after a confirmation', async () => {
    await s().cursorTo('trash-me.txt');
    await s().keys(KEY.f8);
    const d = await waitUntil('the Trash confirmation', () => s().dialog());
    assert.equal(d.title, 'Move to Trash');
    assert.equal(d.body, 'Move “trash-me.txt” to the Trash?');
    assert.deepEqual(d.buttons, ['Cancel', 'Move to Trash']);
    assert.equal(d.focused, 'button.primary[button]');
    await s().screenshot('keys-05-trash');
    await s().keys(KEY.enter);
    await waitUntil('the file gone from the panel', async () => !(await s().pane('left')).names.includes('trash-me.txt'));
    assert.ok(!existsSync(path.join(work, 'trash-me.txt')));
    assert.ok(trashed().includes('trash-me.txt'), JSON.stringify(trashed()));
  });

  await journey('F8 inside the Trash deletes for good, with the deletion record', async () => {
    const files = path.join(xdg.XDG_DATA_HOME, 'Trash/files');
    const record = path.join(xdg.XDG_DATA_HOME, 'Trash/info/trash-me.txt.trashinfo');
    assert.ok(existsSync(record));
    await openFolder(s(), 'left', files);
    await s().cursorTo('trash-me.txt');
    await s().keys(KEY.f8);
    const d = await waitUntil('the delete confirmation', () => s().dialog());
    assert.equal(d.title, 'Delete permanently');
    assert.equal(d.body, 'Permanently delete “trash-me.txt”? This cannot be undone.');
    assert.deepEqual(d.buttons, ['Cancel', 'Delete']);
    assert.equal(d.focused, 'button.danger[button]');
    await s().keys(KEY.enter);
    await waitUntil('the file gone from the panel', async () => !(await s().pane('left')).names.includes('trash-me.txt'));
    assert.deepEqual(trashed(), [], 'not filed in the Trash again');
    assert.ok(!existsSync(record), 'its record went with it');
    await openFolder(s(), 'left', work);
  });

  await journey('Shift+F8 deletes for good; a name holding markup shows as typed', async () => {
    await s().cursorTo(HOSTILE);
    await s().keys(KEY.shift, KEY.f8);
    const d = await waitUntil('the delete confirmation', () => s().dialog());
    assert.equal(d.title, 'Delete permanently');
    assert.equal(d.body, `Permanently delete “${HOSTILE}”? This cannot be undone.`);
    assert.equal(d.bold, 0, 'the name is text, not markup');
    assert.deepEqual(d.buttons, ['Cancel', 'Delete']);
    assert.equal(d.focused, 'button.danger[button]');
    await s().screenshot('keys-06-delete-permanently');
    await s().keys(KEY.enter);
    await waitUntil('the file gone', async () => !existsSync(path.join(work, HOSTILE)));
    assert.ok(!trashed().includes(HOSTILE), 'not in the Trash');
  });

  await journey('dialogs and menus of the kit, with a hostile name, as they look', async () => {
    await s().exec(`
      const t = document.querySelector('#pane-left .tab');
      const b = t.getBoundingClientRect();
      t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 20, clientY: b.bottom + 4 }));`);
    await waitUntil('the tab menu', () => s().exec('return !!document.querySelector(".menu")'));
    await s().keys(KEY.down);
    await s().keys(KEY.down);
    await s().screenshot('keys-07-tab-menu');
    await s().keys(KEY.escape);
    await s().keys(KEY.shift, '+');
    const d = await waitUntil('the select dialog', () => s().dialog());
    assert.equal(d.title, 'Select files');
    assert.deepEqual(d.field, { value: '*.*', start: 0, end: 3 });
    await s().screenshot('keys-08-select-by-mask');
    await s().keys(KEY.escape);
    await s().keys(KEY.escape);
    assert.equal(await waitUntil('the dialog closed', async () => (await s().dialog()) === null, 2000), true);
    await s().keys(KEY.shift, KEY.f2);
    await waitUntil('the compare message', async () => (await s().toasts()).some((t) => /^Selected \d+ file\(s\) left/.test(t) || t === 'Directories contain identical files'));
    // Ctrl+Q turns quick view on in one panel and off again.
    const quickPanels = () => s().exec(`return [...document.querySelectorAll('.qview')].filter((q) => !q.hidden).length;`);
    await s().keys(KEY.ctrl, 'q');
    await waitUntil('quick view in one panel', async () => (await quickPanels()) === 1);
    await s().keys(KEY.ctrl, 'q');
    await waitUntil('quick view ended', async () => (await quickPanels()) === 0);
    await s().screenshot('keys-09-toasts');
  });
});
