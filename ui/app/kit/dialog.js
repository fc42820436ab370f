// Modal dialogs: they stack, each settles one promise with the button that closed it and the
// values of its named fields, and the top one receives the keys. Every plain text handed to the
// kit (titles, labels, values, messages, error texts) is escaped here, so callers pass names
// and paths as they are; only a dialog's `body` is markup, built by its caller with esc().
import { esc } from '../base/util.js';
import { focusPanels } from './focus.js';

/** The open dialogs' contexts, oldest first; the last one is the top dialog. */
export const modalStack = [];

const SCROLLERS = '.viewer-body, .disclaimer-text, .results';
const LINE_STEP = 40;
const PAGE_FRACTION = 0.9;

/** True for an element that takes typed text or arrow keys itself. */
export function isTextField(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input') return (el.type || 'text').toLowerCase() !== 'checkbox';
  return tag === 'select' || tag === 'textarea';
}

/** The first button that Enter presses: the first of class "primary" or "danger". */
export function defaultButton(buttons) {
  const i = buttons.findIndex((b) => /(^|\s)(primary|danger)(\s|$)/.test(b?.cls ?? ''));
  return i < 0 ? null : i;
}

/** The new scroll position for a key, or null when the key does not scroll. */
export function scrollTarget(key, top, visible, height) {
  let next;
  switch (key) {
    case 'ArrowDown': next = top + LINE_STEP; break;
    case 'ArrowUp': next = top - LINE_STEP; break;
    case 'PageDown': next = top + PAGE_FRACTION * visible; break;
    case 'PageUp': next = top - PAGE_FRACTION * visible; break;
    case 'Home': next = 0; break;
    case 'End': next = height; break;
    default: return null;
  }
  return Math.min(Math.max(next, 0), height);
}

/** The values of the named fields of `root`, in document order, the last of a name winning. */
export function readFields(root) {
  const data = {};
  for (const el of root.querySelectorAll('[name]')) {
    const isCheck = el.tagName.toLowerCase() === 'input' && (el.type || '').toLowerCase() === 'checkbox';
    data[el.getAttribute('name')] = isCheck ? el.checked : String(el.value ?? '');
  }
  return data;
}

/**
 * Opens a dialog over the page. Resolves with {value, data, el} for a button with a value, or
 * null when cancelled (Escape, a button without a value). Never rejects.
 */
export function modal({ title = '', body = '', buttons = [], wide = false, onKey = null, onOpen = null } = {}) {
  const overlay = document.createElement('div');
  overlay.className = 'overlay';
  const dialog = document.createElement('div');
  dialog.className = wide ? 'dialog wide' : 'dialog';
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  const h2 = document.createElement('h2');
  h2.textContent = String(title);
  const bodyEl = document.createElement('div');
  bodyEl.className = 'body';
  bodyEl.innerHTML = body;
  const row = document.createElement('div');
  row.className = 'buttons';
  buttons.forEach((b, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.b = String(i);
    if (b.cls) button.className = b.cls;
    button.textContent = String(b.label ?? '');
    row.append(button);
  });
  dialog.append(h2, bodyEl, row);
  overlay.append(dialog);

  let settle;
  const done = new Promise((resolve) => { settle = resolve; });
  let open = true;

  const ctx = {
    el: dialog,
    close(value) {
      if (!open) return;
      open = false;
      const data = readFields(dialog);
      overlay.remove();
      const at = modalStack.indexOf(ctx);
      if (at >= 0) modalStack.splice(at, 1);
      if (modalStack.length === 0) focusPanels();
      settle(value === null || value === undefined ? null : { value, data, el: dialog });
    },
    onKey: (e) => dialogKeyFor(ctx, e),
  };

  const press = (i) => {
    const b = buttons[i];
    if (!b) return;
    if (typeof b.action === 'function') b.action(ctx);
    else ctx.close(b.value);
  };
  ctx.press = press;
  ctx.buttons = buttons;
  ctx.hook = onKey;

  row.addEventListener('click', (e) => {
    const button = e.target.closest?.('button[data-b]');
    if (button && row.contains(button)) press(Number(button.dataset.b));
  });

  const root = document.getElementById('modal-root') ?? document.body;
  root.append(overlay);
  modalStack.push(ctx);

  if (typeof onOpen === 'function') {
    onOpen(dialog, ctx);
  } else {
    const field = dialog.querySelector('input, select');
    const d = defaultButton(buttons);
    const target = field ?? (d === null ? null : row.querySelector(`button[data-b="${d}"]`));
    target?.focus();
  }
  return done;
}

/** Frames for which End goes on following an end that grows as blocks are laid out. */
const END_FRAMES = 20;

/**
 * End goes on to the end as it grows. Blocks out of sight count with an estimated height
 * (a preview's text, see kit/preview.js) and are laid out only once they come into sight, in
 * the next frame: the last block and the note after it then make the whole taller than the
 * end End went to. Follows it frame by frame until it stays, unless the user scrolled meanwhile.
 */
function stayAtEnd(scroller) {
  let top = scroller.scrollTop;
  let height = scroller.scrollHeight;
  let frames = 0;
  let still = 0;
  const follow = () => {
    if (Math.abs(scroller.scrollTop - top) > 1 || ++frames > END_FRAMES) return;
    // A block is laid out a frame or two after it came into sight: stop once the end has
    // stayed put for three frames.
    still = scroller.scrollHeight === height ? still + 1 : 0;
    if (still >= 3) return;
    height = scroller.scrollHeight;
    scroller.scrollTop = height;
    top = scroller.scrollTop;
    requestAnimationFrame(follow);
  };
  requestAnimationFrame(follow);
}

function dialogKeyFor(ctx, e) {
  if (ctx.hook && ctx.hook(e, ctx) === true) {
    e.preventDefault();
    return;
  }
  const scroller = ctx.el.querySelector(SCROLLERS);
  if (scroller && !isTextField(e.target)) {
    const next = scrollTarget(e.key, scroller.scrollTop, scroller.clientHeight, scroller.scrollHeight);
    if (next !== null) {
      e.preventDefault();
      scroller.scrollTop = next;
      if (e.key === 'End') stayAtEnd(scroller);
      return;
    }
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    ctx.close(null);
    return;
  }
  if (e.key === 'Enter') {
    const tag = e.target?.tagName?.toLowerCase();
    if (tag === 'button' || tag === 'textarea') return;
    const d = defaultButton(ctx.buttons);
    if (d === null) return;
    e.preventDefault();
    ctx.press(d);
  }
}

/** Gives a key press to the top dialog; false when no dialog is open. */
export function dialogKey(e) {
  const top = modalStack[modalStack.length - 1];
  if (!top) return false;
  top.onKey(e);
  return true;
}

/** One line of text input. Resolves with the text as typed (untrimmed), or null. */
export async function ask(title, label, value = '', selectTo) {
  const text = String(value ?? '');
  const result = await modal({
    title,
    body: `<label>${esc(label)}<input type="text" name="v" spellcheck="false" autocomplete="off" value="${esc(text)}"></label>`,
    buttons: [
      { label: 'Cancel', value: null },
      { label: 'OK', value: 'ok', cls: 'primary' },
    ],
    onOpen(el) {
      const input = el.querySelector('input[name="v"]');
      input.focus();
      input.setSelectionRange(0, selectTo === undefined || selectTo === null ? text.length : selectTo);
    },
  });
  return result ? result.data.v : null;
}

/** A yes-or-no question; `cls` "danger" for destructive confirmations. Resolves with a boolean. */
export async function confirmDlg(title, text, okLabel, cls = 'primary') {
  const result = await modal({
    title,
    body: `<p class="confirm-text">${esc(text)}</p>`,
    buttons: [
      { label: 'Cancel', value: null },
      { label: okLabel, value: 'ok', cls },
    ],
    onOpen(el) {
      el.querySelector('.buttons button[data-b="1"]').focus();
    },
  });
  return result?.value === 'ok';
}

/** A list of error texts with one "Close" button; not awaited by callers. */
export function showErrors(title, errors) {
  const rows = (errors ?? []).map((t) => `<tr><td class="err">${esc(t)}</td></tr>`).join('');
  modal({
    title,
    body: `<div class="results"><table>${rows}</table></div>`,
    buttons: [{ label: 'Close', value: 'ok', cls: 'primary' }],
  });
}
