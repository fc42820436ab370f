// A document for the page modules that draw: jsdom's window and document made global the way
// the web view has them, before the modules are used (they touch nothing at import time).
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';

const root = new URL('../../../', import.meta.url).pathname;

/** The page's own skeleton, or a minimal body with the containers the kit needs. */
export function installDom({ page = false } = {}) {
  const html = page
    ? readFileSync(`${root}ui/index.html`, 'utf8').replace(/<script[^>]*><\/script>/, '')
    : '<!DOCTYPE html><html><body><div id="toasts"></div><div id="modal-root"></div></body></html>';
  const dom = new JSDOM(html, { pretendToBeVisual: true, url: 'http://localhost/' });
  const w = dom.window;
  globalThis.window = w;
  globalThis.document = w.document;
  globalThis.requestAnimationFrame = w.requestAnimationFrame.bind(w);
  globalThis.cancelAnimationFrame = w.cancelAnimationFrame.bind(w);
  globalThis.localStorage = w.localStorage;
  return dom;
}

/** Dispatches a keydown at the focused element (or `target`) and answers whether it was prevented. */
export function press(key, { target, ...mods } = {}) {
  const el = target ?? document.activeElement ?? document.body;
  const e = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
  el.dispatchEvent(e);
  return e.defaultPrevented;
}

/** The texts of the toasts now shown, with their kind. */
export function toasts() {
  return [...document.querySelectorAll('#toasts .toast')].map((t) => ({
    text: t.textContent,
    error: t.classList.contains('error'),
  }));
}

export function clearToasts() {
  document.getElementById('toasts')?.replaceChildren();
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((r) => setTimeout(r, 0));

/** A file name made to break markup and attribute quoting if it were ever pasted unescaped. */
export const HOSTILE = `<b>x"y</b>' onmouseover='z`;
