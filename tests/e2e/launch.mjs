#!/usr/bin/env node
// The program started the way a user starts it, without WebDriver: the installed
// /usr/bin/dorvane (which has no automation mode), or scripts/run.sh. Its window is found and
// read from outside with xdotool, and closed with a real key press. Run it inside a private
// X server and session bus, as CTest does:
//
//   xvfb-run -a dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
//     node tests/e2e/launch.mjs --command /usr/bin/dorvane --output build/tests/e2e/output/installed
//
// --command is what is started, with a folder as its one argument (a launcher's "%U").
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import assert from 'node:assert/strict';

import { APP_BUS_NAME, busNameOwned, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';

const execFileP = promisify(execFile);
const opts = parseArgs(['command', 'output']);
const { home, env } = makeHome('dorvane-launch-', { disclaimerAccepted: true });

/** Starts the command with `args` from the home folder; gives the child and its end. */
function start(args) {
  const child = spawn(opts.command, args, { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const ended = new Promise((resolve) => {
    child.on('error', (e) => resolve({ code: null, error: String(e), out }));
    child.on('exit', (code, signal) => resolve({ code, signal, out }));
  });
  return { child, ended, output: () => out };
}

/** What `promise` gives, or null when it has not settled within `ms`. */
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** The visible top-level windows whose title begins with "Dorvane", as [id, title]. */
async function windows() {
  let ids = [];
  try {
    const { stdout } = await execFileP('xdotool', ['search', '--onlyvisible', '--name', '^Dorvane'], { env });
    ids = stdout.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool ends with 1 when nothing matches
  }
  const found = [];
  for (const id of ids) {
    const { stdout } = await execFileP('xdotool', ['getwindowname', id], { env });
    found.push([id, stdout.replace(/\n$/, '')]);
  }
  return found;
}

/** Waits until exactly one window shows `title`, and gives its id. */
const windowTitled = (title, ms = 60000) => waitUntil(`one window titled "${title}"`, async () => {
  const all = await windows();
  const hits = all.filter(([, t]) => t === title);
  if (hits.length > 1 || (hits.length === 1 && all.length > 1)) throw new Error(`windows: ${JSON.stringify(all)}`);
  return hits[0]?.[0];
}, ms);

const first = path.join(home, 'first folder');
const second = path.join(home, 'second folder');
mkdirSync(first);
mkdirSync(second);
let program = null;

await runJourneys({
  ...opts, binary: opts.command, home, env, webDriver: false, screenshots: 'none',
  cleanup: () => program?.child.kill('SIGKILL'),
}, async (run) => {
  const { journey } = run;
  let win = null;

  await journey('the window opens on the folder it was given', async () => {
    program = start([first]);
    const early = program.ended.then((r) => { throw new Error(`the program ended early: ${JSON.stringify(r)}`); });
    win = await Promise.race([windowTitled(`Dorvane — ${first}`), early]);
    assert.equal(await busNameOwned(env, APP_BUS_NAME), true, 'the running instance owns its bus name');
  });

  await journey('a second launch hands its folder to that window and ends', async () => {
    const later = start([second]);
    const r = await within(later.ended, 120000);
    if (!r) later.child.kill('SIGKILL');
    assert.equal(r?.code, 0, `the second launch: ${JSON.stringify(r ?? later.output())}`);
    assert.equal(await windowTitled(`Dorvane — ${second}`), win, 'the same window shows the second folder');
  });

  await journey('F10 closes the window and the program ends with status 0', async () => {
    assert.ok(win, 'no window to close');
    await execFileP('xdotool', ['windowfocus', '--sync', win], { env });
    await execFileP('xdotool', ['key', '--clearmodifiers', 'F10'], { env });
    const r = await within(program.ended, 30000);
    assert.ok(r, 'the program still runs 30 s after F10');
    assert.equal(r.code, 0, `exit: ${JSON.stringify(r)}`);
    await waitUntil('the bus name to be released', async () => !(await busNameOwned(env, APP_BUS_NAME)), 10000);
    assert.deepEqual(await windows(), []);
    if (program.output().trim()) console.log(`# the program printed:\n${program.output().replace(/^/gm, '#   ')}`);
  });
});
