// The level analysis: what the audio worker measures in decoded samples (full scale at ±1.0).
// Plain functions over arrays, so that node tests run them directly on synthesised signals.
//
// Loudness follows ITU-R BS.1770-4 and EBU R128: K-weighting computed for any sample rate,
// energies of 100 ms segments, 400 ms (momentary) and 3 s (short-term) windows stepped by one
// segment, the absolute gate at −70 LUFS and the relative gates at −10 LU (integrated) and
// −20 LU (loudness range, EBU Tech 3342). The true peak is a 4× oversampled polyphase
// interpolation looked at only near large samples, since it is by far the slowest part.

/** Samples at or above this (a 16-bit full-scale sample is 32767/32768) count towards clipping. */
export const CLIP_LEVEL = 0.99996;
/** Runs of this many near-full-scale samples count as one clipped run. */
export const CLIP_RUN = 3;
/**
 * A frame is loud when one of its samples exceeds −60 dBFS. The samples are 32-bit floats, in
 * which 0.001 itself is a hair above 0.001: the limit is that float, so a sample of 0.001 is
 * silent as meant.
 */
export const SILENCE_LEVEL = Math.fround(0.001);
/** Loudness of an empty window: 10·log10 of the floor that stands in for zero energy. */
const ZERO_ENERGY = 1e-30;
/** Taps of each polyphase branch of the true-peak interpolator. */
const TP_TAPS = 12;

/** Whole number nearest to `v`, halves rounded up. */
const roundHalfUp = (v) => Math.floor(v + 0.5);

function section(q, k, top) {
  const a0 = 1 + k / q + k * k;
  return { a0, a1: (2 * (k * k - 1)) / a0, a2: (1 - k / q + k * k) / a0, ...top(a0) };
}

/** The two biquads of the K-weighting at `fs`: the high shelf, then the high-pass. */
export function kWeighting(fs) {
  const shelfF0 = 1681.974450955533;
  const shelfQ = 0.7071752369554196;
  const vh = 10 ** (3.999843853973347 / 20);
  const vb = vh ** 0.4996667741545416;
  const ks = Math.tan((Math.PI * shelfF0) / fs);
  const shelf = section(shelfQ, ks, (a0) => ({
    b0: (vh + (vb * ks) / shelfQ + ks * ks) / a0,
    b1: (2 * (ks * ks - vh)) / a0,
    b2: (vh - (vb * ks) / shelfQ + ks * ks) / a0,
  }));
  const hpF0 = 38.13547087602444;
  const hpQ = 0.5003270373238773;
  const kh = Math.tan((Math.PI * hpF0) / fs);
  const highPass = section(hpQ, kh, () => ({ b0: 1, b1: -2, b2: 1 }));
  const strip = ({ b0, b1, b2, a1, a2 }) => ({ b0, b1, b2, a1, a2 });
  return [strip(shelf), strip(highPass)];
}

/** Samples in one 100 ms segment at `fs`. */
export const segmentLength = (fs) => roundHalfUp(fs / 10);

/**
 * The K-weighted energy (sum of squared filter output) of each whole segment of `seg` samples
 * of one channel; a partial last segment is left out. The filters run on across segments.
 */
export function segmentEnergy(x, fs, seg) {
  const [s, h] = kWeighting(fs);
  const { b0, b1, b2, a1, a2 } = s;
  const { b0: c0, b1: c1, b2: c2, a1: d1, a2: d2 } = h;
  const count = Math.floor(x.length / seg);
  const out = new Float64Array(count);
  // Direct form I: x1, x2 the shelf's last inputs; y1, y2 its last outputs, which are also
  // the high-pass's last inputs; z1, z2 the high-pass's last outputs.
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  let i = 0;
  for (let k = 0; k < count; k++) {
    let sum = 0;
    for (const end = i + seg; i < end; i++) {
      const v = x[i];
      const y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      const z = c0 * y + c1 * y1 + c2 * y2 - d1 * z1 - d2 * z2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      z2 = z1;
      z1 = z;
      sum += z * z;
    }
    out[k] = sum;
  }
  return out;
}

/**
 * Loudness of every window of `len` segments, stepped one segment at a time: the weighted
 * mean square of the channels over the window, as −0.691 + 10·log10 (an empty window reads
 * −300.691). `energies` holds each channel's segment energies.
 */
export function windows(energies, weights, len, seg) {
  const segments = energies.length ? energies[0].length : 0;
  const count = Math.max(0, segments - len + 1);
  const out = new Float64Array(count);
  const scale = 1 / (len * seg);
  for (let k = 0; k < count; k++) {
    let z = 0;
    for (let c = 0; c < energies.length; c++) {
      const w = weights[c];
      if (w === 0) continue;
      const e = energies[c];
      let sum = 0;
      for (let j = k; j < k + len; j++) sum += e[j];
      z += w * sum * scale;
    }
    out[k] = -0.691 + 10 * Math.log10(z === 0 ? ZERO_ENERGY : z);
  }
  return out;
}

/** The weight of each channel in the loudness: surround channels count more, the LFE not at all. */
export function channelWeights(count) {
  const byPosition = [1, 1, 1, 0, 1.41, 1.41];
  return Array.from({ length: count }, (_, c) => (count <= 2 ? 1 : byPosition[c] ?? 1));
}

/** The loudness of the mean energy of a list of loudness values. */
function energyMean(values) {
  let sum = 0;
  for (const l of values) sum += 10 ** ((l + 0.691) / 10);
  return -0.691 + 10 * Math.log10(sum / values.length);
}

function largest(values) {
  let max = null;
  for (const v of values) if (max === null || v > max) max = v;
  return max;
}

/**
 * Integrated loudness, loudness range and the momentary and short-term maxima of the
 * channels; null for audio shorter than one 400 ms window.
 */
export function loudness(channels, fs) {
  const seg = segmentLength(fs);
  if (!channels.length || channels[0].length < 4 * seg) return null;
  const weights = channelWeights(channels.length);
  const energies = channels.map((x, c) => (weights[c] === 0 ? null : segmentEnergy(x, fs, seg)));
  const segments = Math.floor(channels[0].length / seg);
  const filled = energies.map((e) => e ?? new Float64Array(segments));
  const momentary = windows(filled, weights, 4, seg);
  const shortTerm = windows(filled, weights, 30, seg);

  let integrated = null;
  const blocks = momentary.filter((l) => l > -70);
  if (blocks.length) {
    const gate = energyMean(blocks) - 10;
    const kept = blocks.filter((l) => l > gate);
    if (kept.length) integrated = energyMean(kept);
  }

  let range = null;
  const loud = shortTerm.filter((l) => l > -70);
  if (loud.length) {
    const gate = energyMean(loud) - 20;
    const kept = loud.filter((l) => l > gate).sort();
    const m = kept.length;
    if (m) range = kept[roundHalfUp(0.95 * (m - 1))] - kept[roundHalfUp(0.1 * (m - 1))];
  }

  return { integrated, range, momentaryMax: largest(momentary), shortTermMax: largest(shortTerm) };
}

/** The interpolation filter of the three phases between samples (the fourth is the samples). */
function truePeakTaps() {
  const taps = [];
  for (let p = 1; p <= 3; p++) {
    const h = new Float64Array(TP_TAPS);
    for (let j = 0; j < TP_TAPS; j++) {
      const m = 4 * j + p - 24;
      const t = m / 4;
      const sinc = t === 0 ? 1 : Math.sin(Math.PI * t) / (Math.PI * t);
      h[j] = sinc * (0.5 + 0.5 * Math.cos((Math.PI * m) / 25));
    }
    taps.push(h);
  }
  return taps;
}

const TAPS = truePeakTaps();

/**
 * The true peak of one channel: the largest of its samples and of the values interpolated at
 * a quarter, a half and three quarters between them. Only stretches next to a sample of at
 * least half the sample peak are interpolated; lower ones cannot reach the peak.
 */
export function truePeak(x) {
  let peak = 0;
  for (let i = 0; i < x.length; i++) {
    const a = Math.abs(x[i]);
    if (a > peak) peak = a;
  }
  const floor = peak / 2;
  const [h1, h2, h3] = TAPS;
  const [p1_0, p1_1, p1_2, p1_3, p1_4, p1_5, p1_6, p1_7, p1_8, p1_9, p1_10, p1_11] = h1;
  const [p2_0, p2_1, p2_2, p2_3, p2_4, p2_5, p2_6, p2_7, p2_8, p2_9, p2_10, p2_11] = h2;
  const [p3_0, p3_1, p3_2, p3_3, p3_4, p3_5, p3_6, p3_7, p3_8, p3_9, p3_10, p3_11] = h3;
  let best = peak;
  // The last twelve samples, newest first, kept in locals: the filter is unrolled, since this
  // loop is where the analysis spends most of its time.
  let v0 = 0, v1 = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0, v6 = 0, v7 = 0, v8 = 0, v9 = 0, v10 = 0;
  for (let i = 0; i < x.length; i++) {
    const v11 = v10;
    v10 = v9; v9 = v8; v8 = v7; v7 = v6; v6 = v5; v5 = v4; v4 = v3; v3 = v2; v2 = v1; v1 = v0;
    v0 = x[i];
    if (i < TP_TAPS) continue;
    if (Math.abs(v6) < floor && Math.abs(v7) < floor) continue;
    const s1 = p1_0 * v0 + p1_1 * v1 + p1_2 * v2 + p1_3 * v3 + p1_4 * v4 + p1_5 * v5 + p1_6 * v6 + p1_7 * v7 + p1_8 * v8 + p1_9 * v9 + p1_10 * v10 + p1_11 * v11;
    const s2 = p2_0 * v0 + p2_1 * v1 + p2_2 * v2 + p2_3 * v3 + p2_4 * v4 + p2_5 * v5 + p2_6 * v6 + p2_7 * v7 + p2_8 * v8 + p2_9 * v9 + p2_10 * v10 + p2_11 * v11;
    const s3 = p3_0 * v0 + p3_1 * v1 + p3_2 * v2 + p3_3 * v3 + p3_4 * v4 + p3_5 * v5 + p3_6 * v6 + p3_7 * v7 + p3_8 * v8 + p3_9 * v9 + p3_10 * v10 + p3_11 * v11;
    const m = Math.max(Math.abs(s1), Math.abs(s2), Math.abs(s3));
    if (m > best) best = m;
  }
  return best;
}

/** Peak, RMS, DC offset, clipped runs and overs of one channel, in one pass. */
export function channelLevels(x) {
  let peak = 0, sum = 0, squares = 0, overs = 0, clips = 0, run = 0;
  for (let i = 0; i < x.length; i++) {
    const v = x[i];
    const a = Math.abs(v);
    if (a > peak) peak = a;
    sum += v;
    squares += v * v;
    if (a > 1) overs++;
    if (a >= CLIP_LEVEL) {
      if (++run === CLIP_RUN) clips++;
    } else {
      run = 0;
    }
  }
  const n = x.length;
  return { peak, rms: n ? Math.sqrt(squares / n) : 0, dc: n ? sum / n : 0, clips, overs };
}

/** Frames of silence at the start and at the end (the end never reaching into the start). */
export function silence(channels) {
  const n = channels.length ? channels[0].length : 0;
  const loud = (i) => channels.some((x) => Math.abs(x[i]) > SILENCE_LEVEL);
  let lead = 0;
  while (lead < n && !loud(lead)) lead++;
  let tail = 0;
  while (tail < n - lead && !loud(n - 1 - tail)) tail++;
  return { lead, tail };
}

/** Correlation and balance (dB, positive when the left is louder) of a stereo pair. */
export function stereo(left, right) {
  let lr = 0, ll = 0, rr = 0;
  let identical = true;
  for (let i = 0; i < left.length; i++) {
    const l = left[i];
    const r = right[i];
    lr += l * r;
    ll += l * l;
    rr += r * r;
    if (l !== r) identical = false;
  }
  const energy = ll !== 0 && rr !== 0;
  return {
    correlation: energy ? lr / Math.sqrt(ll * rr) : null,
    balance: energy ? 10 * Math.log10(ll / rr) : null,
    identical,
  };
}

/**
 * The coarsest grid of 8, 16, 20 or 24 bits below `bitDepth` on which every 7th sample of
 * every channel lies; null when none does, and for files of 16 bits or fewer.
 */
export function effectiveBits(channels, bitDepth) {
  if (!(bitDepth > 16)) return null;
  for (const b of [8, 16, 20, 24]) {
    if (b >= bitDepth) return null;
    const scale = 2 ** (b - 1);
    const fits = channels.every((x) => {
      for (let i = 0; i < x.length; i += 7) {
        const v = x[i] * scale;
        if (Math.abs(v - Math.round(v)) > 0.0001) return false;
      }
      return true;
    });
    if (fits) return b;
  }
  return null;
}

/** The answer to one request: {loudness} alone, or the whole level analysis. */
export function analyse({ channels, sampleRate, bitDepth = 0, loudnessOnly = false }) {
  if (loudnessOnly) return { loudness: loudness(channels, sampleRate) };
  const n = channels.length ? channels[0].length : 0;
  const { lead, tail } = silence(channels);
  let tp = 0;
  for (const x of channels) tp = Math.max(tp, truePeak(x));
  return {
    channels: channels.map(channelLevels),
    truePeak: tp,
    loudness: loudness(channels, sampleRate),
    lead: lead / sampleRate,
    tail: tail / sampleRate,
    silent: lead === n,
    stereo: channels.length === 2 ? stereo(channels[0], channels[1]) : null,
    effectiveBits: effectiveBits(channels, bitDepth),
  };
}
