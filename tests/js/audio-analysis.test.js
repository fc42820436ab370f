// The level analysis of the audio worker on signals made here: the EBU Tech 3341 cases that
// are plain tones (integrated, momentary and short-term loudness, true peak) and the Tech 3342
// loudness-range cases against their published values, the same signals against libebur128
// (through a small program built by this test) and ffmpeg's ebur128 filter, and the measures
// that no reference shares a definition with (clipped runs, overs, silence, stereo, effective
// bits) against their definitions. The worker's message handler answers one message each.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const A = await import('../../ui/audio-worker/analysis.js');

const dB = (x) => 20 * Math.log10(x);

/** A sine of `level` dBFS for `seconds`, continuing the phase of the samples before it. */
function tones(fs, parts, { freq = 1000, phase = 0 } = {}) {
  const n = parts.reduce((sum, [, s]) => sum + Math.round(s * fs), 0);
  const x = new Float32Array(n);
  let i = 0;
  for (const [level, s] of parts) {
    const a = 10 ** (level / 20);
    for (const end = i + Math.round(s * fs); i < end; i++) x[i] = a * Math.sin((2 * Math.PI * freq * i) / fs + phase);
  }
  return x;
}

/** A linear fade over `seconds` at both ends (references over-read abrupt starts). */
function faded(x, fs, seconds = 0.5) {
  const f = Math.round(seconds * fs);
  for (let i = 0; i < f; i++) {
    x[i] *= i / f;
    x[x.length - 1 - i] *= i / f;
  }
  return x;
}

const interleave = (channels) => {
  const n = channels[0].length;
  const out = new Float32Array(n * channels.length);
  for (let i = 0; i < n; i++) for (let c = 0; c < channels.length; c++) out[i * channels.length + c] = channels[c][i];
  return Buffer.from(out.buffer);
};

// The libebur128 reference program, built once for this file.
const work = mkdtempSync(path.join(tmpdir(), 'dorvane-ebur128-'));
const refProgram = path.join(work, 'ebur128-ref');
execFileSync('cc', ['-O2', '-o', refProgram, new URL('./support/ebur128-ref.c', import.meta.url).pathname, '-lebur128', '-lm']);

function libebur128(channels, fs) {
  const out = execFileSync(refProgram, [String(fs), String(channels.length)], { input: interleave(channels), maxBuffer: 1 << 20 });
  return JSON.parse(out.toString());
}

function ffmpeg(channels, fs) {
  const layout = { 1: 'mono', 2: 'stereo', 6: '5.1' }[channels.length];
  const run = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-f', 'f32le', '-ar', String(fs), '-ac', String(channels.length),
    '-ch_layout', layout, '-i', '-', '-af', 'ebur128=metadata=1:peak=true,ametadata=mode=print:file=-', '-f', 'null', '-'],
  { input: interleave(channels), maxBuffer: 64 << 20 });
  const text = run.stdout.toString();
  const values = (key) => [...text.matchAll(new RegExp(`lavfi\\.r128\\.${key}=(-?[\\d.]+)`, 'g'))].map((m) => Number(m[1]));
  const last = (key) => values(key).at(-1);
  const max = (key) => values(key).reduce((m, v) => Math.max(m, v), -Infinity);
  const tp = Math.max(...channels.map((_, c) => last(`true_peaks_ch${c}`) ?? -Infinity), last('true_peak') ?? -Infinity);
  return { integrated: last('I'), range: last('LRA'), momentaryMax: max('M'), shortTermMax: max('S'), truePeak: tp };
}

const stereoOf = (x) => [x, x.slice()];

// Tech 3341 cases 1–5 and Tech 3342 cases 1–4: stereo 1 kHz tones, identical channels.
const LOUDNESS_CASES = [
  { name: '3341-1', parts: [[-23, 20]], want: { integrated: -23, momentaryMax: -23, shortTermMax: -23 } },
  { name: '3341-2', parts: [[-33, 20]], want: { integrated: -33, momentaryMax: -33, shortTermMax: -33 } },
  { name: '3341-3', parts: [[-36, 10], [-23, 60], [-36, 10]], want: { integrated: -23 } },
  { name: '3341-4', parts: [[-72, 10], [-36, 10], [-23, 60], [-36, 10], [-72, 10]], want: { integrated: -23 } },
  { name: '3341-5', parts: [[-26, 20], [-20, 20.1], [-26, 20]], want: { integrated: -23 } },
  { name: '3342-1', parts: [[-20, 20], [-30, 20]], want: { range: 10 } },
  { name: '3342-2', parts: [[-20, 20], [-15, 20]], want: { range: 5 } },
  { name: '3342-3', parts: [[-40, 20], [-20, 20]], want: { range: 20 } },
  { name: '3342-4', parts: [[-50, 20], [-35, 20], [-20, 20], [-35, 20], [-50, 20]], want: { range: 15 } },
];

const table = [];

test('K-weighting at 48 kHz is the table of BS.1770-4; other rates keep +0.7 dB at 1 kHz', () => {
  const [shelf, hp] = A.kWeighting(48000);
  const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-12, `${a} vs ${b}`);
  near(shelf.b0, 1.53512485958697); near(shelf.b1, -2.69169618940638); near(shelf.b2, 1.19839281085285);
  near(shelf.a1, -1.69065929318241); near(shelf.a2, 0.73248077421585);
  assert.deepEqual([hp.b0, hp.b1, hp.b2], [1, -2, 1]);
  near(hp.a1, -1.99004745483398); near(hp.a2, 0.99007225036621);
  // The segment length rounds halves up; a partial last segment is dropped.
  assert.deepEqual([44100, 48000, 11025, 96000].map(A.segmentLength), [4410, 4800, 1103, 9600]);
  assert.equal(A.segmentEnergy(new Float32Array(4800 * 3 + 100), 48000, 4800).length, 3);
});

for (const fs of [48000, 44100]) {
  test(`EBU loudness and range cases at ${fs} Hz, against the published values, libebur128 and ffmpeg`, () => {
    for (const c of LOUDNESS_CASES) {
      const ch = stereoOf(tones(fs, c.parts));
      const got = A.loudness(ch, fs);
      for (const [key, want] of Object.entries(c.want)) {
        const tol = key === 'range' ? 1 : 0.1;
        assert.ok(Math.abs(got[key] - want) <= tol, `${c.name} ${key}: ${got[key]} against ${want}`);
      }
      const lib = libebur128(ch, fs);
      const ff = ffmpeg(ch, fs);
      for (const key of ['integrated', 'momentaryMax', 'shortTermMax']) {
        assert.ok(Math.abs(got[key] - lib[key]) <= 0.05, `${c.name} ${key}: ${got[key]} against libebur128 ${lib[key]}`);
        assert.ok(Math.abs(got[key] - ff[key]) <= 0.05, `${c.name} ${key}: ${got[key]} against ffmpeg ${ff[key]}`);
      }
      assert.ok(Math.abs(got.range - lib.range) <= 0.1, `${c.name} range: ${got.range} against libebur128 ${lib.range}`);
      assert.ok(Math.abs(got.range - ff.range) <= 0.1, `${c.name} range: ${got.range} against ffmpeg ${ff.range}`);
      table.push([c.name, fs, got.integrated, lib.integrated, ff.integrated, got.range, lib.range, ff.range]);
    }
  });
}

test('96 kHz: the 1 kHz tone at −23 dBFS reads −23 LUFS, as libebur128 reads it', () => {
  const fs = 96000;
  const ch = stereoOf(tones(fs, [[-23, 10]]));
  const got = A.loudness(ch, fs);
  assert.ok(Math.abs(got.integrated + 23) <= 0.1, String(got.integrated));
  assert.ok(Math.abs(got.integrated - libebur128(ch, fs).integrated) <= 0.05);
});

test('3341-6: six channels, the fourth not counted and the surrounds weighted 1.41', () => {
  const fs = 48000;
  const ch = [[-28], [-28], [-24], [-Infinity], [-30], [-30]].map(([l]) =>
    (l === -Infinity ? new Float32Array(20 * fs) : tones(fs, [[l, 20]])));
  const got = A.loudness(ch, fs);
  assert.ok(Math.abs(got.integrated + 23) <= 0.1, String(got.integrated));
  const lib = libebur128(ch, fs);
  assert.ok(Math.abs(got.integrated - lib.integrated) <= 0.05, `${got.integrated} against libebur128 ${lib.integrated}`);
  // Whatever the fourth channel holds, the loudness does not change.
  ch[3] = tones(fs, [[-3, 20]]);
  assert.equal(A.loudness(ch, fs).integrated, got.integrated);
  assert.deepEqual(A.channelWeights(7), [1, 1, 1, 0, 1.41, 1.41, 1]);
  assert.deepEqual(A.channelWeights(2), [1, 1]);
});

test('3341-9 and 3341-12: every short-term value from 3 s and every momentary value from 1 s reads −23', () => {
  const fs = 48000;
  const seg = A.segmentLength(fs);
  const s9 = stereoOf(tones(fs, Array.from({ length: 5 }, () => [[-20, 1.34], [-30, 1.66]]).flat()));
  const e9 = s9.map((x) => A.segmentEnergy(x, fs, seg));
  for (const l of A.windows(e9, [1, 1], 30, seg)) assert.ok(Math.abs(l + 23) <= 0.1, String(l));
  const s12 = stereoOf(tones(fs, Array.from({ length: 25 }, () => [[-20, 0.18], [-30, 0.22]]).flat()));
  const e12 = s12.map((x) => A.segmentEnergy(x, fs, seg));
  const m = A.windows(e12, [1, 1], 4, seg);
  for (const l of m.slice(6)) assert.ok(Math.abs(l + 23) <= 0.1, String(l));
});

test('true peak: EBU cases 15–19 and faded tones against libebur128 and ffmpeg', () => {
  const fs = 48000;
  const cases = [
    ['3341-15', fs / 4, 0.5, 0, -6], ['3341-16', fs / 4, 0.5, Math.PI / 4, -6], ['3341-17', fs / 6, 0.5, Math.PI / 3, -6],
    ['3341-18', fs / 8, 0.5, (67.5 * Math.PI) / 180, -6], ['3341-19', fs / 4, 1.41, Math.PI / 4, 3],
  ];
  for (const [name, freq, amp, phase, want] of cases) {
    const x = tones(fs, [[dB(amp), 2]], { freq, phase });
    const tp = dB(A.truePeak(x));
    assert.ok(tp - want <= 0.2 && want - tp <= 0.4, `${name}: ${tp} dBTP against ${want}`);
    // The references over-read a tone that starts abruptly: they are compared on a faded one.
    const f = faded(x.slice(), fs);
    const ours = dB(A.truePeak(f));
    const lib = dB(libebur128(stereoOf(f), fs).truePeak);
    const ff = dB(ffmpeg(stereoOf(f), fs).truePeak);
    assert.ok(Math.abs(ours - lib) <= 0.2, `${name} faded: ${ours} against libebur128 ${lib}`);
    assert.ok(Math.abs(ours - ff) <= 0.2, `${name} faded: ${ours} against ffmpeg ${ff}`);
    table.push([`${name} TP`, fs, ours, lib, ff]);
  }
  // An inter-sample peak: samples at ±0.5·√2 of a quarter-rate sine whose crests fall between them.
  const isp = tones(fs, [[dB(1), 1]], { freq: fs / 4, phase: Math.PI / 4 });
  assert.ok(Math.abs(dB(Math.max(...isp.map(Math.abs))) - dB(Math.SQRT1_2)) < 1e-5);
  assert.ok(Math.abs(dB(A.truePeak(isp))) <= 0.2, 'the true peak finds the full-scale crest between the samples');
  // Twelve samples or fewer: the sample peak.
  assert.equal(A.truePeak(Float32Array.from([0, 0.5, -0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0])), 0.5);
});

test('peak, RMS and DC of a full-scale sine and of an offset signal', () => {
  const fs = 48000;
  const sine = tones(fs, [[0, 1]]);
  const l = A.channelLevels(sine);
  assert.ok(Math.abs(l.peak - 1) < 1e-6);
  assert.ok(Math.abs(l.rms - Math.SQRT1_2) < 1e-6);
  assert.ok(Math.abs(l.dc) < 1e-6);
  const offset = tones(fs, [[-20, 1]]).map((v) => v + 0.25);
  const o = A.channelLevels(offset);
  assert.ok(Math.abs(o.dc - 0.25) < 1e-6);
  assert.ok(Math.abs(o.rms - Math.sqrt(0.25 ** 2 + 0.01 / 2)) < 1e-6);
});

test('clipped runs and overs count by their definitions', () => {
  const FS16 = 32767 / 32768;
  const runOf = (parts) => Float32Array.from(parts.flatMap(([v, n]) => Array(n).fill(v)));
  const cases = [
    [[[FS16, 2], [0, 5]], 0, 0],
    [[[FS16, 3], [0, 5]], 1, 0],
    [[[FS16, 10], [0, 5]], 1, 0],
    [[[FS16, 3], [0.5, 1], [-FS16, 4]], 2, 0],
    [[[1, 5]], 1, 0],
    [[[1.0000001, 1], [-1.5, 2], [0, 1]], 1, 3],
  ];
  for (const [parts, clips, overs] of cases) {
    const got = A.channelLevels(runOf(parts));
    assert.deepEqual([got.clips, got.overs], [clips, overs], JSON.stringify(parts));
  }
});

test('silence at both ends: −60 dBFS is silent, a hair above it is not', () => {
  const fs = 1000;
  const x = new Float32Array(fs * 3);
  x.fill(0.5, 250, 1500);
  const got = A.analyse({ channels: [x], sampleRate: fs, bitDepth: 0 });
  assert.deepEqual([got.lead, got.tail, got.silent], [0.25, 1.5, false]);
  const edge = new Float32Array(10);
  edge[4] = 0.001;
  assert.deepEqual(A.silence([edge]), { lead: 10, tail: 0 });
  edge[6] = 0.0010001;
  assert.deepEqual(A.silence([edge]), { lead: 6, tail: 3 });
  // One loud channel is enough for the frame.
  assert.deepEqual(A.silence([new Float32Array(5), Float32Array.from([0, 0, 1, 0, 0])]), { lead: 2, tail: 2 });
});

test('stereo: identical, inverted, 6 dB louder on the left, uncorrelated, one silent channel', () => {
  const fs = 48000;
  const s = tones(fs, [[-6, 1]], { freq: 100 });
  const c = tones(fs, [[-6, 1]], { freq: 100, phase: Math.PI / 2 });
  const near = (a, b, tol = 1e-6) => assert.ok(Math.abs(a - b) < tol, `${a} vs ${b}`);
  const same = A.stereo(s, s.slice());
  assert.equal(same.identical, true);
  near(same.correlation, 1);
  near(same.balance, 0);
  const inverted = A.stereo(s, s.map((v) => -v));
  near(inverted.correlation, -1);
  assert.equal(inverted.identical, false);
  near(A.stereo(s.map((v) => 2 * v), s).balance, 20 * Math.log10(2), 1e-4);
  near(A.stereo(s, c).correlation, 0, 1e-3);
  assert.deepEqual(A.stereo(s, new Float32Array(s.length)), { correlation: null, balance: null, identical: false });
});

test('effective bits: 16-bit content in a 24-bit file, true 24-bit content, files of 16 bits or float', () => {
  const fs = 48000;
  const sine = tones(fs, [[-3, 0.2]]);
  const grid = (x, bits) => x.map((v) => Math.round(v * 2 ** (bits - 1)) / 2 ** (bits - 1));
  assert.equal(A.effectiveBits([grid(sine, 16)], 24), 16);
  assert.equal(A.effectiveBits([grid(sine, 20)], 24), 20);
  assert.equal(A.effectiveBits([grid(sine, 12)], 24), 16);
  assert.equal(A.effectiveBits([grid(sine, 24)], 24), null);
  assert.equal(A.effectiveBits([grid(sine, 8)], 16), null);
  assert.equal(A.effectiveBits([grid(sine, 8)], 0), null);
  assert.equal(A.effectiveBits([grid(sine, 16)], 32), 16);
  // Only every 7th sample is looked at.
  const holes = grid(sine, 16);
  holes[3] = 0.123456789;
  assert.equal(A.effectiveBits([holes], 24), 16);
  holes[7] = 0.123456789;
  assert.equal(A.effectiveBits([holes], 24), null);
});

test('lengths: no loudness under 0.4 s, no short-term values or range under 3 s, digital silence', () => {
  const fs = 48000;
  const seg = A.segmentLength(fs);
  const tone = (n) => stereoOf(tones(fs, [[-20, n / fs]]));
  assert.equal(A.loudness(tone(4 * seg - 1), fs), null);
  const short = A.loudness(tone(4 * seg), fs);
  assert.ok(short.integrated < -19 && short.momentaryMax < -19);
  assert.deepEqual([short.range, short.shortTermMax], [null, null]);
  const under3 = A.loudness(tone(30 * seg - 1), fs);
  assert.deepEqual([under3.range, under3.shortTermMax], [null, null]);
  assert.notEqual(A.loudness(tone(30 * seg), fs).shortTermMax, null);

  const silence = [new Float32Array(4 * fs), new Float32Array(4 * fs)];
  const got = A.analyse({ channels: silence, sampleRate: fs, bitDepth: 24 });
  assert.deepEqual(got.loudness, { integrated: null, range: null, momentaryMax: -300.691, shortTermMax: -300.691 });
  assert.deepEqual(got.channels[0], { peak: 0, rms: 0, dc: 0, clips: 0, overs: 0 });
  assert.deepEqual([got.silent, got.lead, got.tail, got.truePeak, got.effectiveBits], [true, 4, 0, 0, 8]);
  assert.deepEqual(got.stereo, { correlation: null, balance: null, identical: true });
  assert.deepEqual(Object.keys(got), ['channels', 'truePeak', 'loudness', 'lead', 'tail', 'silent', 'stereo', 'effectiveBits']);
  // Mono: one channel record, no stereo measures.
  const mono = A.analyse({ channels: [tones(fs, [[-20, 0.1]])], sampleRate: fs, bitDepth: 16 });
  assert.deepEqual([mono.channels.length, mono.stereo, mono.loudness, mono.effectiveBits], [1, null, null, null]);
});

test('the worker answers each request with exactly one message: {loudness} alone, or the whole analysis', async () => {
  const posted = [];
  const listeners = [];
  globalThis.self = { addEventListener: (type, fn) => listeners.push([type, fn]), postMessage: (m) => posted.push(m) };
  await import('../../ui/audio-worker/main.js');
  assert.deepEqual(listeners.map(([type]) => type), ['message']);
  const fs = 48000;
  const ch = stereoOf(tones(fs, [[-23, 1]]));
  listeners[0][1]({ data: { channels: ch, sampleRate: fs, loudnessOnly: true } });
  assert.equal(posted.length, 1);
  assert.deepEqual(Object.keys(posted[0]), ['loudness']);
  assert.ok(Math.abs(posted[0].loudness.integrated + 23) < 0.1);
  listeners[0][1]({ data: { channels: ch, sampleRate: fs, bitDepth: 16 } });
  assert.equal(posted.length, 2);
  assert.equal(posted[1].channels.length, 2);
  delete globalThis.self;
});

test.after(() => {
  const f = (v) => (typeof v === 'number' ? v.toFixed(3) : String(v));
  console.log('# case, rate, I ours, I libebur128, I ffmpeg, LRA ours, LRA libebur128, LRA ffmpeg (TP rows: dBTP ours, libebur128, ffmpeg)');
  for (const row of table) console.log(`# ${row.map(f).join(' | ')}`);
});
