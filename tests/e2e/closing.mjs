#!/usr/bin/env node
// Closing the window while a multi-rename of 10,000 files runs through temporary names:
// F10 (a real X key) in one round, a stop signal to the program in the other. The window stays
// until every file that left its name has its second step, its status line saying so, and the
// program then ends; no file is left under a temporary name, and each is under its old name
// or its new one. Run it inside a private X server and session bus, as CTest does:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/closing.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/closing
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { APP_BUS_NAME, busNameOwned, makeHome, parseArgs, processesOfHome, runJourneys, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-closing-', { disclaimerAccepted: true });
const { xdotool, programWindow, press } = realKeyboard(env);

const COUNT = 10000;
const TEMP_PREFIX = '.dorvane-rename-';
const folder = path.join(home, 'numbered');

/** 1.txt … 10000.txt, each holding its own number, so that where each file went can be read. */
function fill() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder);
  for (let i = 1; i <= COUNT; i++) writeFileSync(path.join(folder, `${i}.txt`), String(i));
}

const temporaries = () => readdirSync(folder).filter((n) => n.startsWith(TEMP_PREFIX));

/** Every file is under its old name (k) or its new one (k + 1); answers how many moved. */
function checkFolder() {
  const names = readdirSync(folder);
  const left = names.filter((n) => n.startsWith(TEMP_PREFIX));
  assert.equal(left.length, 0, `${left.length} files left under temporary names, e.g. ${left.slice(0, 3).join(', ')}`);
  assert.equal(names.length, COUNT);
  const found = new Set();
  let moved = 0;
  for (const name of names) {
    const k = Number(readFileSync(path.join(folder, name), 'utf8'));
    const at = Number(name.slice(0, -'.txt'.length));
    assert.ok(at === k || at === k + 1, `file ${k} is under ${name}`);
    if (at === k + 1) moved++;
    found.add(k);
  }
  assert.equal(found.size, COUNT, 'every file is there once');
  return moved;
}

// The page's status lines as they change, kept in the page's storage: the window is gone when
// they are read, in the next session.
const RECORD_STATUS = `const seen = [];
  new MutationObserver(() => {
    const text = document.querySelector('#pane-left .status').textContent;
    if (seen[seen.length - 1] !== text) {
      seen.push(text);
      localStorage.setItem('e2e-status-seen', JSON.stringify(seen.slice(-5)));
    }
  }).observe(document.querySelector('#pane-left .status'), { childList: true, characterData: true, subtree: true });
  localStorage.removeItem('e2e-status-seen');
  return null;`;

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `closing-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  const dialogTitle = async () => (await s().dialog())?.title ?? null;
  const setField = (name, value) => s().exec(`const f = document.querySelector('#modal-root [name="' + arguments[0] + '"]');
    f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true })); return null;`, [name, value]);

  /** Starts the program, opens the folder and runs "[C]" from 2 over every file, until some have left their names. */
  async function startRenumbering() {
    fill();
    await run.start();
    await s().panelsListed();
    await s().openPath('left', folder);
    await s().exec('document.activeElement.blur(); return null;');
    await xdotool('windowfocus', '--sync', await programWindow());
    await press('ctrl+a');
    await press('ctrl+m');
    await waitUntil('the multi-rename tool', async () => (await dialogTitle()) === `Multi-rename ${COUNT} items`, 30000);
    await setField('nameMask', '[C]');
    await setField('start', '2');
    await waitUntil('the plan', async () => (await s().exec(
      'return document.querySelector(".rename-status").textContent;')) === `${COUNT} of ${COUNT} names change`);
    await s().exec(RECORD_STATUS);
    await press('Return');
    // Into the first pass: files are leaving their names for temporary ones.
    await waitUntil('files under temporary names', () => temporaries().length >= 200, 60000);
  }

  /** Waits for the program to end and checks the folder it left. */
  async function afterClosing(how) {
    const moving = temporaries().length;
    await waitUntil(`the program to end after ${how}`, async () => !(await busNameOwned(env, APP_BUS_NAME)), 120000);
    await s().end();
    const moved = checkFolder();
    console.log(`# figure: ${how} with ${moving} of ${COUNT} files under temporary names: ${moved} renamed, ` +
      `${COUNT - moved} under their old names, none left under a temporary name`);
    await run.start();
    const seen = JSON.parse(await s().exec('return localStorage.getItem("e2e-status-seen");') ?? '[]');
    assert.ok(seen.includes('Finishing the rename before closing…'), `the status line said: ${JSON.stringify(seen)}`);
    await s().end();
  }

  await journey(`F10 during a multi-rename of ${COUNT} files closes only once no file is left under a temporary name`, async () => {
    await startRenumbering();
    await press('F10');
    await afterClosing('F10');
  });

  await journey(`a stop signal during a multi-rename of ${COUNT} files does the same`, async () => {
    await startRenumbering();
    const program = processesOfHome(home).filter((p) => p.name.startsWith('dorvane'));
    assert.equal(program.length, 1, JSON.stringify(program));
    process.kill(program[0].pid, 'SIGTERM');
    await afterClosing('SIGTERM');
  });
});
