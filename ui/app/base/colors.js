// File colours as data: the named palette (each theme defines its shades), the presets, what
// counts as a colour, and the rules compiled into matchers. The colour editor and Preferences'
// summary both read these; the panels ask the compiled rules through panels/events.js.
import { colorMaskRegex } from './mask.js';

/** The named colours, in the order menus and new rules use them. */
export const FILE_PALETTE = Object.freeze([
  { name: 'red', label: 'Red' },
  { name: 'orange', label: 'Orange' },
  { name: 'green', label: 'Green' },
  { name: 'cyan', label: 'Cyan' },
  { name: 'blue', label: 'Blue' },
  { name: 'purple', label: 'Purple' },
  { name: 'pink', label: 'Pink' },
]);

const PALETTE_NAMES = new Set(FILE_PALETTE.map((c) => c.name));
const HEX = /^#[0-9a-f]{6}$/i;

const IMAGES = '*.iso;*.img;*.dmg;*.vdi;*.vmdk;*.qcow2';
const ARCHIVES = '*.zip;*.tar;*.gz;*.tgz;*.xz;*.bz2;*.zst;*.7z;*.rar';

/** Ready-made rule lists. */
export const COLOR_PRESETS = Object.freeze([
  {
    title: 'Common file types',
    rules: [
      { mask: IMAGES, color: 'orange' },
      { mask: ARCHIVES, color: 'purple' },
      { mask: '*.deb;*.rpm;*.AppImage;*.flatpak;*.snap;*.exe;*.msi;*.sh', color: 'red' },
      { mask: '*.jpg;*.jpeg;*.png;*.gif;*.webp;*.svg;*.heic;*.tif;*.tiff;*.bmp', color: 'cyan' },
      { mask: '*.mp3;*.flac;*.wav;*.ogg;*.opus;*.m4a;*.mp4;*.mkv;*.webm;*.mov;*.avi', color: 'pink' },
      { mask: '*.pdf;*.odt;*.ods;*.odp;*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.txt;*.md', color: 'blue' },
      { mask: '*.rs;*.py;*.js;*.ts;*.c;*.h;*.cpp;*.go;*.java;*.html;*.css;*.json;*.toml;*.yaml;*.yml', color: 'green' },
    ],
  },
  {
    title: 'Downloads: disk images, installers, archives',
    rules: [
      { mask: IMAGES, color: 'orange' },
      { mask: '*.deb;*.rpm;*.AppImage;*.flatpak;*.snap;*.exe;*.msi', color: 'red' },
      { mask: ARCHIVES, color: 'purple' },
    ],
  },
  {
    title: 'Media: pictures, music, video',
    rules: [
      { mask: '*.jpg;*.jpeg;*.png;*.gif;*.webp;*.svg;*.heic;*.tif;*.tiff;*.bmp;*.raw;*.cr2;*.nef', color: 'cyan' },
      { mask: '*.mp3;*.flac;*.wav;*.ogg;*.opus;*.m4a;*.aac;*.aiff', color: 'pink' },
      { mask: '*.mp4;*.mkv;*.webm;*.mov;*.avi;*.m4v', color: 'purple' },
    ],
  },
]);

/** A palette name, "#" and six hexadecimal digits, or "none". */
export function isFileColor(c) {
  return typeof c === 'string' && (c === 'none' || PALETTE_NAMES.has(c) || HEX.test(c));
}

/** The CSS colour of a valid colour other than "none": a palette name reads its theme variable. */
export function colorCss(c) {
  return PALETTE_NAMES.has(c) ? `var(--fc-${c})` : c;
}

/** What a colour is called: "No colour", a palette label, or "Custom #rrggbb". */
export function colorName(c) {
  if (c === 'none') return 'No colour';
  return FILE_PALETTE.find((p) => p.name === c)?.label ?? `Custom ${c}`;
}

/** The rules that can colour: a non-empty mask and a valid colour, in list order. */
export function compileRules(list) {
  const rules = [];
  for (const r of Array.isArray(list) ? list : []) {
    if (!r || typeof r.mask !== 'string' || r.mask.trim() === '' || !isFileColor(r.color)) continue;
    rules.push({ re: colorMaskRegex(r.mask), color: r.color });
  }
  return rules;
}

/** The CSS colour of an entry under compiled `rules`, or null: folders never, "none" stops. */
export function colorFor(rules, entry) {
  if (!entry || entry.isDir) return null;
  const rule = rules.find((r) => r.re.test(entry.name));
  if (!rule || rule.color === 'none') return null;
  return colorCss(rule.color);
}
