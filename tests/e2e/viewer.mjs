#!/usr/bin/env node
// End-to-end journeys of the viewer and quick view in the real window, with real key events
// sent through the X server (xdotool): F3 on a text file, on a binary (H and T switch between
// dump and text), on a PNG, on a named pipe; N and P stepping over files only; Escape; F3 on a folder; Ctrl+Q
// previewing the cursor entry in the other panel and following the cursor, into a zip's
// members; Tab ending it. The figures (key to text painted for a 2 MiB text and a 256 KiB
// dump; listing latency while quick view sweeps 50 big folders) are printed as
// "# figure: ..." lines. Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/viewer.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/viewer
//
// --binary is the automation build of the program. Screenshots land in --output.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { makeHome, parseArgs, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { realKeyboard } from './lib/keyboard.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-viewer-', { disclaimerAccepted: true });

// The files: a text holding markup, a binary, a PNG, a folder between them in the listing
// (folders sort first, so "..", the folder, then the files), and a zip with members.
const files = path.join(home, 'files');
const limits = path.join(home, 'limits');
const sweep = path.join(home, 'sweep');
const other = path.join(home, 'other');
for (const d of [files, limits, sweep, other]) mkdirSync(d);
mkdirSync(path.join(files, 'folder'));
writeFileSync(path.join(files, 'folder', 'inside.txt'), 'x'.repeat(1000));
const NOTES = 'First line of the notes\n<b>not bold</b> & <i>not italic</i>\n\tindented with a tab\n';
writeFileSync(path.join(files, 'a-notes.txt'), NOTES);
const blob = Buffer.alloc(600);
for (let i = 0; i < blob.length; i++) blob[i] = (i * 37 + 11) & 0xff;
blob.write('Hello, dump!', 32, 'latin1');
writeFileSync(path.join(files, 'b-blob.bin'), blob);
// A 160×100 PNG with a colour gradient, written by python's zlib (no fixture committed).
execFileSync('python3', ['-c', `
import struct, sys, zlib
w, h = 160, 100
rows = b''.join(b'\\0' + b''.join(bytes((x * 255 // w, y * 255 // h, 160)) for x in range(w)) for y in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
`, path.join(files, 'c-picture.png')]);
execFileSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('inside.txt', 'a member of the zip\\n')
    z.writestr('deep/more.txt', 'deeper\\n')
`, path.join(files, 'd-archive.zip')]);
// A named pipe with no writer, last among the files: its preview must answer at once.
execFileSync('mkfifo', [path.join(files, 'e-pipe.txt')]);
// The limits: 2 MiB of text (lines of 64 characters), 2 MiB on one line, and 256 KiB of binary.
const line = 'The quick brown fox jumps over the lazy dog, again and again....\n';
writeFileSync(path.join(limits, 'big.txt'), line.repeat((2 << 20) / line.length));
// More than the viewer reads: it shows the first part and says so at the end.
writeFileSync(path.join(limits, 'cut.txt'), line.repeat((3 << 20) / line.length));
writeFileSync(path.join(limits, 'oneline.txt'), line.replace('\n', ' ').repeat((2 << 20) / line.length));
const dump = Buffer.alloc(256 << 10);
for (let i = 0; i < dump.length; i++) dump[i] = (i * 131) & 0xff;
writeFileSync(path.join(limits, 'dump.bin'), dump);
// 50 folders of 2,000 files each for the sweep, and a folder of 20,000 names to list meanwhile.
for (let d = 0; d < 50; d++) {
  const dir = path.join(sweep, `dir${String(d).padStart(2, '0')}`);
  mkdirSync(dir);
  for (let f = 0; f < 2000; f++) writeFileSync(path.join(dir, `f${f}`), '');
}
for (let f = 0; f < 20000; f++) writeFileSync(path.join(other, `name-${f}.txt`), '');

const { press: pressX, focusProgram } = realKeyboard(env);


/** What the viewer shows: title, body classes, the text of its body, an image's size, the hint. */
const viewer = (s) => s.exec(`
  const d = document.querySelector('#modal-root .dialog.viewer');
  if (!d) return null;
  const b = d.querySelector('.viewer-body');
  const img = b.querySelector('img');
  return {
    title: d.querySelector('h2').textContent,
    cls: b.className,
    shown: b.dataset.shown ?? null,
    text: b.querySelector('pre')?.textContent ?? null,
    bold: b.querySelectorAll('b').length,
    err: b.querySelector('pre.err')?.textContent ?? null,
    errColour: b.querySelector('pre.err') ? getComputedStyle(b.querySelector('pre.err')).color : null,
    textColour: getComputedStyle(b).color,
    image: img ? { w: img.naturalWidth, h: img.naturalHeight, src: img.src.slice(0, 22) } : null,
    hint: d.querySelector('.viewer-hint')?.textContent ?? null,
    buttons: [...d.querySelectorAll('.buttons button')].map((x) => x.textContent),
    focused: document.activeElement?.textContent ?? null,
  };`);

/** What a panel's quick view area shows. */
const quick = (s, side) => s.exec(`
  const p = document.getElementById('pane-' + arguments[0]);
  const q = p.querySelector('.qview');
  const img = q.querySelector('img');
  return {
    shown: !q.hidden,
    listHidden: p.querySelector('.list').hidden,
    text: q.querySelector('pre')?.textContent ?? null,
    image: img ? { w: img.naturalWidth, h: img.naturalHeight } : null,
    status: p.querySelector('.status').textContent,
  };`, [side]);

/**
 * Arms a measurement in the page: the time from the next F3 key down to the viewer's body
 * holding a text and two frames drawn after it.
 */
const armKeyToPaint = (s) => s.exec(`
  window.__f3 = null;
  const t = {};
  addEventListener('keydown', (e) => { if (e.key === 'F3') t.down = performance.now(); }, { capture: true, once: true });
  const seen = new MutationObserver(() => {
    if (!document.querySelector('#modal-root .viewer-body pre')) return;
    seen.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const at = (name) => performance.getEntriesByName(name, 'mark').at(-1)?.startTime ?? NaN;
      const now = performance.now();
      window.__f3 = { total: now - t.down, answer: at('viewer-answer') - t.down,
        build: at('viewer-filled') - at('viewer-answer'), paint: now - at('viewer-filled') };
    }));
  });
  seen.observe(document.getElementById('modal-root'), { childList: true, subtree: true });
  return null;`);

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `viewer-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();
  await focusProgram();
  const press = pressX;
  const panelsHaveKeys = () => s().exec('document.activeElement.blur(); return null;');
  /** Moves the left panel's cursor onto `name` with real Home and Down keys. */
  const cursorTo = async (name) => {
    await press('Home');
    for (let i = 0; i < 40; i++) {
      if ((await s().pane('left')).cursor === name) return;
      await press('Down');
    }
    throw new Error(`no row ${name}`);
  };

  await journey('F3 on a text file shows it as text, markup and all as plain characters', async () => {
    await s().openPath('right', other);
    await s().openPath('left', files);
    await panelsHaveKeys();
    await cursorTo('a-notes.txt');
    await press('F3');
    const v = await waitUntil('the text in the viewer', async () => {
      const got = await viewer(s());
      return got?.text ? got : null;
    });
    assert.equal(v.title, 'a-notes.txt');
    assert.equal(v.text, NOTES);
    assert.equal(v.bold, 0, 'markup in the file stays text');
    assert.equal(v.cls, 'viewer-body');
    assert.equal(v.hint, 'T text · H hex · W wrap · N/P next/previous file · Esc close');
    assert.deepEqual(v.buttons, ['Text / Hex', 'Wrap', 'Open externally', 'Close']);
    assert.equal(v.focused, 'Close');
    await s().screenshot('viewer-01-text');
    // W wraps long lines; H shows the dump of the same file.
    await press('w');
    await waitUntil('wrap on', async () => (await viewer(s())).cls === 'viewer-body wrap');
    await press('h');
    const h = await waitUntil('the dump of the text', async () => {
      const got = await viewer(s());
      return got.text?.startsWith('00000000  46 69 72 73') ? got : null;
    });
    assert.match(h.text, /^00000000  46 69 72 73 74 20 6c 69  6e 65 20 6f 66 20 74 68  │First line of th│\n/);
    await press('t');
    await waitUntil('text again', async () => (await viewer(s())).text === NOTES);
  });

  await journey('N steps to the binary and shows its dump; T and H switch; N to the PNG shows the picture', async () => {
    await press('n');
    const b = await waitUntil('the binary\'s dump', async () => {
      const got = await viewer(s());
      return got.title === 'b-blob.bin' && got.text?.startsWith('00000000  0b 30 55 7a') ? got : null;
    });
    assert.equal((await s().pane('left')).cursor, 'b-blob.bin', 'the panel cursor follows the viewer');
    assert.ok(b.text.includes('\n00000020  48 65 6c 6c 6f 2c 20 64  75 6d 70 21 67 8c b1 d6  │Hello, dump!g···│\n'));
    assert.equal(b.text.split('\n').length, Math.ceil(600 / 16) + 1);
    await s().screenshot('viewer-02-dump');
    await press('t');
    // Asked for text, a binary is still a dump: the back end decides by its bytes.
    await waitUntil('still a dump', async () => (await viewer(s())).text?.startsWith('00000000  0b'));
    await press('n');
    const img = await waitUntil('the picture', async () => {
      const got = await viewer(s());
      return got.image && got.image.w > 0 ? got : null;
    });
    assert.equal(img.title, 'c-picture.png');
    assert.deepEqual(img.image, { w: 160, h: 100, src: 'data:image/png;base64,' });
    assert.equal(img.cls, 'viewer-body image wrap');
    await s().screenshot('viewer-03-image');
    await press('h');
    await waitUntil('the picture\'s bytes', async () => (await viewer(s())).text?.startsWith('00000000  89 50 4e 47'));
    await press('t');
    await waitUntil('the picture again', async () => (await viewer(s())).image?.w === 160);
  });

  await journey('N onto a named pipe says why it is not shown; P walks back over files only and stops at the first; Escape closes', async () => {
    await press('n');
    await waitUntil('the zip as a dump', async () => (await viewer(s())).title === 'd-archive.zip');
    await press('n');
    const pipe = await waitUntil('the pipe refused', async () => {
      const got = await viewer(s());
      return got.err ? got : null;
    }, 3000);
    assert.equal(pipe.title, 'e-pipe.txt');
    assert.equal(pipe.err, 'Only regular files can be previewed; this is a named pipe.');
    assert.notEqual(pipe.errColour, pipe.textColour, 'the refusal is in the danger colour');
    await s().screenshot('viewer-03b-pipe');
    await press('n');  // the last file: nothing further
    await sleep(300);
    assert.equal((await viewer(s())).title, 'e-pipe.txt');
    for (const name of ['d-archive.zip', 'c-picture.png', 'b-blob.bin', 'a-notes.txt']) {
      await press('p');
      await waitUntil(name, async () => (await viewer(s())).shown === path.join(files, name));
    }
    await press('p');  // before it only the folder and "..": the viewer stays
    await sleep(300);
    assert.equal((await viewer(s())).title, 'a-notes.txt');
    assert.equal((await s().pane('left')).cursor, 'a-notes.txt');
    await press('Escape');
    await waitUntil('the viewer closed', async () => (await viewer(s())) === null);
  });

  await journey('F3 on a folder says its size and the list shows it; F3 on ".." does nothing', async () => {
    await cursorTo('folder');
    await press('F3');
    const t = await waitUntil('the size message', async () => (await s().toasts()).find((x) => x.startsWith('folder:')));
    // The byte count is grouped as the locale does it (none under C.UTF-8).
    assert.match(t, /^folder: 1000 B \(1,?000 bytes\) in 1 files, 0 folders$/);
    assert.equal(await viewer(s()), null);
    await cursorTo('..');
    await press('F3');
    await sleep(300);
    assert.equal(await viewer(s()), null);
  });

  await journey('Ctrl+Q previews the cursor entry in the other panel and follows the cursor, into a zip', async () => {
    await cursorTo('a-notes.txt');
    await press('ctrl+q');
    const q1 = await waitUntil('the text in quick view', async () => {
      const got = await quick(s(), 'right');
      return got.text === NOTES ? got : null;
    });
    assert.equal(q1.listHidden, true);
    assert.equal(q1.status, `Quick view: ${path.join(files, 'a-notes.txt')}`);
    await press('Down');
    await waitUntil('the dump in quick view', async () => (await quick(s(), 'right')).text?.startsWith('00000000  0b'));
    await press('Down');
    const q3 = await waitUntil('the picture in quick view', async () => {
      const got = await quick(s(), 'right');
      return got.image?.w === 160 ? got : null;
    });
    assert.equal(q3.status, `Quick view: ${path.join(files, 'c-picture.png')}`);
    await s().screenshot('viewer-04-quick-image');
    await press('Up');
    await press('Up');
    await press('Up');
    const qf = await waitUntil('the folder\'s facts', async () => {
      const got = await quick(s(), 'right');
      return got.text?.includes('1 files, 0 folders') ? got : null;
    });
    assert.match(qf.text, /^folder\/\n\n1000 B \(1,?000 bytes\)\n1 files, 0 folders\nModified .+\ndrwx/);
    // Into the zip: Enter opens it, the cursor lands on its first member.
    await cursorTo('d-archive.zip');
    await press('Return');
    await waitUntil('the zip listed', async () => (await s().pane('left')).path === path.join(files, 'd-archive.zip'));
    await cursorTo('inside.txt');
    const qm = await waitUntil('the member in quick view', async () => {
      const got = await quick(s(), 'right');
      return got.text === 'a member of the zip\n' ? got : null;
    });
    assert.equal(qm.status, `Quick view: ${path.join(files, 'd-archive.zip', 'inside.txt')}`);
    await s().screenshot('viewer-05-quick-member');
    // Tab makes the quick-view panel active, which ends the quick view and shows its list.
    await press('Tab');
    const back = await waitUntil('the list again', async () => {
      const got = await quick(s(), 'right');
      return !got.shown && !got.listHidden ? got : null;
    });
    assert.match(back.status, /items?|files?|folders?/);
    assert.equal((await s().pane('right')).path, other);
    await press('Tab');
  });

  await journey('Ctrl+End on a cut-off text goes to its very end at once, the "truncated" note in sight', async () => {
    await s().openPath('left', limits);
    await panelsHaveKeys();
    await cursorTo('cut.txt');
    await press('F3');
    await waitUntil('the cut-off text in the viewer', () => s().exec(
      'return !!document.querySelector(".viewer-body pre")?.lastElementChild?.textContent.includes("… truncated — showing the first part of 3.0 MB");'), 10000);
    await press('ctrl+End');
    const place = () => s().exec(`const b = document.querySelector('.viewer-body');
      const note = document.createRange();
      note.selectNodeContents(b.querySelector('pre').lastElementChild.lastChild);
      const r = note.getBoundingClientRect();
      const box = b.getBoundingClientRect();
      return { left: b.scrollHeight - b.clientHeight - b.scrollTop, noteBottom: r.bottom, bodyBottom: box.bottom };`);
    const at = await waitUntil('the end reached', async () => {
      const p = await place();
      return p.left <= 1 ? p : null;
    }, 3000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await place())}`); });
    assert.ok(at.noteBottom <= at.bodyBottom, `the note in sight: ${JSON.stringify(at)}`);
    await s().screenshot('viewer-05b-ctrl-end');
    await press('Escape');
    await waitUntil('the viewer closed', async () => (await viewer(s())) === null);
  });

  await journey('figures: F3 at the limits, and listings while quick view sweeps 50 big folders', async () => {
    await s().openPath('left', limits);
    await panelsHaveKeys();
    const times = {};
    for (const name of ['big.txt', 'oneline.txt', 'dump.bin']) {
      const runs = [];
      for (let i = 0; i < 3; i++) {
        await cursorTo(name);
        await armKeyToPaint(s());
        await press('F3');
        const ms = await waitUntil('the text painted', () => s().exec('return window.__f3;'), 10000);
        runs.push(ms);
        assert.ok(ms.answer > 0 && ms.build >= 0 && ms.paint > 0, JSON.stringify(ms));
        if (i === 0) await s().screenshot(`viewer-06-limit-${name.replace('.', '-')}`);
        await press('Escape');
        await waitUntil('the viewer closed', async () => (await viewer(s())) === null);
      }
      times[name] = runs;
    }
    // The same answers through the bridge alone, for the share of the page's own work.
    const bridge = {};
    for (const name of ['big.txt', 'dump.bin']) {
      bridge[name] = [];
      for (let i = 0; i < 3; i++) {
        const r = await s().settle(`(async () => {
          const t = performance.now();
          await window.__dorvane.invoke('read_preview', { path: ${JSON.stringify(path.join(limits, name))}, hex: false });
          return performance.now() - t;
        })()`);
        bridge[name].push(r.ok);
      }
    }
    console.log(`# figure: read_preview answer through the bridge: 2 MiB text ${bridge['big.txt'].map((x) => x.toFixed(0)).join(', ')} ms; 256 KiB dump ${bridge['dump.bin'].map((x) => x.toFixed(0)).join(', ')} ms`);
    const show = (runs) => runs.map((r) => `${r.total.toFixed(0)} (answer ${r.answer.toFixed(0)} + markup ${r.build.toFixed(0)} + layout and paint ${r.paint.toFixed(0)})`).join(', ');
    console.log(`# figure: F3 to text painted, 2 MiB text: ${show(times['big.txt'])} ms`);
    console.log(`# figure: F3 to text painted, 2 MiB on one line: ${show(times['oneline.txt'])} ms`);
    console.log(`# figure: F3 to text painted, 256 KiB dump: ${show(times['dump.bin'])} ms`);

    // Listing latency: the time list_dir of 20,000 names takes through the bridge, idle and
    // while the cursor sweeps 50 folders of 2,000 files with quick view on.
    const listOnce = () => s().settle(`(async () => {
      const t = performance.now();
      await window.__dorvane.invoke('list_dir', { path: ${JSON.stringify(other)}, showHidden: false });
      return performance.now() - t;
    })()`);
    const idle = [];
    for (let i = 0; i < 10; i++) idle.push((await listOnce()).ok);
    await s().openPath('left', sweep);
    await panelsHaveKeys();
    if (!(await quick(s(), 'right')).shown) await press('ctrl+q');
    await waitUntil('quick view on', async () => (await quick(s(), 'right')).shown);
    await cursorTo('dir00');
    const busy = [];
    let sweeping = true;
    const sweeper = (async () => {
      for (let i = 0; i < 49; i++) {
        await press('Down');
        await sleep(150);  // each folder rests longer than the quick view's quiet time
      }
      sweeping = false;
    })();
    while (sweeping) busy.push((await listOnce()).ok);
    await sweeper;
    const last = await waitUntil('the last folder counted', async () => {
      const got = await quick(s(), 'right');
      return got.text?.startsWith('dir49/') && got.text.includes('2000 files') ? got : null;
    }, 60000);
    assert.ok(last);
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    console.log(`# figure: list_dir of 20,000 names idle: median ${median(idle).toFixed(1)} ms (${idle.length} runs)`);
    console.log(`# figure: list_dir of 20,000 names during the quick-view sweep: median ${median(busy).toFixed(1)} ms, worst ${Math.max(...busy).toFixed(1)} ms (${busy.length} runs)`);
    await s().screenshot('viewer-07-sweep-end');
    const one = await s().settle(`(async () => {
      const t = performance.now();
      await window.__dorvane.invoke('dir_size', { path: ${JSON.stringify(path.join(sweep, 'dir00'))} });
      return performance.now() - t;
    })()`);
    console.log(`# figure: one count of a 2,000-file folder: ${one.ok.toFixed(1)} ms`);

    // The same over the system's own /usr/share, whose folders take far longer to count than
    // the cursor rests on them: a figure only, as its size differs from machine to machine.
    await s().openPath('left', '/usr/share');
    await panelsHaveKeys();
    await press('Home');
    const steps = 50;  // fewer entries: the cursor stays on the last
    const heavy = [];
    let sweepingShare = true;
    const shareSweeper = (async () => {
      for (let i = 0; i < steps; i++) {
        await press('Down');
        await sleep(150);
      }
      sweepingShare = false;
    })();
    while (sweepingShare) heavy.push((await listOnce()).ok);
    await shareSweeper;
    console.log(`# figure: list_dir of 20,000 names while quick view sweeps ${steps} entries of /usr/share: median ${median(heavy).toFixed(1)} ms, worst ${Math.max(...heavy).toFixed(1)} ms (${heavy.length} runs)`);
    await press('ctrl+q');
    await waitUntil('quick view ended', async () => !(await quick(s(), 'right')).shown);
  });
});
