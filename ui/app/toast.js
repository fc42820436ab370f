// Transient messages at the bottom of the window.
import { $ } from './util.js';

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
