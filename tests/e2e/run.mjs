#!/usr/bin/env node
// End-to-end journeys of the shell: the real program, driven through WebKitWebDriver's HTTP
// API with plain fetch (see lib/harness.mjs). Run it inside a private X server and session
// bus, as CTest does:
//
//   xvfb-run -a dbus-run-session -- node tests/e2e/run.mjs \
//     --binary build/tests/e2e/dorvane-automation --second build/dorvane \
//     --portal build/tests/e2e/dorvane-fake-portal --cli build/tools/dorvane-cli \
//     --output build/tests/e2e/output/journeys
//
// --binary is the test build (it lets WebDriver drive its view); --second is the program a
// later launch runs (it only forwards, so the release build is used); --portal the stand-in
// for the desktop's settings portal; --cli the command-line tool, whose answers the page's
// are compared with. Every journey saves a screenshot in --output. The
// program gets a temporary home and XDG folders, so nothing of the user's own state is read
// or written.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'second', 'portal', 'cli', 'output']);

// The disclaimer is accepted up front, so that the screenshots show the panels rather than
// the first-start dialog.
const { home, env } = makeHome('dorvane-e2e-', { disclaimerAccepted: true });

// The desktop's settings portal, saying "dark" until told otherwise (SIGUSR1 flips it).
const portal = spawn(opts.portal, ['1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve, reject) => {
  portal.stdout.once('data', (d) => (String(d).startsWith('ready') ? resolve() : reject(new Error(String(d)))));
  portal.once('exit', (code) => reject(new Error(`the fake portal ended with ${code}`)));
});

/** Starts the forwarding program with `args`, as a later launch from a desktop would. */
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

const near = (a, b) => Math.abs(a - b) <= 2;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The command-line tool's answer to a command, as text. */
const cliAnswer = (cmd, args) => execFileSync(opts.cli, [cmd, JSON.stringify(args)],
  { env, encoding: 'utf8', maxBuffer: 256 << 20 }).trimEnd();

// Names that must cross the bridge unchanged: other scripts, an emoji (a surrogate pair in
// the page), characters JSON escapes; and names that are not UTF-8, which the back end
// answers with U+FFFD for each broken sequence.
const SPECIAL_NAMES = ['café', '中文 名', '😀 smile', 'quote " back \\ slash', 'tab\there', 'new\nline', '\u2028sep'];
const BROKEN_NAMES = [[0x66, 0xff, 0x67], [0xe2, 0x82, 0x2e, 0x74], [0xed, 0xa0, 0x80, 0x78]];

/** A folder holding the special names and `count` more files whose names are `length` long. */
function fillFolder(dir, count, length) {
  mkdirSync(dir);
  for (const name of SPECIAL_NAMES) writeFileSync(path.join(dir, name), 'x');
  for (const bytes of BROKEN_NAMES) writeFileSync(Buffer.concat([Buffer.from(`${dir}/`), Buffer.from(bytes)]), 'x');
  if (count > 0) {
    execFileSync('sh', ['-c', `cd "$1" && seq -f '${'n'.repeat(length - 11)}_%010g' 1 ${count} | xargs touch`,
      'sh', dir]);
  }
}

/** A listing as text without its free space, which changes between two reads. */
const listingText = (text) => JSON.stringify({ ...JSON.parse(text), free: null });

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'after',
  cleanup: () => portal.kill('SIGTERM'),
}, async (run) => {
  const { s, journey } = run;
  await run.start();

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

  await journey('the window carries the program\'s icon in the sizes task bars use', async () => {
    const win = await realKeyboard(env).programWindow();
    // The property holds each icon as its width, its height and then its pixels (ARGB).
    const shown = execFileSync('xprop', ['-len', String(64 << 20), '-id', win, '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
      { env, encoding: 'utf8', maxBuffer: 64 << 20 });
    const values = shown.slice(shown.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
    const sizes = [];
    const colours = new Set();
    for (let at = 0; at + 2 <= values.length;) {
      const [w, h] = values.slice(at, at + 2);
      sizes.push(`${w}x${h}`);
      for (const p of values.slice(at + 2, at + 2 + w * h)) colours.add(p);
      at += 2 + w * h;
    }
    assert.deepEqual(sizes, ['256x256', '128x128', '64x64', '48x48', '32x32', '16x16']);
    assert.ok(colours.size > 16, `the icons hold ${colours.size} colours: not the program's image`);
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

  await journey('listings arrive intact, a big one fetched once from the page\'s origin', async () => {
    // The small folder's answer comes in the reply; the big one's (about 20 MB) is kept by the
    // program and fetched by the bridge from the address the reply gives.
    const small = path.join(home, 'names');
    const big = path.join(home, 'long names');
    fillFolder(small, 0, 0);
    fillFolder(big, 70000, 220);
    const sha = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
    for (const [dir, kept] of [[small, false], [big, true]]) {
      const expected = listingText(cliAnswer('list_dir', { path: dir, showHidden: true }));
      // Through the page's API: the same value, every name intact.
      const got = await s().settle(`(async () => {
        const r = await window.__dorvane.invoke('list_dir', { path: ${JSON.stringify(dir)}, showHidden: true });
        r.free = null;
        const text = JSON.stringify(r);
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
        return { length: text.length, digest: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''),
                 unusual: r.entries.map((e) => e.name).filter((n) => /[^ -~]/.test(n)),
                 wellFormed: r.entries.every((e) => e.name.isWellFormed()) };
      })()`);
      assert.ok(got.ok, JSON.stringify(got));
      assert.equal(got.ok.length, expected.length, dir);
      assert.equal(got.ok.digest, sha(expected), dir);
      assert.ok(got.ok.wellFormed, 'no lone surrogate in any name');
      assert.deepEqual(got.ok.unusual, JSON.parse(expected).entries.map((e) => e.name).filter((n) => /[^ -~]/.test(n)));
      for (const name of SPECIAL_NAMES.filter((n) => /[^ -~]/.test(n))) assert.ok(got.ok.unusual.includes(name), name);
      assert.ok(got.ok.unusual.includes('f\uFFFDg'), 'a byte that is not UTF-8 arrives as U+FFFD');

      // On the channel itself: the reply, the address it names, and that address read twice.
      const raw = await s().settle(`(async () => {
        const reply = await window.webkit.messageHandlers.dorvane.postMessage(JSON.stringify(
          { k: 'invoke', cmd: 'list_dir', args: { path: ${JSON.stringify(dir)}, showHidden: true }, bytes: false }));
        const read = async (address) => { const r = await fetch(address);
          return { status: r.status, type: r.headers.get('content-type'), text: await r.text() }; };
        const at = JSON.parse(reply).at;
        if (at === undefined) return { reply };
        return { at, first: await read(at), second: await read(at) };
      })()`);
      assert.ok(raw.ok, JSON.stringify(raw).slice(0, 300));
      const text = kept ? raw.ok.first.text : raw.ok.reply;
      assert.equal(typeof text, 'string', JSON.stringify(raw.ok).slice(0, 300));
      // Characters outside ASCII travel as escapes, so that the page's text stays one byte a character.
      assert.match(text, /^[\x20-\x7e]*$/);
      assert.equal(sha(listingText(JSON.stringify(JSON.parse(text).ok))), sha(expected), dir);
      if (kept) {
        assert.match(raw.ok.at, /^dorvane:\/\/localhost\/\.answer\/[0-9a-f]{32}$/);
        assert.equal(raw.ok.first.status, 200);
        assert.equal(raw.ok.first.type, 'application/json; charset=utf-8');
        assert.deepEqual({ ...raw.ok.second, type: undefined },
          { status: 404, type: undefined, text: 'this answer was read already or is no longer kept' });
      }
    }
    // A guessed address finds nothing, and an error still arrives as its text.
    const guessed = await s().settle(`fetch('dorvane://localhost/.answer/' + '0'.repeat(32))
      .then(async (r) => ({ status: r.status, text: await r.text() }))`);
    assert.deepEqual(guessed.ok, { status: 404, text: 'this answer was read already or is no longer kept' });
    const missing = path.join(home, 'no such folder');
    assert.deepEqual(await s().settle(`window.__dorvane.invoke('list_dir', { path: ${JSON.stringify(missing)}, showHidden: true })`),
      { err: `${missing}: No such file or directory (os error 2)` });
  });

  await journey('a folder of 100,000 entries through the bridge, timed', async () => {
    // The back end's own time is the tool's run minus the run of a command that does nothing
    // much; the rest of the page's call is the trip: handing over, delivering and parsing.
    const dir = path.join(home, 'hundred thousand');
    fillFolder(dir, 100000, 15);
    const args = { path: dir, showHidden: true };
    const wall = (cmd, a) => {
      const t = process.hrtime.bigint();
      execFileSync(opts.cli, [cmd, JSON.stringify(a)], { env, stdio: 'ignore' });
      return Number(process.hrtime.bigint() - t) / 1e6;
    };
    const times = { cli: [], idle: [], page: [] };
    for (let round = 0; round < 5; round++) {
      times.idle.push(wall('existing_dirs', { paths: [] }));
      times.cli.push(wall('list_dir', args));
      const page = await s().settle(`(async () => { const t = performance.now();
        const r = await window.__dorvane.invoke('list_dir', ${JSON.stringify(args)});
        return [performance.now() - t, r.entries.length]; })()`);
      assert.equal(page.ok[1], 100000 + SPECIAL_NAMES.length + BROKEN_NAMES.length);
      times.page.push(page.ok[0]);
    }
    const backEnd = median(times.cli) - median(times.idle);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`# figure: list_dir of 100,000 entries: back end ${backEnd.toFixed(0)} ms (the tool's run less its `
      + `start), delivered and parsed ${(median(times.page) - backEnd).toFixed(0)} ms (the rest of the page's call of `
      + `${median(times.page).toFixed(0)} ms); medians of 5; load ${load}`);
  });

  await journey('a payload nested 60,000 levels deep is refused and the window goes on', async () => {
    // Building such a tree overflowed the stack and ended the program; the shell now refuses
    // it as the command's arguments without building it.
    const refused = { err: 'invalid args `path` for command `list_dir`: command list_dir expected a value for key '
      + 'path but the payload nests deeper than 256 levels' };
    // Through the page's API: its JSON.stringify itself gives up somewhat above 45,000 levels.
    assert.deepEqual(await s().settle(`(() => {
      let v = [];
      for (let i = 0; i < 40000; i++) v = [v];
      return window.__dorvane.invoke('list_dir', { path: v, showHidden: false });
    })()`), refused);
    // 120 KB of brackets posted as text on the bridge's channel, as any script of the page can.
    const raw = await s().settle(`window.webkit.messageHandlers.dorvane.postMessage(
      '{"k":"invoke","cmd":"list_dir","args":{"path":' + '['.repeat(60000) + ']'.repeat(60000)
      + ',"showHidden":false},"bytes":false}')`);
    assert.equal(typeof raw.ok, 'string', JSON.stringify(raw).slice(0, 200));
    assert.deepEqual(JSON.parse(raw.ok), refused);
    assert.deepEqual(await s().settle(`window.__dorvane.invoke('existing_dirs', { paths: ['/'] })`), { ok: ['/'] });
    await s().panelsListed();
  });

  await journey('the audio scheme and the worker load from the page', async () => {
    const audio = await s().settle(`fetch('audio://localhost/' + encodeURIComponent('/etc/hostname'))
      .then(async (r) => ({ status: r.status, body: await r.text() }))`);
    assert.deepEqual(audio.ok, { status: 404, body: '/etc/hostname is not an audio file' });

    // A WAV of 1000 stereo frames, the same inside a zip, a FIFO and a sparse file over the limit.
    const dir = path.join(home, 'Music');
    mkdirSync(path.join(dir, 'in'), { recursive: true });
    const pcm = Buffer.alloc(4000);
    for (let i = 0; i < pcm.length; i++) pcm[i] = (i * 13) & 0xff;
    const fmt = Buffer.alloc(16);
    fmt.writeUInt16LE(1, 0); fmt.writeUInt16LE(2, 2); fmt.writeUInt32LE(44100, 4);
    fmt.writeUInt32LE(176400, 8); fmt.writeUInt16LE(4, 12); fmt.writeUInt16LE(16, 14);
    const chunk = (id, data) => { const h = Buffer.alloc(8); h.write(id, 0, 'latin1'); h.writeUInt32LE(data.length, 4); return Buffer.concat([h, data]); };
    const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', fmt), chunk('data', pcm)]);
    const size = Buffer.alloc(4); size.writeUInt32LE(body.length);
    const wav = Buffer.concat([Buffer.from('RIFF'), size, body]);
    writeFileSync(path.join(dir, 'in', 'tone 1%.wav'), wav);
    execFileSync('zip', ['-q', '../songs.zip', 'tone 1%.wav'], { cwd: path.join(dir, 'in') });
    execFileSync('mkfifo', [path.join(dir, 'pipe.wav')]);
    writeFileSync(path.join(dir, 'big.wav'), '');
    truncateSync(path.join(dir, 'big.wav'), 513 * 1048576);
    const fetchAudio = (file) => s().settle(`fetch('audio://localhost/' + encodeURIComponent(${JSON.stringify(file)}))
      .then(async (r) => {
        const bytes = new Uint8Array(await r.arrayBuffer());
        let sum = 0;
        for (const b of bytes) sum = (sum * 31 + b) >>> 0;
        return { status: r.status, type: r.headers.get('content-type'), length: bytes.length, sum,
                 head: String.fromCharCode(...bytes.slice(0, 4)) + String.fromCharCode(...bytes.slice(8, 16)),
                 text: r.status === 200 ? '' : new TextDecoder().decode(bytes) };
      })`);
    let sum = 0;
    for (const b of wav) sum = (sum * 31 + b) >>> 0;
    for (const file of [path.join(dir, 'in', 'tone 1%.wav'), path.join(dir, 'songs.zip', 'tone 1%.wav')]) {
      const got = await fetchAudio(file);
      assert.deepEqual(got.ok, { status: 200, type: 'application/octet-stream', length: wav.length, sum,
                                 head: 'RIFFWAVEfmt ', text: '' }, file);
    }
    const started = Date.now();
    const fifo = await fetchAudio(path.join(dir, 'pipe.wav'));
    assert.equal(fifo.ok?.status, 404);
    assert.equal(fifo.ok.text, 'Invalid argument (os error 22)');
    assert.ok(Date.now() - started < 5000, 'a FIFO is refused at once');
    const big = await fetchAudio(path.join(dir, 'big.wav'));
    assert.equal(big.ok?.text, `${path.join(dir, 'big.wav')} is too large to play (513 MB; the limit is 512 MB)`);
    // The facts of the same file, through the command.
    const facts = await s().settle(`window.__dorvane.invoke('audio_info',
      { path: ${JSON.stringify(path.join(dir, 'songs.zip', 'tone 1%.wav'))} })`);
    assert.deepEqual(facts.ok, { container: 'WAV', codec: 'PCM', lossless: true, sampleRate: 44100, bitDepth: 16,
                                 channels: 2, durationMs: 22, frames: 1000, bitrate: 1411, rows: [] });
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
      await sleep(700);  // time to navigate, were it allowed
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
    const el = await s().wd('POST', '/element', { using: 'css selector', value: '#e2e-link' });
    await s().wd('POST', `/element/${Object.values(el)[0]}/click`, {});
    await sleep(700);  // time to open a window, were it allowed
    const handles = await s().wd('GET', '/window/handles');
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
    // The page opens each in a new tab of the active panel: the picture waits for both.
    await waitUntil('the two new tabs drawn', async () => {
      const side = await s().exec(`return document.querySelector('#pane-left').classList.contains('active') ? 'left' : 'right';`);
      return (await s().pane(side)).tabs.length === 3;
    });
  });

  await journey('zoom, theme and stored state survive closing and starting again', async (shot) => {
    const base = await s().exec('return window.innerWidth;');
    assert.deepEqual(await s().settle('window.__dorvane.webview.setZoom(1.5)'), { ok: null });
    await waitUntil('zoom 1.5', async () => near(await s().exec('return window.innerWidth;'), base / 1.5));
    assert.deepEqual(await s().settle('window.__dorvane.webview.setZoom(0)'), { err: 'invalid zoom factor: 0' });
    await s().settle('window.__dorvane.webview.setZoom(1)');
    await waitUntil('zoom 1', async () => near(await s().exec('return window.innerWidth;'), base));

    // The page's own zoom key: it zooms one step and keeps the factor in its stored state.
    await s().exec('document.body.focus();');
    await s().keys(KEY.ctrl, '=');
    await waitUntil('zoom 1.1 from Ctrl+=', async () => near(await s().exec('return window.innerWidth;'), base / 1.1));
    await s().exec(`localStorage.setItem('e2e-marker', 'kept');`);
    // A theme chosen earlier lives in the same stored state; store one the way the
    // preferences do, and it must be worn again after the restart.
    await s().exec(`const st = JSON.parse(localStorage.getItem('dorvane-state'));
      st.settings.theme = 'dracula';
      localStorage.setItem('dorvane-state', JSON.stringify(st));`);
    await s().screenshot(`${shot}-before-close`);

    // The page closes its window: the program ends, and must have written local storage.
    await run.restart();
    const after = await s().exec(`return { marker: localStorage.getItem('e2e-marker'),
      zoom: JSON.parse(localStorage.getItem('dorvane-state') ?? '{}')?.settings?.zoom ?? null,
      width: window.innerWidth };`);
    assert.equal(after.marker, 'kept');
    assert.equal(after.zoom, 1.1);
    await waitUntil('the stored theme worn again', async () =>
      (await s().exec('return document.documentElement.dataset.theme;')) === 'dracula');
    await waitUntil('the stored zoom applied again', async () =>
      near(await s().exec('return window.innerWidth;'), base / 1.1));
    await s().panelsListed();
  });
});
