#!/usr/bin/env node
// End-to-end journeys: the real program, driven through WebKitWebDriver's HTTP API with
// plain fetch. Run it inside a private X server and session bus, as CTest does:
//
//   xvfb-run -a dbus-run-session -- node tests/e2e/run.mjs \
//     --binary build/tests/e2e/dorvane-automation --second build/dorvane --output build/tests/e2e/output
//
// --binary is the test build (it lets WebDriver drive its view); --second is the program a
// later launch runs (it only forwards, so the release build is used). Every journey saves
// a screenshot in --output. The program gets a temporary home and XDG folders, so nothing
// of the user's own state is read or written.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import assert from 'node:assert/strict';

const run = promisify(execFile);

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const k of ['binary', 'second', 'portal', 'output']) {
    if (!out[k]) throw new Error(`missing --${k}`);
  }
  return out;
}

const opts = parseArgs(process.argv.slice(2));
mkdirSync(opts.output, { recursive: true });

// A home of our own. The disclaimer is accepted up front, so that the screenshots show the
// panels rather than the first-start dialog.
const home = mkdtempSync(path.join(os.tmpdir(), 'dorvane-e2e-'));
const xdg = {
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
};
for (const dir of Object.values(xdg)) mkdirSync(dir, { recursive: true });
mkdirSync(path.join(xdg.XDG_CONFIG_HOME, 'dorvane'), { recursive: true });
writeFileSync(path.join(xdg.XDG_CONFIG_HOME, 'dorvane/disclaimer-accepted'), '1');
const env = { ...process.env, HOME: home, ...xdg, NO_AT_BRIDGE: '1' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(what, fn, timeoutMs = 20000) {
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
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The desktop's settings portal, saying "dark" until told otherwise (SIGUSR1 flips it).
const portal = spawn(opts.portal, ['1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve, reject) => {
  portal.stdout.once('data', (d) => (String(d).startsWith('ready') ? resolve() : reject(new Error(String(d)))));
  portal.once('exit', (code) => reject(new Error(`the fake portal ended with ${code}`)));
});

// ---- WebDriver over HTTP -------------------------------------------------------------------

const port = await freePort();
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

class Session {
  static async start() {
    const value = await wd('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: opts.binary, args: ['--automation'] } },
      },
    });
    const s = new Session(value.sessionId);
    await s.pageLoaded();
    return s;
  }

  constructor(id) {
    this.id = id;
  }

  // Runs a function body in the page; its return value comes back.
  exec(body, args = []) {
    return wd('POST', `/session/${this.id}/execute/sync`, { script: body, args });
  }

  // Runs a body that settles the promise it returns; {ok} or {err} comes back, so that a
  // rejection with a plain text is seen as it is.
  settle(promiseExpr) {
    return wd('POST', `/session/${this.id}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => ${promiseExpr}).then((v) => done({ ok: v === undefined ? null : v }),
                                                         (e) => done({ err: e }));`,
      args: [],
    });
  }

  async pageLoaded() {
    return waitUntil('the page to load', async () => {
      const [href, state, bridge] = await this.exec(
        'return [location.href, document.readyState, typeof window.__dorvane];');
      return href === 'dorvane://localhost/index.html' && state === 'complete' && bridge === 'object';
    }, 30000);
  }

  // The page has built both panels and listed their folders.
  async panelsListed() {
    await waitUntil('both panels listed', async () => this.exec(`
      const path = (side) => document.querySelector('#pane-' + side + ' input.path, #' + side + ' input.path');
      return ['left', 'right'].every((side) => (path(side)?.value ?? '') !== '');`), 30000);
    await sleep(300);  // let the view paint what the page just built
  }

  async screenshot(name) {
    const png = await wd('GET', `/session/${this.id}/screenshot`);
    const file = path.join(opts.output, `${name}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  async keys(...values) {
    const actions = [];
    for (const v of values) actions.push({ type: 'keyDown', value: v });
    for (const v of [...values].reverse()) actions.push({ type: 'keyUp', value: v });
    await wd('POST', `/session/${this.id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async end() {
    try {
      await wd('DELETE', `/session/${this.id}`);
    } catch {
      // The program may already be gone (the page closed its window).
    }
  }
}

async function nameOwned() {
  const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.dorvane.Dorvane'], { env });
  return /boolean true/.test(stdout);
}

function launch(args) {
  return new Promise((resolve) => {
    const child = spawn(opts.second, args, { env, cwd: home, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, err });
    });
  });
}

// ---- the journeys ------------------------------------------------------------------------

const results = [];
const slug = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);

// Runs one journey and saves a screenshot of how it left the window (also when it failed).
async function journey(name, fn) {
  const started = Date.now();
  const shot = `${String(results.length + 1).padStart(2, '0')}-${slug(name)}`;
  try {
    await fn(shot);
    results.push({ name, ok: true });
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}: ${e.stack ?? e}`);
  }
  try {
    await session.screenshot(shot);
  } catch {
    // No window to take a picture of.
  }
}

const near = (a, b) => Math.abs(a - b) <= 2;
let session;

try {
  await waitUntil('WebKitWebDriver', async () => (await wd('GET', '/status')).ready, 20000);
  session = await Session.start();
  const s = () => session;

  await journey('the page loads from its own origin under its policy', async () => {
    const policy = await s().exec(`
      window.__inlineRan = false;
      const el = document.createElement('script');
      el.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(el);
      let evalRan = false;
      try { evalRan = eval('true'); } catch (e) { evalRan = false; }
      return { inline: window.__inlineRan, eval: evalRan,
               meta: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null };`);
    assert.equal(policy.inline, false, 'an inline script must not run');
    assert.equal(policy.eval, false, 'eval must not run');
    assert.match(policy.meta, /^default-src 'self'/);
    // The bridge cannot be replaced by the page.
    const frozen = await s().exec(`
      try { window.__dorvane = null; } catch (e) {}
      return Object.isFrozen(window.__dorvane) && typeof window.__dorvane.invoke === 'function';`);
    assert.equal(frozen, true);
    await s().panelsListed();
  });

  await journey('the desktop\'s light or dark preference reaches the page', async () => {
    const dark = () => s().exec(`return matchMedia('(prefers-color-scheme: dark)').matches;`);
    await waitUntil('dark from the portal', async () => (await dark()) === true, 10000);
    portal.kill('SIGUSR1');
    await waitUntil('light after the portal\'s change signal', async () => (await dark()) === false, 10000);
    portal.kill('SIGUSR1');
    await waitUntil('dark again', async () => (await dark()) === true, 10000);
  });

  await journey('both panels show', async () => {
    const panes = await waitUntil('two panels with rows', async () => {
      const r = await s().exec(`
        const box = (sel) => { const el = document.querySelector(sel);
          if (!el) return null; const b = el.getBoundingClientRect(); return { w: b.width, h: b.height }; };
        return { left: box('#pane-left') ?? box('#left'), right: box('#pane-right') ?? box('#right'),
                 title: document.title };`);
      return r.left && r.right && r.left.w > 200 && r.right.w > 200 && r.left.h > 200 ? r : null;
    });
    assert.ok(panes.left.w > 200 && panes.right.w > 200, JSON.stringify(panes));
  });

  await journey('a command answers and an unknown one is refused by name', async () => {
    assert.deepEqual(await s().settle(`window.__dorvane.invoke('existing_dirs', { paths: ['/', '/nonexistent'] })`),
      { ok: ['/'] });
    assert.deepEqual(await s().settle(`window.__dorvane.invoke('no_such_command')`),
      { err: 'Command no_such_command not found' });
    assert.deepEqual(await s().settle(`window.__dorvane.app.getVersion()`), { ok: '0.16.1' });
    assert.deepEqual(await s().settle(`window.__dorvane.path.homeDir()`), { ok: home });
  });

  await journey('the audio scheme and the worker load from the page', async () => {
    const audio = await s().settle(`fetch('audio://localhost/' + encodeURIComponent('/etc/hostname'))
      .then(async (r) => ({ status: r.status, body: await r.text() }))`);
    assert.equal(audio.ok?.status, 404, JSON.stringify(audio));
    assert.ok(audio.ok.body.length > 0, 'the refusal is readable by the page');
    const worker = await s().settle(`new Promise((resolve) => {
      const w = new Worker('audio-worker.js');
      w.onerror = (e) => resolve('error: ' + (e.message || 'worker failed'));
      setTimeout(() => { w.terminate(); resolve('started'); }, 500);
    })`);
    assert.deepEqual(worker, { ok: 'started' });
  });

  await journey('the view stays on the page: no navigation away, no new windows', async () => {
    // Each of these would replace the page (and hand the bridge's channel to whatever came
    // next) if the view followed it.
    for (const target of ['about:blank', 'dorvane://elsewhere/index.html', 'file:///etc/hostname']) {
      await s().exec(`window.__e2eStay = 'still here'; location.href = arguments[0]; return null;`, [target]);
      await sleep(700);
      const [href, stay] = await s().exec('return [location.href, window.__e2eStay];');
      assert.equal(href, 'dorvane://localhost/index.html', target);
      assert.equal(stay, 'still here', `the document was replaced by ${target}`);
    }
    // A link that opens a new window, clicked like a user would.
    const link = await s().exec(`const a = document.createElement('a');
      a.id = 'e2e-link'; a.target = '_blank'; a.href = 'dorvane://localhost/index.html'; a.textContent = 'open';
      a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:40px;background:#fff';
      document.body.appendChild(a); return null;`);
    void link;
    const el = await wd('POST', `/session/${s().id}/element`, { using: 'css selector', value: '#e2e-link' });
    await wd('POST', `/session/${s().id}/element/${Object.values(el)[0]}/click`, {});
    await sleep(700);
    const handles = await wd('GET', `/session/${s().id}/window/handles`);
    assert.equal(handles.length, 1);
    assert.equal(await s().exec('document.getElementById("e2e-link").remove(); return location.href;'),
      'dorvane://localhost/index.html');
  });

  await journey('a change in a watched folder reaches the page as "dir-changed"', async () => {
    const dir = mkdtempSync(path.join(home, 'watched-'));
    await s().exec(`window.__e2e = { changed: [], open: [] };
      window.__dorvane.listen('dir-changed', (p) => window.__e2e.changed.push(p));
      window.__dorvane.listen('open-path', (p) => window.__e2e.open.push(p));`);
    assert.deepEqual(await s().settle(`window.__dorvane.invoke('watch_dir', { pane: 'e2e', path: ${JSON.stringify(dir)} })`),
      { ok: null });
    writeFileSync(path.join(dir, 'new file.txt'), 'x');
    await waitUntil('"dir-changed" for the pane', async () =>
      (await s().exec('return window.__e2e.changed;')).includes('e2e'));
  });

  await journey('a second launch opens its folder in the running window', async () => {
    const folder = path.join(home, 'second launch');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'note.txt'), 'n');
    const first = await launch([folder]);
    assert.equal(first.code, 0, first.err);
    assert.equal(first.err, '');
    const second = await launch(['--ignored-option', path.join(folder, 'note.txt')]);
    assert.equal(second.code, 0, second.err);
    const open = await waitUntil('two "open-path" events', async () => {
      const got = await s().exec('return window.__e2e.open;');
      return got.length >= 2 ? got : null;
    });
    assert.deepEqual(open, [{ dir: folder, focus: null }, { dir: folder, focus: 'note.txt' }]);
    await sleep(500);  // let the page draw its new tabs
  });

  await journey('zoom and stored state survive closing and starting again', async (shot) => {
    const base = await s().exec('return window.innerWidth;');
    assert.deepEqual(await s().settle('window.__dorvane.webview.setZoom(1.5)'), { ok: null });
    await waitUntil('zoom 1.5', async () => near(await s().exec('return window.innerWidth;'), base / 1.5));
    assert.deepEqual(await s().settle('window.__dorvane.webview.setZoom(0)'), { err: 'invalid zoom factor: 0' });
    await s().settle('window.__dorvane.webview.setZoom(1)');
    await waitUntil('zoom 1', async () => near(await s().exec('return window.innerWidth;'), base));

    // The page's own zoom key: it zooms one step and keeps the factor in its stored state.
    await s().exec('document.body.focus();');
    await s().keys('\uE009', '=');
    await waitUntil('zoom 1.1 from Ctrl+=', async () => near(await s().exec('return window.innerWidth;'), base / 1.1));
    await s().exec(`localStorage.setItem('e2e-marker', 'kept');`);
    await s().screenshot(`${shot}-before-close`);

    // The page closes its window: the program ends, and must have written local storage.
    try {
      await s().exec('window.__dorvane.window.close(); return null;');
    } catch {
      // The answer may not make it out before the view goes.
    }
    await waitUntil('the program to end', async () => !(await nameOwned()), 20000);
    await session.end();

    session = await Session.start();
    const after = await s().exec(`return { marker: localStorage.getItem('e2e-marker'),
      zoom: JSON.parse(localStorage.getItem('dorvane-state') ?? '{}')?.settings?.zoom ?? null,
      width: window.innerWidth };`);
    assert.equal(after.marker, 'kept');
    assert.equal(after.zoom, 1.1);
    await waitUntil('the stored zoom applied again', async () =>
      near(await s().exec('return window.innerWidth;'), base / 1.1));
    await s().panelsListed();
  });
} catch (e) {
  results.push({ name: 'harness', ok: false });
  console.log(`not ok - harness: ${e.stack ?? e}`);
} finally {
  if (session) await session.end();
  driver.kill('SIGTERM');
  portal.kill('SIGTERM');
  await sleep(200);
}

const failed = results.filter((r) => !r.ok);
console.log(`# ${results.length - failed.length} of ${results.length} journeys passed; screenshots in ${opts.output}`);
if (failed.length) {
  console.log('# WebKitWebDriver said:\n' + driverLog.join('').split('\n').slice(-40).join('\n'));
  process.exitCode = 1;
} else {
  rmSync(home, { recursive: true, force: true });
}
