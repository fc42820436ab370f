// The Preferences dialog: the settings without keys of their own, each applied and stored the
// moment it changes; Cancel puts back what the dialog found when it opened.
import { invoke } from '../../base/bridge.js';
import { colorCss, isFileColor } from '../../base/colors.js';
import { settings } from '../../base/settings.js';
import { THEMES, applyTheme } from '../../base/themes.js';
import { CONFLICTS, VERIFY } from '../../base/transfer.js';
import { esc } from '../../base/util.js';
import { run } from '../../commands/registry.js';
import { modal } from '../../kit/dialog.js';
import { setShowHidden } from '../../panels/commands.js';
import {
  CURSOR_WIDTHS, applyCursorPhase, applyExtInName, applyZoom, stepZoom, zoomPercent,
} from '../../panels/display.js';
import { saveState } from '../../panels/store.js';

export const PREF_SECTIONS = Object.freeze([
  { id: 'appearance', label: 'Appearance' },
  { id: 'files', label: 'File list' },
  { id: 'colors', label: 'File colours' },
  { id: 'transfer', label: 'Copy & move' },
  { id: 'programs', label: 'Programs' },
]);

/** The section shown last; kept while the page lives. */
let prefSection = 'appearance';

const SNAPSHOT_KEYS = Object.freeze([
  'theme', 'zoom', 'extInName', 'cursorPhase', 'phaseSpeed', 'cursorWidth', 'showHidden', 'conflict', 'verify',
  'terminal',
]);

/** The settings Cancel puts back. */
export function takeSnapshot(s = settings) {
  return Object.fromEntries(SNAPSHOT_KEYS.map((k) => [k, s[k]]));
}

/**
 * Puts the snapshot back through the appliers (`apply`, the page's by default) and stores
 * the state; hidden files are listed again only when that setting changed.
 */
export function restoreSnapshot(snap, s = settings, apply = APPLIERS) {
  apply.theme(snap.theme);
  apply.zoom(snap.zoom);
  apply.extInName(snap.extInName);
  apply.cursor(snap.cursorPhase, snap.phaseSpeed, snap.cursorWidth);
  if (s.showHidden !== snap.showHidden) apply.showHidden(snap.showHidden);
  s.conflict = snap.conflict;
  s.verify = snap.verify;
  s.terminal = snap.terminal;
  apply.save();
}

const APPLIERS = {
  theme: (id) => applyTheme(id),
  zoom: (z) => applyZoom(z, true),
  extInName: (on) => applyExtInName(on),
  cursor: (on, speed, width) => applyCursorPhase(on, speed, width),
  showHidden: (on) => setShowHidden(on),
  save: () => saveState(),
};

/** "1.8 s / pulse": a pulse is two half fades. */
export function speedLabel(speed) {
  return `${(Number(speed) * 2).toFixed(1)} s / pulse`;
}

/** The section to open: `id` when it names one, else Appearance. */
export function sectionId(id) {
  return PREF_SECTIONS.some((s) => s.id === id) ? id : 'appearance';
}

const options = (list, chosen) =>
  list.map((o) => `<option value="${esc(o.value)}"${o.value === chosen ? ' selected' : ''}>${esc(o.label)}</option>`).join('');

const check = (name, label, on) =>
  `<label class="check"><input type="checkbox" name="${name}"${on ? ' checked' : ''}><span>${esc(label)}</span></label>`;

function themeCard(t, current) {
  return `<button type="button" class="theme-card${t.id === current ? ' current' : ''}" data-theme="${esc(t.id)}">` +
    '<div class="mock"><div class="hd">Name</div>' +
    '<div class="r"><span class="d">▸ projects</span><span class="m">&lt;DIR&gt;</span></div>' +
    '<div class="r cur"><span class="d">▸ Downloads</span><span class="m">&lt;DIR&gt;</span></div>' +
    '<div class="r"><span class="s">holiday_001.jpg</span><span class="s">2.4 MB</span></div>' +
    '<div class="r"><span class="l">latest → v0.1.0</span><span class="m">link</span></div>' +
    '<div class="r"><span>notes.md</span><span class="m">6 KB</span></div>' +
    '<div class="bar"></div></div>' +
    `<div class="name"><span>${esc(t.label)}</span><span class="chip">Copy</span></div></button>`;
}

/** The colour summary's markup: one line per rule, or "No rules yet.". */
export function colorSummary(rules) {
  const list = Array.isArray(rules) ? rules.filter((r) => r && typeof r === 'object') : [];
  if (list.length === 0) return '<div class="hint">No rules yet.</div>';
  return list.map((r) => {
    const c = isFileColor(r.color) && r.color !== 'none' ? colorCss(r.color) : 'transparent';
    return `<div><span class="swatch-dot" style="background: ${esc(c)}"></span>${esc(r.mask ?? '')}</div>`;
  }).join('');
}

function body(s) {
  const nav = PREF_SECTIONS.map((sec) => `<button type="button" data-sec="${sec.id}">${esc(sec.label)}</button>`).join('');
  const appearance =
    '<div class="zoom-row"><span class="caption">Zoom</span>' +
    '<button type="button" data-p="zoom-out" title="Zoom out (Ctrl+−)">−</button>' +
    `<span class="zoom-level">${esc(zoomPercent(s.zoom))}</span>` +
    '<button type="button" data-p="zoom-in" title="Zoom in (Ctrl++)">+</button>' +
    '<button type="button" data-p="zoom-reset" title="Actual size (Ctrl+0)">Reset</button></div>' +
    `<div class="themes">${THEMES.map((t) => themeCard(t, s.theme)).join('')}</div>` +
    '<p class="hint">Click a theme to apply it. Amber marks selected files, the cyan italic name is a symlink.</p>' +
    '<p class="hint">The themes’ palettes are those their authors publish; the credits are in the ' +
    'third-party licences (About Dorvane → Third-party licences).</p>';
  const files =
    check('extInName', 'Show extensions in file names (image.iso) instead of an Ext column', s.extInName) +
    check('showHidden', 'Show hidden files (Ctrl+H)', s.showHidden) +
    check('cursorPhase', 'Phasing cursor: the outline fades in and out', s.cursorPhase) +
    `<div class="cursor-opts${s.cursorPhase ? '' : ' off'}">` +
    '<span class="speed">Speed</span><span class="speed">fast</span>' +
    `<input type="range" name="phaseSpeed" min="0.4" max="3" step="0.1" value="${esc(s.phaseSpeed)}"${s.cursorPhase ? '' : ' disabled'}>` +
    '<span class="speed">slow</span>' +
    `<span class="phase-val speed">${esc(speedLabel(s.phaseSpeed))}</span>` +
    `<label>Outline<select name="cursorWidth">${options(CURSOR_WIDTHS.map((w) => ({ value: String(w), label: `${w} px` })), String(s.cursorWidth))}</select></label>` +
    '</div>';
  const colors =
    '<p class="hint">Colour files by name, such as disk images in orange. Rules use your theme\'s colours, so they stay readable when you change theme.</p>' +
    `<div class="color-summary">${colorSummary(s.fileColors)}</div>` +
    '<div><button type="button" data-p="edit-colors">Edit file colours…</button></div>';
  const transfer =
    `<label>When a file already exists:<select name="conflict">${options(CONFLICTS, s.conflict)}</select></label>` +
    `<label>Verify after copying:<select name="verify">${options(VERIFY, s.verify)}</select></label>` +
    '<p class="hint">Defaults for the copy and move dialog (F5 / F6). The dialog also remembers what you chose last.</p>';
  const programs =
    `<label>Terminal (F9)<input type="text" name="terminal" spellcheck="false" autocomplete="off" placeholder="System default" value="${esc(s.terminal)}"></label>` +
    '<p class="hint">Leave empty to use the terminal chosen in System Settings → Preferred Applications. ' +
    'A command is run through sh in the panel\'s folder, so it may have options, e.g. <code>kitty --single-instance</code></p>';
  const sec = (id, html) => `<section class="pref-sec" data-sec="${id}" hidden>${html}</section>`;
  return `<nav class="pref-nav">${nav}</nav>` + sec('appearance', appearance) + sec('files', files) +
    sec('colors', colors) + sec('transfer', transfer) + sec('programs', programs);
}

/** Frames to wait for the web view to take a new zoom before giving up. */
const ZOOM_FRAMES = 60;

/**
 * The shift that brings a button from `now` back to where it was on the screen, `before`
 * measured at the old zoom, `scale` the old zoom over the new one. The whole page zooms
 * from the window's top-left corner, so a point that stays on the screen has its page
 * coordinates multiplied by `scale`. The shift is held back where it would push `box` (the
 * dialog, at `now`) out of a viewport of `width` × `height`.
 */
export function anchorShift(before, now, scale, box, width, height) {
  const fit = (want, lo, hi) => (lo > hi ? 0 : Math.min(hi, Math.max(lo, want)));
  return {
    x: fit(before.left * scale - now.left, -box.left, width - box.right),
    y: fit(before.top * scale - now.top, -box.top, height - box.bottom),
  };
}

/**
 * Runs `change` (a zoom step) and keeps `button` where the pointer clicked it: the dialog is
 * centred, and zooming the page grows it around its middle, which moves every button in its
 * corner by a button's width or more, so the next click would land on a neighbour. Once the
 * web view has taken the new zoom (the viewport's width in page pixels changes), the dialog
 * is shifted so that the button is back under the pointer.
 */
function keepUnderPointer(dialog, button, change) {
  const before = button.getBoundingClientRect();
  const width = window.innerWidth;
  change();
  let frames = 0;
  const follow = () => {
    if (!dialog.isConnected) return;
    if (window.innerWidth === width) {
      if (++frames < ZOOM_FRAMES) requestAnimationFrame(follow);
      return;
    }
    const shifted = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(dialog.style.transform);
    const [x0, y0] = shifted ? [Number(shifted[1]), Number(shifted[2])] : [0, 0];
    const d = anchorShift(before, button.getBoundingClientRect(), window.innerWidth / width,
      dialog.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    dialog.style.transform = `translate(${x0 + d.x}px, ${y0 + d.y}px)`;
  };
  requestAnimationFrame(follow);
}

/** Opens Preferences on `section` (the one shown last by default). */
export function showPreferences(section = prefSection) {
  const snap = takeSnapshot();
  return modal({
    title: 'Preferences',
    wide: true,
    body: body(settings),
    buttons: [
      { label: 'Cancel', action: (ctx) => { restoreSnapshot(snap); ctx.close(null); } },
      { label: 'Close', value: 'ok', cls: 'primary' },
    ],
    onOpen(el) {
      const show = (id) => {
        prefSection = id;
        for (const s of el.querySelectorAll('.pref-sec')) s.hidden = s.dataset.sec !== id;
        for (const b of el.querySelectorAll('.pref-nav button')) b.classList.toggle('current', b.dataset.sec === id);
      };
      const first = sectionId(section);
      show(first);
      el.querySelector('.pref-nav').addEventListener('click', (e) => {
        const b = e.target.closest?.('button[data-sec]');
        if (b) show(b.dataset.sec);
      });
      const field = (name) => el.querySelector(`[name="${name}"]`);
      const summary = el.querySelector('.color-summary');
      const opts = el.querySelector('.cursor-opts');
      const cursor = () => applyCursorPhase(field('cursorPhase').checked, Number(field('phaseSpeed').value),
        Number(field('cursorWidth').value));

      el.addEventListener('click', async (e) => {
        const card = e.target.closest?.('.theme-card');
        if (card) {
          applyTheme(card.dataset.theme);
          saveState();
          for (const c of el.querySelectorAll('.theme-card')) c.classList.toggle('current', c === card);
          summary.innerHTML = colorSummary(settings.fileColors);
          return;
        }
        const button = e.target.closest?.('[data-p]');
        const act = button?.dataset.p;
        if (act === 'zoom-out') keepUnderPointer(el, button, () => stepZoom(-1));
        else if (act === 'zoom-in') keepUnderPointer(el, button, () => stepZoom(1));
        else if (act === 'zoom-reset') keepUnderPointer(el, button, () => applyZoom(1));
        else if (act === 'edit-colors') {
          await run('fileColors');
          summary.innerHTML = colorSummary(settings.fileColors);
        }
      });
      el.addEventListener('change', (e) => {
        const name = e.target.name;
        if (name === 'extInName') applyExtInName(e.target.checked);
        else if (name === 'showHidden') setShowHidden(e.target.checked);
        else if (name === 'cursorPhase' || name === 'cursorWidth') {
          cursor();
          opts.classList.toggle('off', !settings.cursorPhase);
          field('phaseSpeed').disabled = !settings.cursorPhase;
        } else if (name === 'conflict' || name === 'verify') settings[name] = e.target.value;
        else return;
        saveState();
      });
      el.addEventListener('input', (e) => {
        const name = e.target.name;
        if (name === 'phaseSpeed') {
          cursor();
          el.querySelector('.phase-val').textContent = speedLabel(settings.phaseSpeed);
        } else if (name === 'terminal') settings.terminal = e.target.value.trim();
        else return;
        saveState();
      });
      invoke('default_terminal').then((t) => {
        if (typeof t === 'string' && t !== '') field('terminal').placeholder = `System default: ${t}`;
      }, () => {});
      el.querySelector(`.pref-nav button[data-sec="${first}"]`).focus();
    },
  });
}
