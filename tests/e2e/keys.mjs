#!/usr/bin/env node
// End-to-end journeys of the keyboard and its dialogs, in the real window: the disclaimer on
// the first start, F7 making nested folders, F2 renaming, F8 moving to the Trash and Shift+F8
// deleting for good, and the dialogs and menus with a name that holds markup. Run inside a
// private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/keys.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output
//
// --binary is the automation build of the program. Screenshots land in --output.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync, statSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const opts = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, '')] = argv[i + 1];
for (const k of ['binary', 'output']) if (!opts[k]) throw new Error(`missing --${k}`);
mkdirSync(opts.output, { recursive: true });

// A home of our own, never started before: the disclaimer has not been accepted.
const home = mkdtempSync(path.join(os.tmpdir(), 'dorvane-keys-'));
const xdg = {
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
};
for (const d of Object.values(xdg)) mkdirSync(d, { recursive: true });
const env = { ...process.env, HOME: home, ...xdg, NO_AT_BRIDGE: '1' };

// A file name cannot hold "/", so no closing tag; an opening one is enough to show up as markup.
const HOSTILE = '<b>x"y\'&amp;';
const work = path.join(home, 'work');
mkdirSync(work);
for (const f of ['report.final.pdf', 'trash-me.txt', HOSTILE]) writeFileSync(path.join(work, f), f);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
    await sleep(50);
  }
}

const port = await new Promise((resolve, reject) => {
  const srv = net.createServer();
  srv.on('error', reject);
  srv.listen(0, '127.0.0.1', () => {
    const p = srv.address().port;
    srv.close(() => resolve(p));
  });
});
const driverLog = [];
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
driver.stdout.on('data', (d) => driverLog.push(String(d)));
driver.stderr.on('data', (d) => driverLog.push(String(d)));

async function wd(method, url, body) {
  const res = await fetch(`http://127.0.0.1:${port}${url}`, {
    method,
    headers: { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json();
  if (json?.value?.error) throw new Error(`${method} ${url}: ${json.value.error}: ${json.value.message}`);
  return json.value;
}

const KEY = {
  shift: '\uE008', ctrl: '\uE009', enter: '\uE007', escape: '\uE00C', space: '\uE00D', down: '\uE015',
  home: '\uE011', end: '\uE010', f2: '\uE032', f7: '\uE037', f8: '\uE038', backspace: '\uE003',
};

class Session {
  static async start() {
    const value = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: opts.binary, args: ['--automation'] } } },
    });
    const s = new Session(value.sessionId);
    await waitUntil('the page', async () => (await s.exec('return document.readyState')) === 'complete', 30000);
    return s;
  }

  constructor(id) {
    this.id = id;
  }

  exec(body, args = []) {
    return wd('POST', `/session/${this.id}/execute/sync`, { script: body, args });
  }

  /** The top dialog: title, body text, buttons, focused element, the text field's selection. */
  dialog() {
    return this.exec(`
      const d = [...document.querySelectorAll('#modal-root .dialog')].pop();
      if (!d) return null;
      const f = d.querySelector('input[type="text"]');
      const a = document.activeElement;
      return {
        title: d.querySelector('h2').textContent,
        body: d.querySelector('.body').textContent,
        elements: d.querySelectorAll('.body *').length,
        bold: d.querySelectorAll('b').length,
        buttons: [...d.querySelectorAll('.buttons button')].map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
        focused: a === document.body ? 'body' : a.tagName.toLowerCase() + (a.className ? '.' + a.className : '') + (a.type ? '[' + a.type + ']' : ''),
        field: f ? { value: f.value, start: f.selectionStart, end: f.selectionEnd } : null,
      };`);
  }

  pane(side) {
    return this.exec(`
      const p = document.getElementById('pane-' + arguments[0]);
      const rows = [...p.querySelectorAll('.rows .row')].sort((a, b) => a.dataset.i - b.dataset.i);
      const nameOf = (r) => r.querySelector('.text').textContent + (r.querySelector('.ext').textContent ? '.' + r.querySelector('.ext').textContent : '');
      const cur = rows.find((r) => r.classList.contains('cursor'));
      return { path: p.querySelector('input.path').value, cursor: cur ? nameOf(cur) : null, names: rows.map(nameOf) };`, [side]);
  }

  toasts() {
    return this.exec(`return [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent);`);
  }

  async keys(...values) {
    const actions = [];
    for (const v of values) actions.push({ type: 'keyDown', value: v });
    for (const v of [...values].reverse()) actions.push({ type: 'keyUp', value: v });
    await wd('POST', `/session/${this.id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async type(text) {
    for (const ch of text) await this.keys(ch);
  }

  async screenshot(name) {
    await sleep(600); // the view paints a change a moment after the page made it
    const png = await wd('GET', `/session/${this.id}/screenshot`);
    writeFileSync(path.join(opts.output, `${name}.png`), Buffer.from(png, 'base64'));
  }

  async end() {
    try {
      await wd('DELETE', `/session/${this.id}`);
    } catch {
      // already gone
    }
  }
}

/** Opens a folder in the active panel through its path field and hands the keys back. */
async function openFolder(s, side, folder) {
  await s.exec(`const f = document.querySelector('#pane-' + arguments[0] + ' input.path');
    f.focus(); f.value = arguments[1];
    f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`, [side, folder]);
  await waitUntil(`${folder} in the ${side} panel`, async () => (await s.pane(side)).path === folder);
  await s.exec('document.activeElement.blur();');
  await sleep(100);
}

/** Moves the left panel's cursor onto `name` with the keyboard (Home, then Down). */
async function cursorTo(s, name) {
  await s.keys(KEY.home);
  for (let i = 0; i < 40; i++) {
    if ((await s.pane('left')).cursor === name) return;
    await s.keys(KEY.down);
  }
  throw new Error(`no row ${name}`);
}

const results = [];
async function journey(name, fn) {
  const started = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}: ${e.stack ?? e}`);
    try {
      await s().screenshot(`keys-failed-${results.length}`);
    } catch {
      // no window
    }
  }
}

const trashed = () => {
  const dir = path.join(xdg.XDG_DATA_HOME, 'Trash/files');
  return existsSync(dir) ? readdirSync(dir) : [];
};

let session;
const s = () => session;
try {
  await waitUntil('WebKitWebDriver', async () => (await wd('GET', '/status')).ready, 20000);
  session = await Session.start();

  await journey('first start: the disclaimer must be accepted, Escape does nothing', async () => {
    const d = await waitUntil('the disclaimer', () => s().dialog(), 30000);
    assert.deepEqual(d.buttons, ['Quit', 'I agree (off)']);
    assert.equal(d.focused, 'input[checkbox]');
    assert.match(d.body, /^Dorvane copies, moves, overwrites and deletes files/);
    await s().screenshot('keys-01-disclaimer');
    await s().keys(KEY.escape);
    await sleep(200);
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
    await cursorTo(s(), 'report.final.pdf');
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
    await cursorTo(s(), 'trash-me.txt');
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

  await journey('Shift+F8 deletes for good; a name holding markup shows as typed', async () => {
    await cursorTo(s(), HOSTILE);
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
    await sleep(200);
    assert.equal(await s().dialog(), null);
    await s().keys(KEY.shift, '\uE032');
    await waitUntil('the compare message', async () => (await s().toasts()).some((t) => /^Selected \d+ file\(s\) left/.test(t) || t === 'Directories contain identical files'));
    await s().keys(KEY.ctrl, 'q');
    await waitUntil('the not-yet message', async () => (await s().toasts()).includes('Quick view is not available yet'));
    await s().screenshot('keys-09-toasts');
  });
} catch (e) {
  results.push({ name: 'harness', ok: false });
  console.log(`not ok - harness: ${e.stack ?? e}`);
} finally {
  if (session) await session.end();
  driver.kill('SIGTERM');
  await sleep(200);
}

const failed = results.filter((r) => !r.ok);
console.log(`# ${results.length - failed.length} of ${results.length} journeys passed; screenshots in ${opts.output}`);
if (failed.length) {
  console.log('# WebKitWebDriver said:\n' + driverLog.join('').split('\n').slice(-30).join('\n'));
  process.exitCode = 1;
} else {
  rmSync(home, { recursive: true, force: true });
}
