// The multi-file view: several selected audio files stacked in the quick view, each with an
// overview of its peaks, its time and a line of facts with its loudness. Rows are decoded two
// at a time; one file plays at a time through the page's one player, which then draws into
// its row. Decoded audio is kept for playing only within MULTI_KEEP samples over all rows.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { esc, fmtSize, join } from '../../base/util.js';
import { focusPanels } from '../../kit/focus.js';
import { T } from '../../panels/model.js';
import { setCursor } from '../../panels/rows.js';
import { saveState } from '../../panels/store.js';
import { db, fmtBits, fmtChannels, fmtDb, fmtRate, fmtTime, formatName, grouped, infoRow, isAudio } from './format.js';
import { lanesPeak, squeezeLanes, wavePeaks } from './peaks.js';
import {
  WORKER_URL, audioContext, channelCopies, decodeNative, drawPeaks, drawWave, fetchAudio, playAudio,
  releaseAudio, sizeCanvas, stopAudio, themeColours, toggleAudioLoop, togglePlayer,
} from './player.js';
import { MULTI_COLS, MULTI_MAX, keepWithin, multi, player } from './state.js';

/** The visible selected audio entries of a panel's tab when more than one entry is selected. */
export function selectedAudio(pane) {
  const tab = T(pane);
  if (tab.selected.size <= 1) return [];
  return tab.entries.filter((e) => tab.selected.has(e.name) && isAudio(e));
}

/** The view's identity: the folder and the names shown, one to a line. */
export function multiKey(folder, entries) {
  return [folder, ...entries.slice(0, MULTI_MAX).map((e) => e.name)].join('\n');
}

/** The facts of a row as [label, value, mark] items, each left out when it has no value. */
export function rowFacts(row) {
  const m = row.meta ?? {};
  const items = [];
  const add = (label, value, mark = '') => {
    if (value !== undefined && value !== null && value !== '') items.push([label, String(value), mark]);
  };
  add('Format', formatName(m));
  add('Rate', m.sampleRate ? fmtRate(m.sampleRate) : '');
  add('Depth', fmtBits(m));
  if (!m.bitDepth && m.bitrate) add('Bitrate', `${grouped(m.bitrate)} kbps`);
  add('Channels', m.channels ? fmtChannels(m.channels) : '');
  if (row.duration) add('Length', `${fmtTime(row.duration)} · ${grouped(m.frames || row.frames)} samples`);
  add('Size', fmtSize(row.entry.size));
  if (row.lanes) {
    const peak = db(lanesPeak(row.lanes));
    add('Peak', fmtDb(peak, 'dBFS'), peak > -0.1 + 1e-9 ? 'warn' : '');
  }
  if (row.duration) {
    if (!('loudness' in row)) add('Loudness', 'measuring…');
    else if (row.loudness === null) add('Loudness', 'too short (under 0.4 s)');
    else if (row.loudness) {
      add('Loudness', row.loudness.integrated === null ? 'below −70 LUFS' : fmtDb(row.loudness.integrated, 'LUFS'));
    }
  }
  add('Tempo', infoRow(m, 'ACID', 'Tempo'));
  add('Key', infoRow(m, 'ACID', 'Root note') || infoRow(m, 'Sampler', 'Root note'));
  add('Type', infoRow(m, 'ACID', 'Type'));
  return items;
}

/** Writes a row's facts line. */
function renderFacts(row, failure) {
  const line = row.el.querySelector('.audio-facts');
  if (failure !== undefined) {
    line.textContent = `can't play this file: ${failure}`;
    return;
  }
  line.innerHTML = rowFacts(row)
    .map(([label, value, mark]) => `<span${mark ? ` class="${esc(mark)}"` : ''}><i>${esc(label)}</i> ${esc(value)}</span>`)
    .join('');
}

/** Fetches and decodes a row's file, with its facts (null when the back end has none). */
export async function decodeRow(row) {
  const info = invoke('audio_info', { path: row.path }).then((m) => m, () => null);
  const [meta, bytes] = await Promise.all([info, fetchAudio(row.path, multi.abort?.signal)]);
  return { meta, buffer: await decodeNative(bytes, meta) };
}

/** The loudness of a decoded buffer from a worker of its own; undefined when the worker fails. */
export function measureLoudness(buffer) {
  return new Promise((resolve) => {
    const worker = new Worker(WORKER_URL);
    const channels = channelCopies(buffer);
    worker.onmessage = (e) => {
      worker.terminate();
      resolve(e.data.loudness);
    };
    worker.onerror = () => {
      worker.terminate();
      resolve(undefined);
    };
    worker.postMessage({ channels, sampleRate: buffer.sampleRate, loudnessOnly: true }, channels.map((c) => c.buffer));
  });
}

/** Decodes and measures every row of the view `key`, two rows at a time. */
export async function loadRows(key) {
  audioContext();
  let next = 0;
  const lane = async () => {
    while (multi.key === key && next < multi.rows.length) {
      const row = multi.rows[next++];
      try {
        const { meta, buffer } = await decodeRow(row);
        if (multi.key !== key) return;
        row.duration = buffer.duration;
        row.frames = buffer.length;
        row.lanes = wavePeaks(buffer, MULTI_COLS, 0, buffer.length);
        if (keepWithin(multi, buffer.length, buffer.numberOfChannels)) row.buffer = buffer;
        row.meta = meta ?? { sampleRate: buffer.sampleRate, channels: buffer.numberOfChannels, durationMs: buffer.duration * 1000 };
        renderFacts(row);
        drawRow(row);
        const loud = await measureLoudness(buffer);
        if (multi.key !== key) return;
        if (loud !== undefined) row.loudness = loud;
        else row.loudness = false;
        renderFacts(row);
      } catch (error) {
        if (multi.key !== key) return;
        row.duration = 0;
        renderFacts(row, error?.message ?? String(error));
      }
    }
  };
  await Promise.all([lane(), lane()]);
}

/** Draws a row that is not playing: its overview squeezed to the canvas, all muted. */
export function drawRow(row) {
  if (player.el === row.el) {
    drawWave();
    return;
  }
  if (!row.el.isConnected) return;
  const play = row.el.querySelector('[data-a="play"]');
  if (play.textContent !== '▶') play.textContent = '▶';
  row.el.classList.remove('playing');
  const time = row.el.querySelector('.audio-time');
  const text = row.duration ? fmtTime(row.duration) : '';
  if (time.textContent !== text) time.textContent = text;
  const canvas = row.el.querySelector('canvas.wave');
  const g = canvas.getContext('2d');
  if (!g) return;
  const { w, h, dpr } = sizeCanvas(canvas);
  g.clearRect(0, 0, w, h);
  if (!row.lanes) return;
  drawPeaks(g, squeezeLanes(row.lanes, w, MULTI_COLS), w, h / row.lanes.length, dpr, -1, themeColours(row.el));
}

/** Redraws the player's waveform and every row that is not the player's. */
export function redrawAudio() {
  drawWave();
  for (const row of multi.rows) if (row.el !== player.el) drawRow(row);
}

/** Makes a row the player's file and plays it from `from` seconds. */
export async function playRow(row, from = 0) {
  if (player.path === row.path && player.buffer) {
    playAudio(from);
    return;
  }
  let buffer = row.buffer;
  if (!buffer) {
    if (!row.duration) return;
    const key = multi.key;
    try {
      buffer = (await decodeRow(row)).buffer;
    } catch {
      return;
    }
    if (multi.key !== key) return;
  }
  stopAudio(false);
  const before = multi.rows.find((r) => r.el === player.el);
  Object.assign(player, {
    path: row.path, el: row.el, buffer, peaks: null, view: null, offset: 0, meta: row.meta, analysis: null, entry: row.entry,
  });
  if (before && before !== row) drawRow(before);
  playAudio(from);
}

/** Moves the source panel's cursor onto a row's file, found by name in its current list. */
export function cursorTo(row) {
  const pane = multi.src;
  if (!pane) return;
  const tab = T(pane);
  const i = tab.entries.findIndex((e) => e.name === row.entry.name);
  if (i >= 0 && i !== tab.cursor) setCursor(pane, i);
}

/** Marks the row of `path` as the current one (none for no such row). */
export function setMultiCurrent(path) {
  const row = multi.rows.find((r) => r.path === path) ?? null;
  const want = row ? row.path : null;
  if (multi.current === want) return;
  multi.current = want;
  for (const r of multi.rows) r.el.classList.toggle('cur', r === row);
  if (!row) return;
  row.el.scrollIntoView?.({ block: 'nearest' });
  if (settings.audioAutoplay && player.path !== row.path) playRow(row, 0);
}

/** Ctrl+P: the current row from its start when another file plays, else pause or resume. */
export function toggleAudioPlay() {
  if (multi.el) {
    const row = multi.rows.find((r) => r.path === multi.current);
    if (row && player.path !== row.path) {
      playRow(row, 0);
      return;
    }
  }
  togglePlayer();
}

const rowHtml = (entry, i) => `
  <div class="audio-row" data-i="${i}">
    <div class="audio-row-head">
      <button data-a="play" data-short title="Play / pause">▶</button>
      <b title="${esc(entry.name)}">${esc(entry.name)}</b>
      <span class="spacer"></span>
      <span class="audio-time"></span>
    </div>
    <canvas class="wave" title="Click to play from here"></canvas>
    <div class="audio-facts">Loading…</div>
  </div>`;

/** Shows (or keeps) the multi-file view of the selected audio entries. */
export function showMultiAudio(pane, source, entries, cursorPath, setStatus) {
  const folder = T(source).path;
  const key = multiKey(folder, entries);
  setStatus(`Quick view: ${entries.length} audio files selected in ${folder}`);
  const area = pane.el.qview;
  if (multi.key === key && multi.el && area.contains(multi.el)) {
    setMultiCurrent(cursorPath);
    return;
  }
  releaseAudio();
  const shown = entries.slice(0, MULTI_MAX);
  const el = document.createElement('div');
  el.className = 'audio audio-multi';
  el.innerHTML = `
    <div class="audio-bar">
      <b>${grouped(entries.length)} audio files</b>
      <button data-a="loop" title="Loop (Ctrl+Shift+P)"${settings.audioLoop ? ' class="on"' : ''}>⟲ Loop</button>
      <label title="Start playing when the cursor moves to one of these files"><input type="checkbox" data-a="auto"${settings.audioAutoplay ? ' checked' : ''}> Auto-play</label>
      <span class="spacer"></span>
    </div>
    <div class="audio-rows">${shown.map(rowHtml).join('')}</div>
    <div class="audio-hint">${entries.length > MULTI_MAX ? `Showing the first ${MULTI_MAX}. ` : ''}One file plays at a time: click a waveform to play it from there. Ctrl+P plays the file under the cursor or pauses, Ctrl+Shift+P toggles loop.</div>`;
  area.replaceChildren(el);
  const abort = typeof AbortController === 'function' ? new AbortController() : null;
  Object.assign(multi, { key, el, src: source, current: null, kept: 0, abort });
  multi.rows = shown.map((entry, i) => ({
    path: join(folder, entry.name), entry, el: el.querySelectorAll('.audio-row')[i], lanes: null, duration: 0, frames: 0,
    buffer: null, meta: null,
  }));
  el.addEventListener('mousedown', (e) => {
    if (e.target.closest('button, canvas')) e.preventDefault();
  });
  el.querySelector('.audio-bar [data-a="loop"]').addEventListener('click', toggleAudioLoop);
  el.querySelector('[data-a="auto"]').addEventListener('change', (e) => {
    settings.audioAutoplay = e.target.checked;
    saveState();
    focusPanels();
  });
  for (const row of multi.rows) {
    row.el.querySelector('[data-a="play"]').addEventListener('click', () => {
      cursorTo(row);
      if (player.path === row.path && player.buffer) togglePlayer();
      else playRow(row, 0);
    });
    const canvas = row.el.querySelector('canvas.wave');
    canvas.addEventListener('click', (e) => {
      if (!row.duration) return;
      const rect = canvas.getBoundingClientRect();
      const f = rect.width ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
      cursorTo(row);
      playRow(row, f * row.duration);
    });
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(() => drawRow(row));
      observer.observe(canvas);
      multi.observers.push(observer);
    }
  }
  setMultiCurrent(cursorPath);
  redrawAudio();
  loadRows(key);
}
