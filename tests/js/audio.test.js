// The audio player's page side: the text formats, the peaks and the wheel's arithmetic, the
// facts panel's rows and marks from fixed records, the multi-file view's key, facts line and
// budget; then, in a document with stand-ins for fetch, the decoder and the worker: leaving a
// file cancels its fetch and drops its late audio, and a failed analysis says so in the panel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, HOSTILE } from './support/dom.js';

installDom();
const F = await import('../../ui/app/features/audio/format.js');
const { wavePeaks, peaksKey, squeezeLanes, lanesPeak, wheelView } = await import('../../ui/app/features/audio/peaks.js');
const { factGroups, factsHtml, fmtSilence } = await import('../../ui/app/features/audio/facts.js');
const { MULTI_KEEP, MULTI_MAX, keepWithin, player, multi, DECODE_LIMIT, decodedBytes } = await import('../../ui/app/features/audio/state.js');
const { multiKey, rowFacts, selectedAudio, showMultiAudio } = await import('../../ui/app/features/audio/multi.js');
const P = await import('../../ui/app/features/audio/player.js');
const { audioHandler } = await import('../../ui/app/features/audio/index.js');
const { newTab, UP_ENTRY } = await import('../../ui/app/panels/model.js');
const { provideQuickView } = await import('../../ui/app/panels/quickview-handlers.js');

const g = (n) => n.toLocaleString();

test('text formats of times, levels, rates, channels and bit depths', () => {
  const cases = [
    [F.fmtTime, [5.25], '0:05.250'], [F.fmtTime, [754], '12:34.000'], [F.fmtTime, [59.9996], '1:00.000'],
    [F.fmtTime, [0], '0:00.000'], [F.fmtTime, [3600.5], '60:00.500'],
    [F.fmtRate, [44100], '44.1 kHz'], [F.fmtRate, [48000], '48 kHz'], [F.fmtRate, [22050], '22.05 kHz'],
    [F.fmtChannels, [1], 'mono'], [F.fmtChannels, [2], 'stereo'], [F.fmtChannels, [6], '6 channels'],
    [F.fmtBits, [{ bitDepth: 24, codec: 'PCM' }], '24-bit'], [F.fmtBits, [{ bitDepth: 32, codec: '32-bit float' }], '32-bit float'],
    [F.fmtBits, [{ bitDepth: null, codec: 'MP3' }], ''],
    [F.fmtDb, [-0.04, 'dBFS'], '0.0 dBFS'], [F.fmtDb, [-14.26, 'LUFS'], '−14.3 LUFS'], [F.fmtDb, [0.3, 'dBTP'], '+0.3 dBTP'],
    [F.fmtDb, [-Infinity, 'dBFS'], '−∞ dBFS'], [F.fmtDb, [null, 'LUFS'], '—'], [F.fmtDb, [undefined, 'LUFS'], '—'],
  ];
  for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  assert.ok(Math.abs(F.db(0.5) + 6.0206) < 1e-4);
  assert.equal(F.db(0), -Infinity);
  assert.equal(fmtSilence(0.25), '250 ms');
  assert.equal(fmtSilence(1.5), '1.50 s');
});

test('the summary line, what counts as audio and the address of a file', () => {
  const wav = { container: 'WAV', codec: 'PCM', sampleRate: 48000, bitDepth: 24, channels: 2, durationMs: 3500, bitrate: 2304 };
  assert.equal(F.audioSummary(wav, 1007616), 'WAV PCM · 48 kHz · 24-bit · stereo · 0:03.500 · 984 KB');
  const mp3 = { container: 'MP3', codec: 'MP3', sampleRate: 44100, bitDepth: null, channels: 2, durationMs: 61000, bitrate: 320 };
  assert.equal(F.audioSummary(mp3, 2 << 20), 'MP3 · 44.1 kHz · 320 kbps · stereo · 1:01.000 · 2.0 MB');
  assert.equal(F.audioSummary({ sampleRate: 44100, channels: 1, durationMs: 500 }, 10), '44.1 kHz · mono · 0:00.500 · 10 B');
  for (const ext of ['wav', 'MP3', 'Flac', 'ogg', 'oga', 'opus', 'aif', 'aiff', 'm4a', 'aac']) {
    assert.equal(F.isAudio({ name: `x.${ext}`, ext, isDir: false }), true, ext);
  }
  assert.equal(F.isAudio({ name: 'x.wav', ext: 'wav', isDir: true }), false);
  assert.equal(F.isAudio({ name: 'x.txt', ext: 'txt', isDir: false }), false);
  assert.equal(F.isAudio(UP_ENTRY), false);
  assert.equal(F.audioUrl('/home/u/a b/c#1%.wav'), 'audio://localhost/%2Fhome%2Fu%2Fa%20b%2Fc%231%25.wav');
  assert.equal(F.infoRow({ rows: [['ACID', 'Tempo', '120 BPM']] }, 'ACID', 'Tempo'), '120 BPM');
  assert.equal(F.infoRow(null, 'ACID', 'Tempo'), '');
});

/** A decoded buffer as the web view gives it, over plain arrays. */
const buffer = (channels, sampleRate = 8) => ({
  numberOfChannels: channels.length, length: channels[0].length, sampleRate,
  duration: channels[0].length / sampleRate, getChannelData: (c) => Float32Array.from(channels[c]),
});

test('peaks: each column covers its share of samples, at least one, cut at the end; at most two lanes', () => {
  const b = buffer([[0.5, -0.5, 0.25, 1, -1, 0], [0, 0, 0, 0, 0, 0], [1, 1, 1, 1, 1, 1]]);
  const lanes = wavePeaks(b, 3, 0, 6);
  assert.equal(lanes.length, 2);
  assert.deepEqual([...lanes[0].min], [-0.5, 0.25, -1]);
  assert.deepEqual([...lanes[0].max], [0.5, 1, 0]);
  assert.ok(Math.abs(lanes[0].rms[0] - 0.5) < 1e-7);
  // More columns than samples: every column holds at least one sample; past the end, none (0 and 0).
  const wide = wavePeaks(buffer([[0.5, -0.25]]), 4, 0, 3);
  assert.deepEqual([...wide[0].max], [0.5, 0.5, -0.25, 0]);
  assert.deepEqual([...wide[0].min], [0.5, 0.5, -0.25, 0]);
  assert.deepEqual([...wide[0].rms], [0.5, 0.5, 0.25, 0]);
  assert.notEqual(peaksKey(800, 0, 48000), peaksKey(800, 0, 48001));
  assert.notEqual(peaksKey(800, 0, 48000), peaksKey(801, 0, 48000));
  assert.equal(peaksKey(800, 10, 20), peaksKey(800, 10, 20));
  // An overview squeezed to fewer columns keeps the extremes; each starts from 0.
  const over = { min: Float32Array.from([-0.1, -0.9, 0.2, 0.3]), max: Float32Array.from([0.1, 0.2, 0.8, 0.4]), rms: Float32Array.from([0.1, 0.5, 0.3, 0.2]) };
  const sq = squeezeLanes([over], 2, 4)[0];
  assert.deepEqual([...sq.min].map((v) => +v.toFixed(3)), [-0.9, 0]);
  assert.deepEqual([...sq.max].map((v) => +v.toFixed(3)), [0.2, 0.8]);
  assert.deepEqual([...sq.rms].map((v) => +v.toFixed(3)), [0.5, 0.3]);
  assert.ok(Math.abs(lanesPeak([over]) - 0.9) < 1e-6);
});

test('the wheel: zoom keeps the time under the pointer, pans by the canvas share, stays within the file', () => {
  const base = { start: 0, span: 100, duration: 100, rate: 48000, f: 0.5, dx: 0, dy: -100, mode: 0, shift: false, width: 1000 };
  const z = wheelView(base);
  assert.ok(Math.abs(z.span - 100 * Math.exp(-0.22)) < 1e-9);
  assert.ok(Math.abs(z.start + z.span / 2 - 50) < 1e-9, 'the middle stays in the middle');
  assert.ok(Math.abs(wheelView({ ...base, dy: 100, span: 50, start: 10 }).span / 50 - 1.2461) < 1e-3);
  // Lines count 40 pixels; past 32 samples it stops; out past the file it is the whole file.
  assert.equal(wheelView({ ...base, dy: -1000, mode: 1 }).span, 32 / 48000);
  assert.deepEqual(wheelView({ ...base, dy: 500 }), { start: 0, span: 100 });
  // Shift pans by the turn's share of the width; a sideways turn too; never before 0 or past the end.
  assert.deepEqual(wheelView({ ...base, start: 10, span: 10, shift: true, dy: 100 }), { start: 11, span: 10 });
  assert.deepEqual(wheelView({ ...base, start: 10, span: 10, dx: -200, dy: 5 }), { start: 8, span: 10 });
  assert.deepEqual(wheelView({ ...base, start: 85, span: 10, shift: true, dy: 10000 }), { start: 90, span: 10 });
  assert.deepEqual(wheelView({ ...base, start: 1, span: 10, shift: true, dy: -10000 }), { start: 0, span: 10 });
});

const META = {
  container: 'WAV', codec: 'PCM', lossless: true, sampleRate: 48000, bitDepth: 24, channels: 2, durationMs: 3500,
  frames: 168000, bitrate: 2304, rows: [['Format', 'Channel mask', 'FL FR'], ['ACID', 'Tempo', '120 BPM'], ['Tags', 'Title', HOSTILE]],
};
const chan = (peak, rms = peak / 2, dc = 0, clips = 0, overs = 0) => ({ peak, rms, dc, clips, overs });
const ANALYSIS = {
  channels: [chan(0.5), chan(0.25)], truePeak: 0.6,
  loudness: { integrated: -14.26, range: 6.04, momentaryMax: -10, shortTermMax: -12 },
  lead: 0.25, tail: 1.5, silent: false, stereo: { correlation: 0.5, balance: 6.02, identical: false }, effectiveBits: null,
};
const rowsOf = (groups) => Object.fromEntries(groups.flatMap((gr) => gr.rows.map((r) => [`${gr.name}/${r.label}`, [r.value, r.mark]])));

test('facts panel: groups in the order of their first row, the format rows, then levels with their marks', () => {
  const groups = factGroups({ meta: META, analysis: ANALYSIS, decoded: true, size: 1007616 });
  assert.deepEqual(groups.map((x) => x.name), ['Format', 'ACID', 'Tags', 'Levels']);
  assert.deepEqual(groups[0].rows.map((r) => r.label),
    ['Format', 'Sample rate', 'Bit depth', 'Channels', 'Length', 'Bitrate', 'Size', 'Channel mask']);
  const r = rowsOf(groups);
  assert.deepEqual(r['Format/Format'], ['WAV · PCM', '']);
  assert.deepEqual(r['Format/Channels'], ['Stereo', '']);
  assert.deepEqual(r['Format/Length'], [`0:03.500 · ${g(168000)} samples`, '']);
  assert.deepEqual(r['Format/Bitrate'], [`${g(2304)} kbps · lossless`, '']);
  assert.deepEqual(r['Format/Size'], [`984 KB (${g(1007616)} bytes)`, '']);
  assert.deepEqual(groups[3].rows.map((x) => x.label), ['Sample peak', 'True peak', 'RMS', 'Loudness', 'Short-term max',
    'Momentary max', 'Loudness range', 'Crest factor', 'DC offset', 'Clipping', 'Stereo', 'Silence']);
  assert.deepEqual(r['Levels/Sample peak'], ['L −6.0 dBFS · R −12.0 dBFS', '']);
  assert.deepEqual(r['Levels/Loudness'], ['−14.3 LUFS integrated', '']);
  assert.deepEqual(r['Levels/Loudness range'], ['6.0 LU', '']);
  assert.deepEqual(r['Levels/Crest factor'], ['6.0 dB', '']);
  assert.deepEqual(r['Levels/DC offset'], ['none', '']);
  assert.deepEqual(r['Levels/Clipping'], ['none', '']);
  assert.deepEqual(r['Levels/Stereo'], ['correlation +0.50, left 6.0 dB louder', '']);
  assert.deepEqual(r['Levels/Silence'], ['250 ms at the start, 1.50 s at the end', '']);
  // In markup every text is escaped and the marks are classes of the value.
  const div = document.createElement('div');
  div.innerHTML = factsHtml(groups);
  assert.equal(div.querySelectorAll('b').length, 0);
  assert.equal([...div.querySelectorAll('dd')].find((d) => d.textContent === HOSTILE)?.previousSibling.textContent, 'Title');
  assert.deepEqual([...div.querySelectorAll('h4')].map((h) => h.textContent), ['Format', 'ACID', 'Tags', 'Levels']);
});

test('facts panel: the marks at their thresholds and the rows of the edge cases', () => {
  const levels = (a, meta = META) => rowsOf(factGroups({ meta, analysis: { ...ANALYSIS, ...a }, decoded: true, size: 1 }));
  const tp = (dbtp) => levels({ truePeak: 10 ** (dbtp / 20) })['Levels/True peak'];
  assert.deepEqual([tp(0.3), tp(-0.5), tp(-1.2), tp(-1), tp(0)], [['+0.3 dBTP', 'bad'], ['−0.5 dBTP', 'warn'],
    ['−1.2 dBTP', ''], ['−1.0 dBTP', ''], ['0.0 dBTP', 'warn']]);
  const sp = (dbfs) => levels({ channels: [chan(10 ** (dbfs / 20))] })['Levels/Sample peak'];
  assert.deepEqual([sp(-0.1), sp(-0.04)], [['−0.1 dBFS', ''], ['0.0 dBFS', 'warn']]);
  const bits = levels({ effectiveBits: 16 })['Format/Bit depth'];
  assert.deepEqual(bits, ['24-bit (only 16-bit content)', 'warn']);
  const clip = (n) => levels({ channels: [chan(1, 0.5, 0, n)] })['Levels/Clipping'];
  assert.deepEqual([clip(1), clip(2), clip(1234)], [['1 clipped run (3+ samples at full scale)', 'bad'],
    ['2 clipped runs (3+ samples at full scale)', 'bad'], [`${g(1234)} clipped runs (3+ samples at full scale)`, 'bad']]);
  assert.deepEqual(levels({ channels: [chan(1.5, 0.5, 0, 0, 7)] })['Levels/Over 0 dBFS'],
    ['7 samples (float; clips when converted to fixed point)', 'bad']);
  const mono = levels({ channels: [chan(0.5, 0.25, -0.02)], stereo: null });
  assert.deepEqual([mono['Levels/Sample peak'], mono['Levels/DC offset'], mono['Levels/Stereo']],
    [['−6.0 dBFS', ''], ['-2.00 %', 'warn'], undefined]);
  assert.deepEqual(levels({ channels: [chan(0.5, 0.2, 0.005), chan(0.5, 0.2, -0.002)] })['Levels/DC offset'], ['L 0.50 % · R -0.20 %', '']);
  assert.deepEqual(levels({ stereo: { correlation: 1, balance: 0, identical: true } })['Levels/Stereo'], ['L and R identical (mono content)', 'warn']);
  assert.deepEqual(levels({ stereo: { correlation: -0.25, balance: -3, identical: false } })['Levels/Stereo'],
    ['correlation −0.25, right 3.0 dB louder', 'warn']);
  assert.deepEqual(levels({ stereo: { correlation: null, balance: null, identical: false } })['Levels/Stereo'], ['correlation +0.00', '']);
  assert.deepEqual(levels({ loudness: null })['Levels/Loudness'], ['too short to measure (under 0.4 s)', '']);
  const quiet = levels({ loudness: { integrated: null, range: null, momentaryMax: -300.691, shortTermMax: null } });
  assert.deepEqual([quiet['Levels/Loudness'], quiet['Levels/Momentary max'], quiet['Levels/Short-term max'], quiet['Levels/Loudness range']],
    [['below −70 LUFS', ''], ['below −70 LUFS', ''], undefined, undefined]);
  assert.equal(levels({ lead: 0.0005, tail: 0.0005 })['Levels/Silence'], undefined);
  assert.deepEqual(levels({ silent: true })['Levels/Silence'], ['the whole file is below −60 dBFS', 'warn']);
  assert.equal(levels({}, { ...META, bitrate: 0 })['Format/Bitrate'], undefined);
  assert.equal(levels({ channels: [chan(0, 0)] })['Levels/Crest factor'], undefined);
});

test('facts panel: before decoding, while measuring, when the analysis failed, without facts', () => {
  const names = (o) => factGroups(o).map((x) => x.name);
  assert.deepEqual(names({ meta: META, analysis: null, decoded: false, size: 1 }), ['Format', 'ACID', 'Tags']);
  const measuring = factGroups({ meta: META, analysis: null, decoded: true, size: 1 }).at(-1);
  assert.deepEqual(measuring, { name: 'Levels', rows: [{ label: 'Analysis', value: 'measuring…', mark: '' }] });
  const failed = factGroups({ meta: META, analysis: null, decoded: true, size: 1, failure: 'out of memory' }).at(-1);
  assert.deepEqual(failed.rows, [{ label: 'Analysis', value: 'analysis failed: out of memory', mark: 'bad' }]);
  const bare = factGroups({ meta: null, analysis: null, decoded: false, size: 2048 });
  assert.deepEqual(bare, [{ name: 'Format', rows: [{ label: 'Size', value: `2.0 KB (${g(2048)} bytes)`, mark: '' }] }]);
});

test('multi-file view: its key, the facts line, the budget of kept audio and which selection it shows', () => {
  const names = Array.from({ length: 60 }, (_, i) => ({ name: `t${i}.wav`, ext: 'wav', isDir: false }));
  const key = multiKey('/m', names);
  assert.equal(key.split('\n').length, 1 + MULTI_MAX);
  assert.equal(key.split('\n')[0], '/m');
  assert.notEqual(multiKey('/m', names.slice(0, 3)), multiKey('/n', names.slice(0, 3)));

  const row = { entry: { size: 2048 }, duration: 2, frames: 96000, lanes: [{ min: Float32Array.from([-0.98]), max: Float32Array.from([0.5]), rms: Float32Array.from([0.3]) }],
    meta: { ...META, rows: [['ACID', 'Tempo', '120 BPM'], ['Sampler', 'Root note', 'C4'], ['ACID', 'Type', 'Loop']] } };
  const items = (r) => rowFacts(r).map(([l, v, m]) => `${l}=${v}${m ? `!${m}` : ''}`);
  assert.deepEqual(items(row), ['Format=WAV PCM', 'Rate=48 kHz', 'Depth=24-bit', 'Channels=stereo',
    `Length=0:02.000 · ${g(168000)} samples`, 'Size=2.0 KB', 'Peak=−0.2 dBFS', 'Loudness=measuring…', 'Tempo=120 BPM', 'Key=C4', 'Type=Loop']);
  assert.ok(items({ ...row, loudness: null }).includes('Loudness=too short (under 0.4 s)'));
  assert.ok(items({ ...row, loudness: false }).every((x) => !x.startsWith('Loudness')), 'a failed worker leaves it out');
  assert.ok(items({ ...row, loudness: { integrated: null } }).includes('Loudness=below −70 LUFS'));
  assert.ok(items({ ...row, loudness: { integrated: -9.04 } }).includes('Loudness=−9.0 LUFS'));
  const loud = { ...row, lanes: [{ min: Float32Array.from([-1]), max: Float32Array.from([1]), rms: Float32Array.from([1]) }] };
  assert.ok(items(loud).includes('Peak=0.0 dBFS!warn'));
  const mp3 = { ...row, meta: { container: 'MP3', codec: 'MP3', sampleRate: 44100, bitDepth: null, bitrate: 1411, channels: 2, frames: null, rows: [] } };
  assert.deepEqual(items(mp3).slice(0, 4), ['Format=MP3', 'Rate=44.1 kHz', `Bitrate=${g(1411)} kbps`, 'Channels=stereo']);

  // The budget counts frames × channels over the rows; a row that does not fit keeps nothing.
  const budget = { kept: 0 };
  assert.equal(keepWithin(budget, MULTI_KEEP / 2 - 5, 2), true);
  assert.equal(keepWithin(budget, 11, 1), false);
  assert.equal(keepWithin(budget, 10, 1), true);
  assert.equal(budget.kept, MULTI_KEEP);
  assert.equal(keepWithin(budget, 1, 1), false);
  assert.equal(MULTI_KEEP, 67108864);

  // Two audio files and a text selected: the stacked view claims it with the two; one audio
  // file and a text: the cursor entry alone.
  const tab = newTab('/m');
  const e = (name, ext, isDir = false) => ({ name, ext, isDir });
  tab.entries = [UP_ENTRY, e('a.wav', 'wav'), e('b.txt', 'txt'), e('c.flac', 'flac'), e('d.mp3', 'mp3')];
  const pane = { tabs: [tab], cur: 0 };
  tab.selected = new Set(['a.wav', 'b.txt', 'c.flac']);
  assert.deepEqual(selectedAudio(pane).map((x) => x.name), ['a.wav', 'c.flac']);
  assert.equal(audioHandler.claims({ source: pane, entry: tab.entries[2] }), true);
  tab.selected = new Set(['a.wav', 'b.txt']);
  assert.deepEqual(selectedAudio(pane).map((x) => x.name), ['a.wav']);
  assert.equal(audioHandler.claims({ source: pane, entry: tab.entries[2] }), false);
  assert.equal(audioHandler.claims({ source: pane, entry: tab.entries[1] }), true);
  tab.selected = new Set(['a.wav']);
  assert.deepEqual(selectedAudio(pane), [], 'one selected entry is no selection of several');
  assert.equal(audioHandler.claims({ source: pane, entry: UP_ENTRY }), false);
  assert.equal(multi.key, '');
});

/**
 * Stand-ins for what the web view gives the player: fetch answering when the test says, an
 * offline decoder making a buffer of a known length, a worker that answers or fails.
 */
function webAudio() {
  const fetches = [];
  // Decoding waits for `gate` when a test sets one.
  const decoding = { gate: null, made: [] };
  globalThis.fetch = (url, { signal } = {}) => new Promise((resolve, reject) => {
    const f = {
      url, signal,
      answer: (bytes) => resolve({ status: 200, arrayBuffer: async () => bytes }),
      refuse: (status, text) => resolve({ status, text: async () => text }),
    };
    signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    fetches.push(f);
  });
  class Decoder {
    constructor(channels, length, rate) {
      this.channels = channels;
      this.rate = rate;
    }
    async decodeAudioData(bytes) {
      await decoding.gate;
      const frames = new Float32Array(bytes).length;
      const data = Array.from({ length: this.channels }, () => new Float32Array(bytes).slice());
      const made = { numberOfChannels: this.channels, sampleRate: this.rate, length: frames, duration: frames / this.rate, getChannelData: (c) => data[c] };
      decoding.made.push(made);
      return made;
    }
  }
  globalThis.OfflineAudioContext = Decoder;
  const sources = [];
  globalThis.AudioContext = class extends Decoder {
    constructor() {
      super(2, 1, 48000);
      this.currentTime = 0;
      this.destination = {};
    }
    async resume() {}
    createBufferSource() {
      const s = { loop: false, stops: [], started: null, connect() {}, disconnect() {},
        start(when, offset) { s.started = offset; }, stop(at) { s.stops.push(at); } };
      sources.push(s);
      return s;
    }
  };
  const workers = [];
  globalThis.Worker = class {
    constructor(url) {
      this.url = url;
      this.ended = false;
      workers.push(this);
    }
    postMessage(data, transfer) {
      this.data = data;
      this.transfer = transfer;
    }
    terminate() {
      this.ended = true;
    }
  };
  return { fetches, workers, sources, decoding };
}

test('leaving a file cancels its fetch and drops its late audio; a failed analysis shows in the panel', async () => {
  const { fetches, workers } = webAudio();
  let seq = 1;
  provideQuickView({ seq: () => seq, update: () => {} });
  const area = document.createElement('div');
  document.body.append(area);
  const info = { container: 'WAV', codec: 'PCM', sampleRate: 8000, bitDepth: 24, channels: 1, durationMs: 1, frames: 8, rows: [] };
  const { setBridge } = await import('../../ui/app/base/bridge.js');
  setBridge({ invoke: async () => info });

  P.showAudio(area, '/m/a.wav', { name: 'a.wav', size: 10 }, () => {});
  await settle();
  assert.equal(fetches.length, 1);
  assert.equal(fetches[0].url, 'audio://localhost/%2Fm%2Fa.wav');
  // The cursor moves on before the bytes are in: the first fetch is cancelled.
  seq = 2;
  const second = P.showAudio(area, '/m/b.wav', { name: 'b.wav', size: 10 }, () => {});
  assert.equal(fetches[0].signal.aborted, true);
  await settle();
  fetches[1].answer(new Float32Array([0.5, -0.5, 0.25, 0, 0, 0, 0, 0]).buffer);
  await second;
  assert.equal(player.path, '/m/b.wav');
  assert.equal(player.buffer.length, 8);
  assert.equal(player.buffer.sampleRate, 8000, 'decoded at the file\'s own rate');
  assert.equal(area.querySelector('.audio-head b').textContent, 'b.wav');
  assert.match(area.querySelector('.audio-info').textContent, /^WAV PCM · 8 kHz · 24-bit · mono · /);
  // The analysis runs in a worker of its own, the samples handed over; it fails.
  assert.equal(workers.length, 1);
  assert.equal(workers[0].url, 'audio-worker.js');
  assert.deepEqual(Object.keys(workers[0].data), ['channels', 'sampleRate', 'bitDepth']);
  assert.equal(workers[0].data.bitDepth, 24);
  assert.deepEqual(workers[0].transfer, workers[0].data.channels.map((c) => c.buffer));
  assert.equal(area.querySelector('.audio-meta').textContent.includes('measuring…'), true);
  workers[0].onerror({ message: 'out of memory' });
  assert.equal(workers[0].ended, true);
  const failed = [...area.querySelectorAll('.audio-meta dd.bad')].map((d) => d.textContent);
  assert.deepEqual(failed, ['analysis failed: out of memory']);
  // A worker still running when the player moves on is ended, and its answer dropped.
  P.analyseAudio();
  const running = workers[1];
  P.releaseAudio();
  assert.equal(running.ended, true);
  running.onmessage({ data: { channels: [] } });
  assert.equal(player.analysis, null);
  assert.equal(player.path, null);

  // The stacked view of three files loads two rows at a time; replacing it cancels their fetches.
  const tab = newTab('/m');
  tab.entries = ['x.wav', 'y.wav', 'z.wav'].map((name) => ({ name, ext: 'wav', isDir: false, size: 4 }));
  tab.selected = new Set(['x.wav', 'y.wav', 'z.wav']);
  let status = '';
  const before = fetches.length;
  showMultiAudio({ el: { qview: area } }, { tabs: [tab], cur: 0 }, tab.entries, '/m/y.wav', (t) => { status = t; });
  await settle();
  assert.equal(status, 'Quick view: 3 audio files selected in /m');
  assert.deepEqual([...area.querySelectorAll('.audio-row')].map((r) => r.classList.contains('cur')), [false, true, false]);
  const rowFetches = fetches.slice(before);
  assert.deepEqual(rowFetches.map((f) => f.url), ['audio://localhost/%2Fm%2Fx.wav', 'audio://localhost/%2Fm%2Fy.wav']);
  P.releaseAudio();
  assert.deepEqual(rowFetches.map((f) => f.signal.aborted), [true, true]);
  await settle();
  assert.equal(fetches.length, before + 2, 'the third row is never fetched');
});

test('loop changes the playing source in place; the end of a pass returns to the start; pause keeps the place', async () => {
  const { sources } = webAudio();
  const { settings } = await import('../../ui/app/base/settings.js');
  settings.audioLoop = false;
  P.releaseAudio();
  player.ctx = new AudioContext();
  const data = new Float32Array(10 * 8);
  player.buffer = { numberOfChannels: 1, sampleRate: 8, length: data.length, duration: 10, getChannelData: () => data };
  const ctx = player.ctx;
  ctx.currentTime = 100;
  P.playAudio(4);
  const first = sources.at(-1);
  assert.deepEqual([first.started, first.loop, player.playing, player.startedAt], [4, false, true, 96]);
  ctx.currentTime = 103;
  assert.equal(P.audioPosition(), 7);
  // Loop on while playing: the same source loops, and a far stop replaces any stop before it.
  P.toggleAudioLoop();
  assert.equal(settings.audioLoop, true);
  assert.equal(sources.at(-1), first, 'no new source');
  assert.deepEqual([first.loop, first.stops, player.startedAt], [true, [103 + 1e7], 96]);
  ctx.currentTime = 115;
  assert.equal(P.audioPosition(), 9, 'a looping source wraps');
  // Loop off: the flag stays (the web view would end the source at once) and the pass ends.
  P.toggleAudioLoop();
  assert.deepEqual([first.loop, first.stops.at(-1)], [true, 115 + 10 - 9]);
  first.onended();
  assert.deepEqual([player.playing, player.offset, player.source], [false, 0, null]);
  // Play, pause at 1:02-like positions and resume there; at the very end Play starts over.
  P.playAudio(0);
  ctx.currentTime += 6.5;
  P.togglePlayer();
  assert.equal(player.offset, 6.5);
  P.togglePlayer();
  assert.equal(sources.at(-1).started, 6.5);
  P.playAudio(10 - 0.0005);
  assert.equal(sources.at(-1).started, 0);
  // An end handler of a source that is no longer the player's changes nothing.
  const old = sources.at(-1);
  P.playAudio(2);
  old.onended?.();
  assert.equal(player.playing, true);
  P.releaseAudio();
  assert.equal(player.playing, false);
  settings.audioLoop = false;
});

test('the quick view showing the same file again while it loads does not leave it loading', async () => {
  const { fetches } = webAudio();
  let seq = 10;
  provideQuickView({ seq: () => seq, update: () => {} });
  const { setBridge } = await import('../../ui/app/base/bridge.js');
  const info = { container: 'WAV', codec: 'PCM', sampleRate: 8000, bitDepth: 16, channels: 1, durationMs: 1, frames: 8, rows: [] };
  setBridge({ invoke: async () => info });
  P.releaseAudio();
  const area = document.createElement('div');
  document.body.append(area);
  const entry = { name: 'same.wav', ext: 'wav', isDir: false, size: 32 };
  const show = () => audioHandler.show({ pane: {}, area, source: { tabs: [newTab('/m')], cur: 0 }, entry, path: '/m/same.wav', seq, setStatus: () => {} });
  show();
  await settle();
  // A reload of the folder from its watch: the quick view looks again under a new number.
  seq = 11;
  show();
  await settle();
  assert.equal(fetches.length, 1, 'the player is left to its load');
  fetches[0].answer(new Float32Array([0.5, -0.5, 0.25, 0, 0, 0, 0, 0]).buffer);
  for (let i = 0; i < 5; i++) await settle();
  assert.match(area.querySelector('.audio-info').textContent, /^WAV PCM · 8 kHz · 16-bit · mono · /);
  assert.equal(player.buffer?.length, 8, 'decoded');
  P.releaseAudio();
});

test('a refused fetch shows the scheme\'s reason', async () => {
  const { fetches } = webAudio();
  const { setBridge } = await import('../../ui/app/base/bridge.js');
  setBridge({ invoke: async () => null });
  const area = document.createElement('div');
  document.body.append(area);
  const shown = P.showAudio(area, '/m/huge.wav', { name: 'huge.wav', size: 10 }, () => {});
  await settle();
  fetches[0].refuse(413, 'huge.wav is larger than 512 MiB');
  await shown;
  assert.equal(area.querySelector('.audio-info').textContent, "can't play this file: huge.wav is larger than 512 MiB");
  P.releaseAudio();
});

test('a stacked-view row decoded after the view was replaced leaves the new view alone', async () => {
  const { fetches, workers } = webAudio();
  const { setBridge } = await import('../../ui/app/base/bridge.js');
  // The facts of the first view's files come only when let go.
  const held = [];
  setBridge({ invoke: (cmd, { path }) => (path.startsWith('/old/') ? new Promise((r) => held.push(r)) : new Promise(() => {})) });
  P.releaseAudio();
  const area = document.createElement('div');
  document.body.append(area);
  const view = (folder, names) => {
    const tab = newTab(folder);
    tab.entries = names.map((name) => ({ name, ext: 'wav', isDir: false, size: 32 }));
    tab.selected = new Set(names);
    showMultiAudio({ el: { qview: area } }, { tabs: [tab], cur: 0 }, tab.entries, null, () => {});
  };
  view('/old', ['a.wav', 'b.wav']);
  await settle();
  for (const f of fetches) f.answer(new Float32Array(8).fill(0.25).buffer);
  await settle();
  view('/new', ['c.wav', 'd.wav']);
  await settle();
  assert.equal(held.length, 2);
  for (const r of held) r(null);
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(multi.kept, 0, 'nothing of the old rows counts against the new view');
  assert.equal(workers.length, 0, 'no loudness worker for a row no longer shown');
  P.releaseAudio();
});

test('what decoding a file would take, from its facts, and the limit above which it is not decoded', () => {
  assert.equal(DECODE_LIMIT, 2 ** 30);
  const mp3 = { sampleRate: 44100, channels: 2, durationMs: 20 * 60000, frames: null };
  const cases = [
    // 20 minutes of stereo MP3 at its own rate, 4 bytes a sample
    [mp3, 48000, 20 * 60 * 44100 * 2 * 4],
    // the exact frame count when the facts have one
    [{ sampleRate: 96000, channels: 8, durationMs: 7200000, frames: 691200000 }, 48000, 691200000 * 8 * 4],
    // a rate the player cannot decode at: the output's rate decides; no channel count: two
    [{ sampleRate: 1000, durationMs: 600000 }, 48000, 600 * 48000 * 2 * 4],
    // nothing known: no figure, the file is decoded
    [null, 48000, null], [{ container: 'MP3', sampleRate: 44100, channels: 2 }, 48000, null],
  ];
  for (const [meta, out, want] of cases) assert.equal(decodedBytes(meta, out), want, JSON.stringify(meta));
});

test('long audio: "Decoding…" while it decodes, no decoding past the limit, and its audio let go when left', async () => {
  const { fetches, workers, decoding } = webAudio();
  const { setBridge } = await import('../../ui/app/base/bridge.js');
  let info = { container: 'WAV', codec: 'PCM', sampleRate: 8000, bitDepth: 16, channels: 1, durationMs: 1, frames: 8, rows: [] };
  setBridge({ invoke: async () => info });
  P.releaseAudio();
  const area = document.createElement('div');
  document.body.append(area);
  const note = () => {
    const n = area.querySelector('.wave-note');
    return n && !n.hidden ? n.textContent : '';
  };

  let open;
  decoding.gate = new Promise((r) => { open = r; });
  const shown = P.showAudio(area, '/m/long.wav', { name: 'long.wav', size: 32 }, () => {});
  await settle();
  assert.equal(note(), '', 'nothing to say while fetching');
  fetches[0].answer(new Float32Array([0.5, -0.5, 0.25, 0, 0, 0, 0, 0]).buffer);
  for (let i = 0; i < 3; i++) await settle();
  assert.equal(note(), 'Decoding…');
  open();
  await shown;
  assert.equal(note(), '', 'the waveform is there');
  const decoded = player.buffer.getChannelData(0);
  assert.equal(decoded.length, 8);
  // The quick view moves on: the decoded samples are let go at once, not left to the collector.
  audioHandler.release();
  assert.equal(player.buffer, null);
  assert.equal(decoded.byteLength, 0, 'the samples let go');
  assert.equal(workers[0].ended, true);

  // A file that finishes decoding after the player left it is let go as well.
  decoding.gate = new Promise((r) => { open = r; });
  const late = P.showAudio(area, '/m/late.wav', { name: 'late.wav', size: 32 }, () => {});
  await settle();
  fetches[1].answer(new Float32Array(8).fill(0.5).buffer);
  for (let i = 0; i < 3; i++) await settle();
  P.releaseAudio();
  open();
  await late;
  assert.equal(player.buffer, null);
  assert.equal(decoding.made.length, 2);
  assert.equal(decoding.made[1].getChannelData(0).byteLength, 0, 'the late samples let go');

  // Facts that say the decoded samples would pass 1 GiB: the bytes are not fetched to the end
  // nor decoded; the facts show, and the waveform area says why.
  decoding.gate = null;
  info = { container: 'WAV', codec: 'PCM', sampleRate: 96000, bitDepth: 24, channels: 8, durationMs: 7200000, frames: 691200000, rows: [] };
  const big = P.showAudio(area, '/m/big.wav', { name: 'big.wav', size: 32 }, () => {});
  await settle();
  await settle();
  assert.equal(fetches[2].signal.aborted, true, 'the fetch is cancelled');
  await big;
  assert.equal(player.buffer, null);
  assert.match(area.querySelector('.audio-info').textContent, /^WAV PCM · 96 kHz · 24-bit · 8 channels · 120:00\.000 · /);
  assert.doesNotMatch(area.querySelector('.audio-info').textContent, /can't play/);
  assert.equal(note(), 'Not decoded: its samples would take 21 GB of memory, more than the 1 GiB the player decodes');
  assert.ok(area.querySelector('.audio-meta').textContent.includes('Sample rate'), 'the facts show');
  P.releaseAudio();
});
