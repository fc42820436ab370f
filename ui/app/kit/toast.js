// Transient messages at the bottom of the window.
import { $ } from '../base/util.js';

const LIFETIME_MS = 3000;
const ERROR_LIFETIME_MS = 6000;

/** The text a toast shows for `message`: an Error shows its message, anything else its text. */
export function toastText(message) {
  if (message instanceof Error) return message.message;
  return String(message);
}

/** Shows `message` as plain text (never markup) for a few seconds. */
export function toast(message, error = false) {
  const root = typeof document === 'undefined' ? null : $('#toasts');
  if (!root) return;
  const el = document.createElement('div');
  el.className = error ? 'toast error' : 'toast';
  el.textContent = toastText(message);
  root.append(el);
  setTimeout(() => el.remove(), error ? ERROR_LIFETIME_MS : LIFETIME_MS);
}

/**
 * Puts `text` on the system clipboard. When the clipboard interface refuses, a hidden text
 * area is selected and copied instead; that outcome is not checked, so this never fails and
 * callers confirm after it in every case.
 */
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through to the document's copy command
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  } catch {
    // nothing more to try
  }
}
