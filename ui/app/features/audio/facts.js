// The facts panel under the player's waveform: the file's format and every extra fact the back
// end found (stream details, ACID, sampler, Broadcast WAV, markers, tags), then the measured
// levels with the values that deserve attention marked "warn" (orange) or "bad" (red).
// `factGroups` is pure; `factsHtml` writes it as markup, every text escaped.
import { esc, fmtSize } from '../../base/util.js';
import { db, fmtBits, fmtChannels, fmtDb, fmtRate, fmtTime, formatName, grouped } from './format.js';

// Levels computed in floating point land a hair off the thresholds they are compared with
// (a peak of exactly −0.1 dBFS reads −0.0999999…), so a threshold counts as crossed only
// beyond this margin.
const MARGIN = 1e-9;
const above = (v, limit) => v > limit + MARGIN;

/** "250 ms" below a second, else "1.50 s". */
export function fmtSilence(t) {
  return t < 1 ? `${Math.round(t * 1000)} ms` : `${t.toFixed(2)} s`;
}

/** "correlation +0.98, left 3.0 dB louder" or "L and R identical (mono content)". */
function stereoText(s) {
  if (s.identical) return 'L and R identical (mono content)';
  const c = s.correlation ?? 0;
  let text = `correlation ${c >= 0 ? '+' : '−'}${Math.abs(c).toFixed(2)}`;
  const b = s.balance ?? 0;
  if (Math.abs(b) >= 0.1) text += `, ${b > 0 ? 'left' : 'right'} ${Math.abs(b).toFixed(1)} dB louder`;
  return text;
}

/** A per-channel value: "L {l} · R {r}" for two channels, else the largest value alone. */
function perChannel(values, show) {
  if (values.length === 2) return `L ${show(values[0])} · R ${show(values[1])}`;
  return show(Math.max(...values));
}

/**
 * The panel's groups in order: [{name, rows: [{label, value, mark}]}]. `meta` is the file's
 * AudioInfo or null, `analysis` the LevelAnalysis or null, `decoded` whether decoded audio
 * exists, `size` the file's bytes, `failure` the reason the analysis will not come (or null).
 */
export function factGroups({ meta, analysis, decoded, size, failure = null }) {
  const groups = [];
  const add = (group, label, value, mark = '') => {
    if (value === undefined || value === null || value === '' || value === false || value === 0) return;
    let g = groups.find((x) => x.name === group);
    if (!g) groups.push((g = { name: group, rows: [] }));
    g.rows.push({ label, value: String(value), mark });
  };

  const bits = analysis?.effectiveBits;
  if (meta) {
    add('Format', 'Format', formatName(meta, ' · '));
    add('Format', 'Sample rate', meta.sampleRate ? fmtRate(meta.sampleRate) : '');
    const depth = fmtBits(meta);
    add('Format', 'Bit depth', depth && bits ? `${depth} (only ${bits}-bit content)` : depth, bits ? 'warn' : '');
    if (meta.channels) {
      const ch = fmtChannels(meta.channels);
      add('Format', 'Channels', ch[0].toUpperCase() + ch.slice(1));
    }
    if (meta.durationMs !== undefined && meta.durationMs !== null) {
      const frames = meta.frames ? ` · ${grouped(meta.frames)} samples` : '';
      add('Format', 'Length', `${fmtTime(meta.durationMs / 1000)}${frames}`);
    }
    if (meta.bitrate) add('Format', 'Bitrate', `${grouped(meta.bitrate)} kbps${meta.lossless ? ' · lossless' : ''}`);
  }
  add('Format', 'Size', `${fmtSize(size)} (${grouped(size)} bytes)`);
  for (const [section, label, value] of meta?.rows ?? []) add(section, label, value);

  if (analysis) addLevels(add, analysis);
  else if (failure) add('Levels', 'Analysis', `analysis failed: ${failure}`, 'bad');
  else if (decoded) add('Levels', 'Analysis', 'measuring…');
  return groups;
}



function addLevels(add, a) {
  const L = 'Levels';
  const peaks = a.channels.map((c) => c.peak);
  const rmss = a.channels.map((c) => c.rms);
  const peak = Math.max(...peaks);
  const rms = Math.max(...rmss);
  add(L, 'Sample peak', perChannel(peaks, (v) => fmtDb(db(v), 'dBFS')), above(db(peak), -0.1) ? 'warn' : '');
  const tp = db(a.truePeak);
  add(L, 'True peak', fmtDb(tp, 'dBTP'), above(tp, 0) ? 'bad' : above(tp, -1) ? 'warn' : '');
  add(L, 'RMS', perChannel(rmss, (v) => fmtDb(db(v), 'dBFS')));
  const lu = a.loudness;
  if (lu) {
    add(L, 'Loudness', lu.integrated === null ? 'below −70 LUFS' : `${fmtDb(lu.integrated, 'LUFS')} integrated`);
    const lufs = (v) => (v < -70 ? 'below −70 LUFS' : fmtDb(v, 'LUFS'));
    if (lu.shortTermMax !== null) add(L, 'Short-term max', lufs(lu.shortTermMax));
    if (lu.momentaryMax !== null) add(L, 'Momentary max', lufs(lu.momentaryMax));
    if (lu.range !== null) add(L, 'Loudness range', `${lu.range.toFixed(1)} LU`);
  } else {
    add(L, 'Loudness', 'too short to measure (under 0.4 s)');
  }
  if (rms > 0) add(L, 'Crest factor', `${(db(peak) - db(rms)).toFixed(1)} dB`);
  const dcs = a.channels.map((c) => c.dc);
  const dcMax = Math.max(...dcs.map(Math.abs));
  const pct = (v) => `${(v * 100).toFixed(2)} %`;
  const dcText = dcMax < 0.001 ? 'none' : dcs.length === 2 ? `L ${pct(dcs[0])} · R ${pct(dcs[1])}` : pct(dcs[0]);
  add(L, 'DC offset', dcText, dcMax >= 0.01 ? 'warn' : '');
  const clips = a.channels.reduce((n, c) => n + c.clips, 0);
  add(L, 'Clipping', clips ? `${grouped(clips)} clipped ${clips === 1 ? 'run' : 'runs'} (3+ samples at full scale)` : 'none',
    clips ? 'bad' : '');
  const overs = a.channels.reduce((n, c) => n + c.overs, 0);
  if (overs) add(L, 'Over 0 dBFS', `${grouped(overs)} samples (float; clips when converted to fixed point)`, 'bad');
  if (a.stereo) {
    add(L, 'Stereo', stereoText(a.stereo), a.stereo.identical || (a.stereo.correlation ?? 0) < 0 ? 'warn' : '');
  }
  if (a.silent) {
    add(L, 'Silence', 'the whole file is below −60 dBFS', 'warn');
  } else {
    const parts = [];
    if (a.lead >= 0.001) parts.push(`${fmtSilence(a.lead)} at the start`);
    if (a.tail >= 0.001) parts.push(`${fmtSilence(a.tail)} at the end`);
    add(L, 'Silence', parts.join(', '));
  }
}

/** The groups as markup: a section per group with its heading and a list of label and value. */
export function factsHtml(groups) {
  return groups
    .map((g) => {
      const rows = g.rows
        .map((r) => `<dt>${esc(r.label)}</dt><dd${r.mark ? ` class="${esc(r.mark)}"` : ''}>${esc(r.value)}</dd>`)
        .join('');
      return `<section><h4>${esc(g.name)}</h4><dl>${rows}</dl></section>`;
    })
    .join('');
}
