// Peaks of decoded audio for drawing: per canvas column the lowest and highest sample and the
// root mean square, for at most two channels. Pure functions over arrays.

/**
 * Lanes of `width` columns over the samples s0 to s1 of `buffer` (anything with
 * numberOfChannels, length and getChannelData). Column x covers the samples from
 * floor(s0 + x·step) to the larger of that + 1 and floor(s0 + (x + 1)·step), cut at the end.
 */
export function wavePeaks(buffer, width, s0, s1) {
  const lanes = [];
  const step = (s1 - s0) / width;
  const count = Math.min(buffer.numberOfChannels, 2);
  for (let c = 0; c < count; c++) {
    const data = buffer.getChannelData(c);
    const min = new Float32Array(width);
    const max = new Float32Array(width);
    const rms = new Float32Array(width);
    for (let x = 0; x < width; x++) {
      const from = Math.floor(s0 + x * step);
      const to = Math.min(Math.max(from + 1, Math.floor(s0 + (x + 1) * step)), data.length);
      let lo = 1, hi = -1, squares = 0;
      for (let i = Math.max(0, from); i < to; i++) {
        const v = data[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        squares += v * v;
      }
      const n = to - Math.max(0, from);
      if (lo > hi) lo = hi = 0;
      min[x] = lo;
      max[x] = hi;
      rms[x] = n > 0 ? Math.sqrt(squares / n) : 0;
    }
    lanes.push({ min, max, rms });
  }
  return lanes;
}

/** What the cached peaks of a view were made for: the canvas width and the sample range. */
export function peaksKey(width, s0, s1) {
  return `${width}:${s0}:${s1}`;
}

/**
 * An overview of `cols` columns squeezed or stretched to `width`: column x combines the
 * overview's columns from floor(x·cols/width) to the larger of that + 1 and
 * floor((x + 1)·cols/width), with the lowest min, the highest max and the highest rms, each
 * starting from 0.
 */
export function squeezeLanes(lanes, width, cols) {
  return lanes.map((lane) => {
    const min = new Float32Array(width);
    const max = new Float32Array(width);
    const rms = new Float32Array(width);
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x * cols) / width);
      const to = Math.min(Math.max(from + 1, Math.floor(((x + 1) * cols) / width)), cols);
      let lo = 0, hi = 0, r = 0;
      for (let i = from; i < to; i++) {
        if (lane.min[i] < lo) lo = lane.min[i];
        if (lane.max[i] > hi) hi = lane.max[i];
        if (lane.rms[i] > r) r = lane.rms[i];
      }
      min[x] = lo;
      max[x] = hi;
      rms[x] = r;
    }
    return { min, max, rms };
  });
}

/** The largest absolute value an overview holds. */
export function lanesPeak(lanes) {
  let peak = 0;
  for (const lane of lanes) {
    for (let i = 0; i < lane.max.length; i++) {
      if (lane.max[i] > peak) peak = lane.max[i];
      if (-lane.min[i] > peak) peak = -lane.min[i];
    }
  }
  return peak;
}

/**
 * A new wheel view: pan (Shift, or a sideways turn larger than the vertical one) moves the
 * start by the turn's share of the canvas width; otherwise zoom by e^(turn·0.0022) about the
 * point under the pointer (f, 0..1), the span kept between 32 samples and the whole file.
 * Answers {start, span}; a span of the whole file means no zoom.
 */
export function wheelView({ start, span, duration, rate, f, dx, dy, mode, shift, width }) {
  const unit = mode === 1 ? 40 : mode === 2 ? 800 : 1;
  let newStart;
  let newSpan = span;
  if (shift || Math.abs(dx) > Math.abs(dy)) {
    newStart = start + (((dx || dy) * unit) / width) * span;
  } else {
    newSpan = span * Math.exp(dy * unit * 0.0022);
    newSpan = Math.min(duration, Math.max(Math.min(duration, 32 / rate), newSpan));
    newStart = start + f * span - f * newSpan;
  }
  newStart = Math.max(0, Math.min(newStart, duration - newSpan));
  return { start: newStart, span: newSpan };
}
