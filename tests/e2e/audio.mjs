#!/usr/bin/env node
// End-to-end journeys of audio in quick view, in the real window: a WAV under the cursor
// becomes a player that draws its waveform, plays (the position moves), zooms with the wheel
// and fills its facts panel, whose integrated loudness agrees with ffmpeg's ebur128 on the
// same file; three selected WAVs show the stacked view with a loudness each. Screenshots in a
// light and a dark theme. Figures (decode to waveform of a 10-minute stereo 48 kHz file in
// the window; its level analysis in the page's worker beside ffmpeg's ebur128 with true peak
// on the same file) are printed as "# figure: ..." lines. Run inside a private X server and
// session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/audio.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/audio
import { execFileSync } from 'node:child_process';
import { mkdirSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const { home, env } = makeHome('dorvane-audio-', { disclaimerAccepted: true });

const music = path.join(home, 'music');
const long = path.join(home, 'long');
const other = path.join(home, 'other');
const big = path.join(home, 'big');
for (const d of [music, long, other, big]) mkdirSync(d);
// Over the scheme's limit (sparse: it takes no room).
const HUGE = path.join(big, 'huge.wav');
writeFileSync(HUGE, '');
truncateSync(HUGE, 513 * 1048576);
const sox = (...args) => execFileSync('sox', args, { stdio: ['ignore', 'ignore', 'inherit'] });
// The player's file: 0.25 s of silence, 6 s of a 1 kHz tone at −20 dBFS, 1 s of silence.
const TONE = path.join(music, 'a-tone.wav');
sox('-n', '-r', '48000', '-b', '24', '-c', '2', TONE, 'synth', '6', 'sine', '1000', 'vol', '0.1', 'pad', '0.25', '1');
sox('-n', '-r', '44100', '-b', '16', '-c', '2', path.join(music, 'b-sweep.wav'), 'synth', '4', 'sine', '200-4000', 'vol', '0.5');
sox('-n', '-r', '48000', '-b', '16', '-c', '1', path.join(music, 'c-noise.wav'), 'synth', '3', 'pinknoise', 'vol', '0.3');
// 16-bit audio padded to 24 bits: the web view's conversion to floats must keep it on the grid.
sox('-n', '-r', '44100', '-b', '16', '-c', '2', path.join(home, 'x16.wav'), 'synth', '2', 'sine', '440', 'vol', '0.5');
sox(path.join(home, 'x16.wav'), '-b', '24', path.join(music, 'd-padded.wav'));
// Ten minutes of stereo at 48 kHz for the figures.
const TEN = path.join(long, 'ten-minutes.wav');
sox('-n', '-r', '48000', '-b', '24', '-c', '2', TEN, 'synth', '600', 'sine', '440', 'sine', '660', 'vol', '0.5');

/** ffmpeg's integrated loudness of a file (its metadata, three decimals). */
function ffmpegLoudness(file) {
  const out = execFileSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-af',
    'ebur128=metadata=1,ametadata=mode=print:file=-', '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const all = [...out.matchAll(/lavfi\.r128\.I=(-?[\d.]+)/g)];
  return Number(all.at(-1)[1]);
}

/** What the quick view's player shows. */
const playerState = (s) => s.exec(`
  const a = document.querySelector('.qview .audio:not(.audio-multi)');
  if (!a) return null;
  const c = a.querySelector('canvas.wave');
  let inked = 0;
  if (c.width > 1) {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) inked++;
  }
  const facts = {};
  for (const s of a.querySelectorAll('.audio-meta section')) {
    const dts = s.querySelectorAll('dt');
    s.querySelectorAll('dd').forEach((dd, i) => { facts[dts[i].textContent] = { value: dd.textContent, mark: dd.className }; });
  }
  return {
    name: a.querySelector('.audio-head b').textContent,
    info: a.querySelector('.audio-info').textContent,
    time: a.querySelector('.audio-time').textContent,
    play: a.querySelector('[data-a="play"]').textContent,
    zoom: a.querySelector('.wave-zoom').hidden ? null : a.querySelector('.zoom-label').textContent,
    groups: [...a.querySelectorAll('.audio-meta h4')].map((h) => h.textContent),
    facts, inked, canvas: [c.width, c.height],
  };`);

const seconds = (t) => {
  const [m, s] = t.split(':');
  return Number(m) * 60 + Number(s);
};

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `audio-failed-${n}`,
}, async ({ start, s, journey }) => {
  await start();
  await s().panelsListed();
  const press = (...k) => s().keys(...k);

  const cursorTo = async (name) => {
    await press(KEY.home);
    for (let i = 0; i < 40; i++) {
      if ((await s().pane('left')).cursor === name) return;
      await press(KEY.down);
    }
    throw new Error(`no row ${name}`);
  };

  await journey('quick view on a WAV: summary, waveform, facts with levels, loudness as ffmpeg measures it', async () => {
    await s().exec(`document.documentElement.dataset.theme = 'dracula'; return null;`);
    await s().openPath('right', other);
    await s().openPath('left', music);
    await s().exec('document.activeElement?.blur(); return null;');
    await cursorTo('a-tone.wav');
    await press(KEY.ctrl, 'q');
    const p = await waitUntil('the analysis in the facts panel', async () => {
      const got = await playerState(s());
      return got?.facts['True peak'] ? got : null;
    }, 30000);
    assert.equal(p.name, 'a-tone.wav');
    assert.match(p.info, /^WAV PCM · 48 kHz · 24-bit · stereo · 0:07\.250 · /);
    assert.equal(p.time, '0:00.000 / 0:07.250');
    assert.ok(p.inked > 1000, `the waveform is drawn (${p.inked} pixels)`);
    assert.deepEqual(p.groups, ['Format', 'Levels']);
    assert.equal(p.facts['Sample rate'].value, '48 kHz');
    assert.match(p.facts.Length.value, /^0:07\.250 · 348,?000 samples$/);
    assert.equal(p.facts['Sample peak'].value, 'L −20.0 dBFS · R −20.0 dBFS');
    assert.equal(p.facts.Silence.value, '250 ms at the start, 1.00 s at the end');
    assert.equal(p.facts.Stereo.value, 'L and R identical (mono content)');
    assert.equal(p.facts.Stereo.mark, 'warn');
    assert.equal(p.facts.Clipping.value, 'none');
    const shown = Number(p.facts.Loudness.value.replace('−', '-').replace(' LUFS integrated', ''));
    const reference = ffmpegLoudness(TONE);
    console.log(`# figure: integrated loudness of a-tone.wav: page ${p.facts.Loudness.value}, ffmpeg ${reference.toFixed(3)} LUFS`);
    assert.ok(Math.abs(shown - Math.round(reference * 10) / 10) <= 0.1 + 1e-9, `${shown} against ffmpeg's ${reference}`);
    await s().screenshot('audio-01-player-dark');
    await cursorTo('d-padded.wav');
    const padded = await waitUntil('the padded file analysed', async () => {
      const got = await playerState(s());
      return got?.name === 'd-padded.wav' && got.facts['True peak'] ? got : null;
    }, 30000);
    assert.deepEqual(padded.facts['Bit depth'], { value: '24-bit (only 16-bit content)', mark: 'warn' });
    assert.equal(padded.time, '0:00.000 / 0:02.000');
    await cursorTo('a-tone.wav');
    // One look at the player for both facts: two looks could find the analysed player of the
    // file before and then the new one of the tone still loading, which ignores Ctrl+P.
    await waitUntil('back on the tone', async () => {
      const got = await playerState(s());
      return got?.name === 'a-tone.wav' && got.facts['True peak'] ? got : null;
    }, 30000);
  });

  await journey('Ctrl+P plays and the position moves; the wheel zooms and Fit shows the whole file', async () => {
    const state = await s().exec('const c = new AudioContext(); const st = c.state; c.close(); return st;');
    console.log(`# figure: a new AudioContext under Xvfb starts as "${state}"`);
    await s().exec(`window.__seen = []; document.addEventListener('keydown', (e) => window.__seen.push((e.ctrlKey ? 'C-' : '') + e.key), true);
      document.addEventListener('click', (e) => window.__seen.push('click'), true); return null;`);
    await press(KEY.ctrl, 'p');
    let first;
    try {
      first = await waitUntil('playing', async () => {
        const got = await playerState(s());
        return got.play === '⏸ Pause' ? got : null;
      }, 8000);
    } catch (e) {
      const seen = await s().exec('return [window.__seen, document.activeElement?.outerHTML?.slice(0, 80)];');
      throw new Error(`${e.message}; keys seen ${JSON.stringify(seen)}; player ${JSON.stringify(await playerState(s())).slice(0, 200)}`);
    }
    const later = await waitUntil('the position moving', async () => {
      const got = await playerState(s());
      return seconds(got.time.split(' / ')[0]) > seconds(first.time.split(' / ')[0]) + 0.3 ? got : null;
    }, 10000);
    assert.match(later.time, / \/ 0:07\.250$/);
    await press(KEY.ctrl, 'p');
    const paused = await waitUntil('paused', async () => {
      const got = await playerState(s());
      return got.play === '▶ Play' ? got : null;
    });
    assert.ok(seconds(paused.time.split(' / ')[0]) > 0, 'the position stays where it paused');
    // Zoom in about the middle with the wheel, twice; then Fit.
    await s().exec(`const c = document.querySelector('.qview canvas.wave'); const r = c.getBoundingClientRect();
      for (let i = 0; i < 2; i++) c.dispatchEvent(new WheelEvent('wheel', { deltaY: -600, clientX: r.left + r.width / 2,
        clientY: r.top + 10, bubbles: true, cancelable: true }));
      return null;`);
    const zoomed = await playerState(s());
    assert.match(zoomed.zoom, /^\d+(\.\d)?× · 0:0\d\.\d{3} – 0:0\d\.\d{3}$/);
    assert.ok(zoomed.inked > 100);
    await s().screenshot('audio-02-zoomed-dark');
    // Far enough in to see the samples themselves.
    await s().exec(`const c = document.querySelector('.qview canvas.wave'); const r = c.getBoundingClientRect();
      for (let i = 0; i < 12; i++) c.dispatchEvent(new WheelEvent('wheel', { deltaY: -600, clientX: r.left + r.width / 2,
        clientY: r.top + 10, bubbles: true, cancelable: true }));
      return null;`);
    const deep = await playerState(s());
    assert.ok(deep.inked > 100);
    await s().screenshot('audio-03-samples-dark');
    await s().exec(`document.querySelector('.qview [data-a="fit"]').click(); return null;`);
    assert.equal((await playerState(s())).zoom, null);
    // The light theme: the waveform draws again in its colours.
    await s().exec(`document.documentElement.dataset.theme = 'catppuccin-latte'; window.dispatchEvent(new Event('resize')); return null;`);
    await s().screenshot('audio-04-player-light');
  });

  await journey('three WAVs selected: the stacked view, each row with its overview and loudness', async () => {
    for (const name of ['a-tone.wav', 'b-sweep.wav', 'c-noise.wav']) {
      await cursorTo(name);
      await press(KEY.space);
    }
    const rows = await waitUntil('three rows measured', async () => {
      const got = await s().exec(`
        const m = document.querySelector('.qview .audio-multi');
        if (!m) return null;
        return {
          bar: m.querySelector('.audio-bar b').textContent,
          status: document.querySelector('#pane-right .status').textContent,
          rows: [...m.querySelectorAll('.audio-row')].map((r) => ({
            name: r.querySelector('b').textContent,
            time: r.querySelector('.audio-time').textContent,
            facts: r.querySelector('.audio-facts').textContent,
            cur: r.classList.contains('cur'),
          })),
        };`);
      return got && got.rows.every((r) => /Loudness −\d+\.\d LUFS/.test(r.facts)) ? got : null;
    }, 30000);
    assert.equal(rows.bar, '3 audio files');
    assert.equal(rows.status, `Quick view: 3 audio files selected in ${music}`);
    assert.deepEqual(rows.rows.map((r) => [r.name, r.time]),
      [['a-tone.wav', '0:07.250'], ['b-sweep.wav', '0:04.000'], ['c-noise.wav', '0:03.000']]);
    assert.match(rows.rows[1].facts, /^Format WAV PCMRate 44\.1 kHzDepth 16-bitChannels stereoLength 0:04\.000 · 176,?400 samplesSize /);
    assert.equal(rows.rows[2].cur, true, 'the cursor row is marked');
    await s().screenshot('audio-05-multi-light');
    await s().exec(`document.documentElement.dataset.theme = 'dracula'; window.dispatchEvent(new Event('resize')); return null;`);
    await s().screenshot('audio-06-multi-dark');
    // Ctrl+P plays the cursor row.
    await press(KEY.ctrl, 'p');
    await waitUntil('the row playing', () => s().exec(`return document.querySelector('.audio-row.playing b')?.textContent ?? null;`));
    await press(KEY.ctrl, 'p');
  });

  await journey('figures: a 10-minute stereo 48 kHz file decoded to its waveform, and analysed beside ffmpeg', async () => {
    await s().openPath('left', long);
    await s().exec('document.activeElement?.blur(); return null;');
    await s().exec(`window.__t0 = performance.now(); window.__decoded = null;
      const watch = () => {
        const t = document.querySelector('.qview .audio-time');
        if (t && t.textContent.endsWith('10:00.000')) { window.__decoded = performance.now() - window.__t0; return; }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch); return null;`);
    await cursorTo('ten-minutes.wav');
    const ms = await waitUntil('the long file drawn', () => s().exec('return window.__decoded;'), 60000);
    console.log(`# figure: 10-minute stereo 48 kHz 24-bit WAV, cursor to waveform drawn in quick view: ${Math.round(ms)} ms (incl. the 120 ms quiet time)`);
    const worker = await s().settle(`(async () => {
      const bytes = await (await fetch('audio://localhost/' + encodeURIComponent(${JSON.stringify(TEN)}))).arrayBuffer();
      const b = await new OfflineAudioContext(2, 1, 48000).decodeAudioData(bytes);
      const channels = [b.getChannelData(0).slice(), b.getChannelData(1).slice()];
      const w = new Worker('audio-worker.js');
      const t = performance.now();
      const a = await new Promise((resolve, reject) => {
        w.onmessage = (e) => resolve(e.data);
        w.onerror = (e) => reject(new Error(e.message));
        w.postMessage({ channels, sampleRate: 48000, bitDepth: 24 }, channels.map((c) => c.buffer));
      });
      w.terminate();
      return { ms: performance.now() - t, integrated: a.loudness.integrated, truePeak: a.truePeak };
    })()`);
    assert.ok(worker.ok, JSON.stringify(worker));
    const t = Date.now();
    const ref = ffmpegLoudness(TEN);
    execFileSync('ffmpeg', ['-hide_banner', '-nostats', '-i', TEN, '-af', 'ebur128=peak=true', '-f', 'null', '-'],
      { stdio: 'ignore' });
    const ffms = Date.now() - t;
    const tt = Date.now();
    execFileSync('ffmpeg', ['-hide_banner', '-nostats', '-i', TEN, '-af', 'ebur128=peak=true', '-f', 'null', '-'],
      { stdio: 'ignore' });
    const ffOnce = Date.now() - tt;
    console.log(`# figure: level analysis of the 10-minute file in the page's worker: ${Math.round(worker.ok.ms)} ms; ` +
      `ffmpeg -af ebur128=peak=true: ${ffOnce} ms (${(worker.ok.ms / ffOnce).toFixed(2)}×); ` +
      `integrated ${worker.ok.integrated.toFixed(3)} against ffmpeg ${ref.toFixed(3)} LUFS`);
    void ffms;
    assert.ok(Math.abs(worker.ok.integrated - ref) < 0.1);
    await s().screenshot('audio-07-long-dark');
  });

  await journey('a file over the limit says why it cannot play, in the summary and in the facts panel', async () => {
    await s().openPath('left', big);
    await s().exec('document.activeElement?.blur(); return null;');
    await cursorTo('huge.wav');
    const p = await waitUntil('the refusal', async () => {
      const got = await playerState(s());
      return got?.name === 'huge.wav' && got.info.includes("can't play") ? got : null;
    }, 30000);
    const reason = `${HUGE} is too large to play (513 MB; the limit is 512 MB)`;
    assert.ok(p.info.endsWith(`can't play this file: ${reason}`), p.info);
    assert.deepEqual(p.facts.Analysis, { value: `analysis failed: ${reason}`, mark: 'bad' });
    assert.equal(p.facts.Size.value, `513 MB (${(513 * 1048576).toLocaleString('en-US').replace(/,/g, (await s().exec('return (1000).toLocaleString();')).includes(',') ? ',' : '')} bytes)`);
    assert.equal(p.time, '');
    await s().screenshot('audio-08-refused-dark');
  });
});
