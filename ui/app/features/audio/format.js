// The texts the audio player, its facts panel and the multi-file view write: times, levels,
// rates, channel counts, bit depths and the one-line summary of a file. Pure functions.
import { extOf, fmtSize } from '../../base/util.js';

/** Extensions that count as audio, the same ten the "audio" scheme serves. */
export const AUDIO_EXT = Object.freeze(['wav', 'mp3', 'flac', 'ogg', 'oga', 'opus', 'aif', 'aiff', 'm4a', 'aac']);

/** Whether an entry is an audio file: not a folder, with one of the audio extensions. */
export function isAudio(entry) {
  return !!entry && !entry.isDir && AUDIO_EXT.includes(extOf(entry).toLowerCase());
}

/** "m:ss.sss" of a time in seconds, rounded to whole milliseconds; minutes are not limited. */
export function fmtTime(t) {
  const ms = Math.round((Number(t) || 0) * 1000);
  const minutes = Math.floor(ms / 60000);
  const seconds = (ms - minutes * 60000) / 1000;
  return `${minutes}:${seconds.toFixed(3).padStart(6, '0')}`;
}

/** Decibels of a linear value; minus infinity for 0 and below. */
export function db(x) {
  return x > 0 ? 20 * Math.log10(x) : -Infinity;
}

/** "44.1 kHz", "48 kHz". */
export function fmtRate(hz) {
  return `${(hz / 1000).toLocaleString(undefined, { maximumFractionDigits: 3 })} kHz`;
}

/** "mono", "stereo", "{n} channels". */
export function fmtChannels(n) {
  return n === 1 ? 'mono' : n === 2 ? 'stereo' : `${n} channels`;
}

/** "24-bit", "32-bit float", or empty without a bit depth. */
export function fmtBits(meta) {
  if (!meta?.bitDepth) return '';
  return String(meta.codec ?? '').includes('float') ? `${meta.bitDepth}-bit float` : `${meta.bitDepth}-bit`;
}

/**
 * A level with one decimal and its unit: "+0.3 dBTP", "−14.3 LUFS" (a true minus sign), "0.0
 * dBFS" for a value that rounds to zero, "−∞ dBFS" for silence and "—" for no value.
 */
export function fmtDb(v, unit) {
  if (v === null || v === undefined || Number.isNaN(v)) return '—';
  if (v === -Infinity) return `−∞ ${unit}`;
  const tenths = Math.round(v * 10);
  const sign = tenths > 0 ? '+' : tenths < 0 ? '−' : '';
  return `${sign}${(Math.abs(tenths) / 10).toFixed(1)} ${unit}`;
}

/** Digits grouped the locale's way. */
export const grouped = (n) => Number(n).toLocaleString();

/** "{container} {codec}" when the codec says more than the container, else the container. */
export function formatName(meta, joiner = ' ') {
  const container = meta?.container ?? '';
  const codec = meta?.codec ?? '';
  return codec && container && codec !== container ? `${container}${joiner}${codec}` : container;
}

/** "WAV PCM · 48 kHz · 24-bit · stereo · 0:03.500 · 984 KB". */
export function audioSummary(meta, size) {
  const parts = [
    formatName(meta),
    meta.sampleRate ? fmtRate(meta.sampleRate) : '',
    fmtBits(meta),
    !meta.bitDepth && meta.bitrate ? `${meta.bitrate} kbps` : '',
    meta.channels ? fmtChannels(meta.channels) : '',
    fmtTime((meta.durationMs ?? 0) / 1000),
    fmtSize(size),
  ];
  return parts.filter(Boolean).join(' · ');
}

/** The URL through which the page fetches a file's bytes from the back end. */
export function audioUrl(path) {
  return `audio://localhost/${encodeURIComponent(path)}`;
}

/** The value of the facts' row (section, label), or ''. */
export function infoRow(meta, section, label) {
  const row = meta?.rows?.find((r) => r[0] === section && r[1] === label);
  return row ? row[2] : '';
}
