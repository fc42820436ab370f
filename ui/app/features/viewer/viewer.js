// The viewer (F3): a wide dialog showing a file as text, as a hexadecimal dump or as an image,
// stepping through the files around it with N and P. For the panel cursor's file those are the
// folder's files, and the panel's cursor follows; another feature hands in a file of its own
// with its own steps (find: the hits). F3 on a folder counts it instead and says its size in
// a toast. Every load asks the back end anew; only the newest load may fill the dialog, so
// answers that arrive out of order never show a file the viewer has already left.
import { invoke } from '../../base/bridge.js';
import { esc, join, stamp } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { P, T, UP_ENTRY, cursorEntry } from '../../panels/model.js';
import { setCursor } from '../../panels/rows.js';
import { countFolder } from '../../panels/sizes.js';
import { errorHtml, previewHtml } from '../../kit/preview.js';
import { VIEWER_HINT, sizeToastText, stepTarget, viewerKeyAction } from './preview.js';

const CLOSE_BUTTON = 3;

/**
 * The command `view`: the viewer on a file another feature hands in ({title, path, step}, see
 * viewFile), else on the panel cursor's entry.
 */
export async function view(file) {
  if (file) {
    viewFile(file);
    return;
  }
  await viewCursor();
}

/** The viewer for the cursor's file, the size of a folder, nothing for ".." or none. */
export async function viewCursor() {
  const pane = P();
  const entry = cursorEntry(pane);
  if (!entry || entry === UP_ENTRY) return;
  if (entry.isDir) {
    await folderSize(pane, entry);
    return;
  }
  viewFile(panelFile(pane, entry));
}

/** A file of a panel to view: its name as the title; N and P step the panel's cursor. */
function panelFile(pane, entry) {
  return {
    title: entry.name,
    get path() {
      return join(T(pane).path, entry.name);
    },
    step: (d) => panelStep(pane, d),
  };
}

/** Moves the panel's cursor to the next (1) or previous (-1) file: that file, or null for none. */
function panelStep(pane, d) {
  const tab = T(pane);
  const i = stepTarget(tab.entries, tab.cursor, d);
  if (i < 0) return null;
  setCursor(pane, i);
  return panelFile(pane, tab.entries[i]);
}

/** Counts a folder (its row shows the size) and says its size. */
async function folderSize(pane, entry) {
  toast(sizeToastText(entry.name, await countFolder(pane, entry)));
}

/**
 * Opens the viewer on `file`: {title, path, step(d)}, where step moves to the next (1) or
 * previous (-1) file and answers it, or null when there is none.
 */
function viewFile(file) {
  const v = { file, hex: false, wrap: false, seq: 0, el: null, body: null };
  return modal({
    title: file.title,
    wide: true,
    body: `<div class="viewer-body"></div><div class="viewer-hint">${esc(VIEWER_HINT)}</div>`,
    buttons: [
      { label: 'Text / Hex', action: () => { v.hex = !v.hex; load(v); } },
      { label: 'Wrap', action: () => { v.wrap = !v.wrap; load(v); } },
      { label: 'Open externally', action: () => openExternally(v) },
      { label: 'Close', value: 'close', cls: 'primary' },
    ],
    onKey: (e, ctx) => viewerKey(v, e, ctx),
    onOpen(el) {
      v.el = el;
      v.body = el.querySelector('.viewer-body');
      el.classList.add('viewer');
      el.querySelector(`.buttons button[data-b="${CLOSE_BUTTON}"]`)?.focus();
      load(v);
    },
  });
}

/** Asks for the current file's preview; an answer that a later load overtook is dropped. */
async function load(v) {
  const seq = ++v.seq;
  v.el.querySelector('h2').textContent = v.file.title;
  const path = v.file.path;
  let html;
  let image = false;
  try {
    const p = await invoke('read_preview', { path, hex: v.hex });
    if (seq !== v.seq) return;
    stamp('viewer-answer');
    html = previewHtml(p);
    image = p.kind === 'image';
  } catch (e) {
    if (seq !== v.seq) return;
    html = errorHtml(e);
  }
  v.body.className = ['viewer-body', image ? 'image' : '', v.wrap ? 'wrap' : ''].filter(Boolean).join(' ');
  v.body.innerHTML = html;
  v.body.scrollTop = 0;
  v.body.dataset.shown = path;
  stamp('viewer-filled');
}

async function openExternally(v) {
  try {
    await invoke('open_path', { path: v.file.path });
  } catch (e) {
    toast(e, true);
  }
}

/** Shows the next (1) or previous (-1) file, if there is one. */
function step(v, d) {
  const next = v.file.step(d);
  if (!next) return;
  v.file = next;
  load(v);
}

/** The viewer's own keys; every other key goes on to the dialog kit (scrolling, Escape). */
function viewerKey(v, e, ctx) {
  switch (viewerKeyAction(e.key)) {
    case 'close': ctx.close('close'); return true;
    case 'hex': v.hex = true; load(v); return true;
    case 'text': v.hex = false; load(v); return true;
    case 'wrap': v.wrap = !v.wrap; load(v); return true;
    case 'next': step(v, 1); return true;
    case 'previous': step(v, -1); return true;
    default: return false;
  }
}
