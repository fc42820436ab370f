// The single-file player in quick view: the file fetched whole through the "audio" scheme,
// decoded once at its own rate and played from that buffer (so loops join without a gap and
// playback starts at any sample), its waveform with zoom and the playhead, and its level
// analysis in a worker of its own. Every step after a wait checks that the load it belongs to is
// still the player's own: leaving the file ends it, while the quick view looking again at the
// same file (a reload of the folder, a selection change) leaves it to finish.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { esc, fmtSize } from '../../base/util.js';
import { focusPanels } from '../../kit/focus.js';
import { saveState } from '../../panels/store.js';
import { audioSummary, audioUrl, fmtTime } from './format.js';
import { peaksKey, wavePeaks, wheelView } from './peaks.js';
import { factGroups, factsHtml } from './facts.js';
import { DECODE_LIMIT, decodedBytes, letGo, ownRate, player, resetMulti } from './state.js';

/** Where the worker script is served, beside the page. */
export const WORKER_URL = 'audio-worker.js';

/** The playback context: made on first use and kept for the page's life. */
export function audioContext() {
  if (!player.ctx) player.ctx = new AudioContext();
  return player.ctx;
}

/** Fetches a file's bytes through the "audio" scheme; a refusal's body is the error message. */
export async function fetchAudio(path, signal) {
  const res = await fetch(audioUrl(path), { signal });
  if (res.status !== 200) throw new Error(await res.text());
  return res.arrayBuffer();
}

/**
 * Decodes at the file's own rate when its facts give one (an offline context of that rate
 * keeps every sample), else, or when that fails, at the output's rate.
 */
export async function decodeNative(bytes, meta) {
  const rate = ownRate(meta);
  if (rate) {
    try {
      const offline = new OfflineAudioContext(meta.channels || 2, 1, rate);
      return await offline.decodeAudioData(bytes.slice(0));
    } catch {
      // the playback context below resamples, which is better than nothing
    }
  }
  return audioContext().decodeAudioData(bytes);
}

/** Ends the running analysis worker, if any. */
function endWorker() {
  if (player.worker) player.worker.terminate();
  player.worker = null;
}

/**
 * Stops playback, cancels what is on its way and empties the player, letting go of its decoded
 * samples at once (a long file's run to hundreds of megabytes); the context stays.
 */
export function releaseAudio() {
  stopAudio(false);
  endWorker();
  player.fetching?.abort();
  player.observer?.disconnect();
  letGo(player.buffer);
  Object.assign(player, {
    buffer: null, path: null, el: null, peaks: null, meta: null, analysis: null, view: null,
    offset: 0, failure: null, fetching: null, entry: null, observer: null, load: null,
  });
  resetMulti();
}

/** The position in seconds. */
export function audioPosition() {
  const b = player.buffer;
  if (!b || !player.playing || !player.ctx) return player.offset;
  const t = player.ctx.currentTime - player.startedAt;
  return player.source?.loop ? t % b.duration : Math.min(t, b.duration);
}

/** Plays the buffer from `from` seconds (from the start when that is at the end). */
export function playAudio(from = player.offset) {
  const b = player.buffer;
  if (!b) return;
  stopAudio(false);
  const start = from >= b.duration - 0.001 ? 0 : Math.max(0, from);
  const ctx = audioContext();
  ctx.resume?.().catch(() => {});
  const source = ctx.createBufferSource();
  source.buffer = b;
  source.loop = settings.audioLoop;
  source.connect(ctx.destination);
  source.onended = () => {
    if (player.source !== source) return;
    player.source = null;
    player.playing = false;
    player.offset = 0;
    cancelAnimationFrame(player.raf);
    drawWave();
  };
  source.start(0, start);
  player.source = source;
  player.startedAt = ctx.currentTime - start;
  player.offset = start;
  player.playing = true;
  const frame = () => {
    if (!player.playing) return;
    drawWave();
    player.raf = requestAnimationFrame(frame);
  };
  player.raf = requestAnimationFrame(frame);
}

/** Stops playback; keeps the position to resume from unless told not to. */
export function stopAudio(keepPosition = true) {
  if (player.playing && keepPosition) player.offset = audioPosition();
  const source = player.source;
  if (source) {
    source.onended = null;
    try {
      source.stop();
    } catch {
      // a source that has not started cannot be stopped, and needs no stopping
    }
    source.disconnect();
    player.source = null;
  }
  player.playing = false;
  cancelAnimationFrame(player.raf);
  player.raf = 0;
  drawWave();
}

/** Loop on or off; a playing source changes in place, since starting it anew would stutter. */
export function toggleAudioLoop() {
  settings.audioLoop = !settings.audioLoop;
  saveState();
  const source = player.source;
  if (source && player.playing && player.ctx) {
    const now = player.ctx.currentTime;
    const pos = audioPosition();
    if (settings.audioLoop) {
      if (!source.loop) {
        player.startedAt = now - pos;
        source.loop = true;
      }
      source.stop(now + 1e7);
    } else {
      // Clearing the loop flag after the first pass ends the source at once in the web view:
      // the flag stays and the source stops at the end of the pass now playing.
      source.stop(now + player.buffer.duration - pos);
    }
  }
  for (const b of document.querySelectorAll('.audio-multi > .audio-bar [data-a="loop"]')) {
    b.classList.toggle('on', settings.audioLoop);
  }
  drawWave();
}

/** Pauses or resumes the single player. */
export function togglePlayer() {
  if (!player.buffer) return;
  if (player.playing) stopAudio(true);
  else playAudio(player.offset);
}

const setText = (el, text) => {
  if (el && el.textContent !== text) el.textContent = text;
};

/** The theme's colours, read when drawing, since the canvas does not follow the style sheet. */
export function themeColours(el) {
  const style = window.getComputedStyle(el);
  const get = (name) => style.getPropertyValue(name).trim() || '#888';
  return { border: get('--border'), accent: get('--accent'), muted: get('--muted'), text: get('--text') };
}

/** Sizes a canvas's drawing surface to its displayed size in device pixels. */
export function sizeCanvas(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  return { w, h, dpr };
}

/** Draws peak lanes: the played part (left of playX) in the accent colour, the rest muted. */
export function drawPeaks(g, lanes, width, laneH, dpr, playX, colour) {
  const stretches = [[0, playX, colour.accent], [Math.max(0, playX), width, colour.muted]];
  lanes.forEach((lane, c) => {
    const mid = laneH * c + laneH / 2;
    const scale = laneH / 2 - 2 * dpr;
    for (const [from, to, fill] of stretches) {
      g.fillStyle = fill;
      for (const [alpha, top, bottom] of [[0.4, (x) => lane.max[x], (x) => lane.min[x]],
        [1, (x) => Math.min(lane.rms[x], lane.max[x]), (x) => Math.max(-lane.rms[x], lane.min[x])]]) {
        g.globalAlpha = alpha;
        for (let x = Math.max(0, Math.floor(from)); x < to && x < width; x++) {
          const y0 = mid - top(x) * scale;
          const y1 = mid - bottom(x) * scale;
          g.fillRect(x, y0, 1, Math.max(dpr, y1 - y0));
        }
      }
    }
  });
  g.globalAlpha = 1;
}

/** Shows the zoom box while zoomed: "{z}× · {start} – {end}". */
export function showZoom() {
  const box = player.el?.querySelector('.wave-zoom');
  if (!box) return;
  const v = player.view;
  box.hidden = !v;
  if (!v || !player.buffer) return;
  const z = player.buffer.duration / (v.end - v.start);
  const factor = z < 10 ? z.toFixed(1) : Math.round(z).toLocaleString();
  setText(box.querySelector('.zoom-label'), `${factor}× · ${fmtTime(v.start)} – ${fmtTime(v.end)}`);
}

/** Draws the player's waveform, playhead and zoom, and writes its time, Play and Loop texts. */
export function drawWave() {
  const el = player.el;
  if (!el || !el.isConnected) return;
  const b = player.buffer;
  const pos = audioPosition();
  setText(el.querySelector('.audio-time'), b ? `${fmtTime(pos)} / ${fmtTime(b.duration)}` : '');
  const play = el.querySelector('[data-a="play"]');
  if (play) {
    const short = play.hasAttribute('data-short');
    setText(play, player.playing ? (short ? '⏸' : '⏸ Pause') : short ? '▶' : '▶ Play');
  }
  if (el.classList.contains('audio-row')) el.classList.toggle('playing', player.playing);
  el.querySelector('[data-a="loop"]')?.classList.toggle('on', settings.audioLoop);
  const canvas = el.querySelector('canvas.wave');
  const g = canvas.getContext('2d');
  if (!g) return;
  const { w, h, dpr } = sizeCanvas(canvas);
  g.clearRect(0, 0, w, h);
  if (!b) return;
  const colour = themeColours(el);

  const duration = b.duration;
  let view = player.view ?? { start: 0, end: duration };
  const span = view.end - view.start;
  if (player.playing && span < duration && (pos < view.start || pos > view.end)) {
    const start = Math.min(pos, duration - span);
    player.view = view = { start, end: start + span };
  }
  showZoom();
  const playX = ((pos - view.start) / (view.end - view.start)) * w;
  const started = player.playing || player.offset > 0;
  const rate = b.sampleRate;
  const s0 = view.start * rate;
  const s1 = view.end * rate;
  const lanes = Math.min(b.numberOfChannels, 2);
  const laneH = h / lanes;

  if (s1 - s0 < w / 2) {
    drawSamples(g, b, { s0, s1, w, laneH, dpr, playX: started ? playX : -1, colour, lanes });
  } else {
    const key = peaksKey(w, s0, s1);
    if (player.peaks?.key !== key) player.peaks = { key, lanes: wavePeaks(b, w, s0, s1) };
    drawPeaks(g, player.peaks.lanes, w, laneH, dpr, started ? playX : 0, colour);
  }
  if (player.view) {
    g.fillStyle = colour.border;
    g.fillRect(0, h - 3 * dpr, w, 3 * dpr);
    g.fillStyle = colour.accent;
    g.fillRect((view.start / duration) * w, h - 3 * dpr, Math.max(2 * dpr, ((view.end - view.start) / duration) * w), 3 * dpr);
  }
  if (started && playX >= 0 && playX <= w) {
    g.fillStyle = colour.text;
    g.fillRect(Math.min(Math.round(playX), w - dpr), 0, Math.max(1, Math.round(dpr)), h);
  }
}

/** Zoomed in past one sample per two pixels: the samples themselves, joined by a line. */
function drawSamples(g, b, { s0, s1, w, laneH, dpr, playX, colour, lanes }) {
  const first = Math.max(0, Math.floor(s0));
  const last = Math.min(b.length - 1, Math.ceil(s1));
  const perSample = w / (s1 - s0);
  for (let c = 0; c < lanes; c++) {
    const data = b.getChannelData(c);
    const mid = laneH * c + laneH / 2;
    const scale = laneH / 2 - 2 * dpr;
    g.fillStyle = colour.border;
    g.fillRect(0, mid, w, dpr);
    for (const [from, to, stroke] of [[0, Math.max(0, playX), colour.accent], [Math.max(0, playX), w, colour.muted]]) {
      if (to <= from) continue;
      g.save();
      g.beginPath();
      g.rect(from, 0, to - from, laneH * lanes);
      g.clip();
      g.strokeStyle = stroke;
      g.fillStyle = stroke;
      g.lineWidth = 1.5 * dpr;
      g.beginPath();
      for (let i = first; i <= last; i++) {
        const x = ((i - s0) / (s1 - s0)) * w;
        const y = mid - data[i] * scale;
        if (i === first) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
      if (perSample > 6 * dpr) {
        for (let i = first; i <= last; i++) {
          const x = ((i - s0) / (s1 - s0)) * w;
          g.fillRect(x - 1.5 * dpr, mid - data[i] * scale - 1.5 * dpr, 3 * dpr, 3 * dpr);
        }
      }
      g.restore();
    }
  }
}

/** The wheel over the waveform: Shift or a sideways turn pans, a vertical turn zooms. */
export function waveWheel(e) {
  const b = player.buffer;
  if (e.ctrlKey || !b) return;
  e.preventDefault();
  const rect = e.currentTarget.getBoundingClientRect();
  const f = rect.width ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
  const v = player.view ?? { start: 0, end: b.duration };
  const next = wheelView({
    start: v.start, span: v.end - v.start, duration: b.duration, rate: b.sampleRate, f,
    dx: e.deltaX, dy: e.deltaY, mode: e.deltaMode, shift: e.shiftKey, width: rect.width || 1,
  });
  player.view = next.span >= b.duration ? null : { start: next.start, end: next.start + next.span };
  drawWave();
}

/** Redraws the facts panel of the single player; nothing for a multi-file row. */
export function renderAudioMeta() {
  const box = player.el?.querySelector('.audio-meta');
  if (!box) return;
  box.innerHTML = factsHtml(factGroups({
    meta: player.meta, analysis: player.analysis, decoded: !!player.buffer,
    size: player.entry?.size ?? 0, failure: player.failure,
  }));
}

/** A copy of each channel of a decoded buffer, ready to be handed to a worker. */
export function channelCopies(buffer) {
  const out = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) out.push(buffer.getChannelData(c).slice());
  return out;
}

/** The bit depth the analysis looks for a coarser grid below: 0 for floating point or unknown. */
export function analysisBitDepth(meta) {
  if (String(meta?.codec ?? '').includes('float')) return 0;
  return meta?.bitDepth || 0;
}

/** Starts the level analysis of the player's buffer in a worker of its own. */
export function analyseAudio() {
  endWorker();
  const buffer = player.buffer;
  if (!buffer) return;
  const worker = new Worker(WORKER_URL);
  player.worker = worker;
  const channels = channelCopies(buffer);
  const done = () => {
    worker.terminate();
    if (player.worker === worker) player.worker = null;
  };
  worker.onmessage = (e) => {
    done();
    if (player.buffer !== buffer) return;
    player.analysis = e.data;
    renderAudioMeta();
  };
  worker.onerror = (e) => {
    done();
    if (player.buffer !== buffer) return;
    player.failure = e.message || 'the analysis worker stopped';
    renderAudioMeta();
  };
  worker.postMessage(
    { channels, sampleRate: buffer.sampleRate, bitDepth: analysisBitDepth(player.meta) },
    channels.map((c) => c.buffer),
  );
}

const PLAYER_HTML = (name, autoplay) => `
  <div class="audio-head"><b>${esc(name)}</b><span class="audio-info">Loading…</span></div>
  <canvas class="wave" title="Click to play from here"></canvas>
  <div class="wave-note" hidden></div>
  <div class="audio-bar">
    <button data-a="play" title="Play / pause (Ctrl+P)">▶ Play</button>
    <button data-a="loop" title="Loop (Ctrl+Shift+P)">⟲ Loop</button>
    <label title="Start playing when the cursor moves to an audio file"><input type="checkbox" data-a="auto"${autoplay ? ' checked' : ''}> Auto-play</label>
    <span class="wave-zoom" hidden><span class="zoom-label"></span><button data-a="fit" title="Show the whole file">Fit</button></span>
    <span class="spacer"></span>
    <span class="audio-time"></span>
  </div>
  <div class="audio-hint">Click anywhere in the waveform to play from there; the mouse wheel zooms, Shift+wheel scrolls. Ctrl+P plays or pauses, Ctrl+Shift+P toggles loop.</div>
  <div class="audio-meta"></div>`;

/** What the waveform area says instead of, or while waiting for, the waveform; '' for nothing. */
function setNote(el, text) {
  const note = el.querySelector('.wave-note');
  note.textContent = text;
  note.hidden = !text;
}

/** The rate the output plays at, for files decoded at it. */
const outputRate = () => audioContext().sampleRate || 48000;

/** Wires the single player's block: buttons, the canvas, the wheel, size changes. */
function wirePlayer(el, onPlay) {
  el.addEventListener('mousedown', (e) => {
    if (e.target.closest('button, canvas')) e.preventDefault();
  });
  el.querySelector('[data-a="play"]').addEventListener('click', onPlay);
  el.querySelector('[data-a="loop"]').addEventListener('click', toggleAudioLoop);
  el.querySelector('[data-a="auto"]').addEventListener('change', (e) => {
    settings.audioAutoplay = e.target.checked;
    saveState();
    focusPanels();
  });
  el.querySelector('[data-a="fit"]').addEventListener('click', () => {
    player.view = null;
    focusPanels();
    drawWave();
  });
  const canvas = el.querySelector('canvas.wave');
  canvas.addEventListener('click', (e) => {
    const b = player.buffer;
    if (!b || player.el !== el) return;
    const rect = canvas.getBoundingClientRect();
    const f = rect.width ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
    const v = player.view ?? { start: 0, end: b.duration };
    playAudio(v.start + f * (v.end - v.start));
  });
  canvas.addEventListener('wheel', waveWheel, { passive: false });
  if (typeof ResizeObserver === 'function') {
    player.observer = new ResizeObserver(() => drawWave());
    player.observer.observe(canvas);
  }
}

/**
 * Shows the single-file player for `path` in the quick view's `area` and starts fetching,
 * decoding and analysing it.
 */
export async function showAudio(area, path, entry, onPlay) {
  releaseAudio();
  player.path = path;
  player.entry = entry;
  const el = document.createElement('div');
  el.className = 'audio';
  el.innerHTML = PLAYER_HTML(entry.name, settings.audioAutoplay);
  area.replaceChildren(el);
  player.el = el;
  wirePlayer(el, onPlay);
  drawWave();
  renderAudioMeta();

  const load = {};
  player.load = load;
  const stale = () => player.load !== load;
  const abort = typeof AbortController === 'function' ? new AbortController() : null;
  player.fetching = abort;
  // A file whose decoded samples would pass the limit is not decoded: its facts say so before
  // its bytes are all in, and the fetch stops there.
  const tooBig = (meta) => (decodedBytes(meta, outputRate()) ?? 0) > DECODE_LIMIT;
  const info = invoke('audio_info', { path }).then((m) => m, () => null);
  info.then((m) => {
    if (!stale() && tooBig(m)) abort?.abort();
  });
  const bytes = fetchAudio(path, abort?.signal).then((b) => ({ b }), (error) => ({ error }));
  const [meta, got] = await Promise.all([info, bytes]);
  if (stale()) return;
  player.fetching = null;
  const head = el.querySelector('.audio-info');
  player.meta = meta;
  head.textContent = meta ? audioSummary(meta, entry.size) : '';
  renderAudioMeta();
  if (tooBig(meta)) {
    const size = fmtSize(decodedBytes(meta, outputRate()));
    setNote(el, `Not decoded: its samples would take ${size} of memory, more than the 1 GiB the player decodes`);
    return;
  }
  try {
    if (got.error) throw got.error;
    setNote(el, 'Decoding…');
    const buffer = await decodeNative(got.b, meta);
    if (stale()) {
      letGo(buffer);
      return;
    }
    setNote(el, '');
    player.buffer = buffer;
    if (!meta) {
      head.textContent = audioSummary({
        sampleRate: buffer.sampleRate, channels: buffer.numberOfChannels, durationMs: buffer.duration * 1000,
      }, entry.size);
    }
    drawWave();
    renderAudioMeta();
    if (settings.audioAutoplay) playAudio(0);
    analyseAudio();
  } catch (error) {
    if (stale()) return;
    setNote(el, '');
    const old = head.textContent;
    head.textContent = `${old ? `${old} · ` : ''}can't play this file: ${error?.message ?? error}`;
    player.failure = String(error?.message ?? error);
    renderAudioMeta();
  }
}
