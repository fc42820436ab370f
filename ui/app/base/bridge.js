// The one door to the shell. Everything the page asks of the back end or of the window goes
// through here, so that node tests can put a fake in place of the injected global with
// setBridge(). The global is looked up on each call, never at import time.

let replacement = null;

/** Use `bridge` instead of the shell's global (tests); null goes back to the real one. */
export function setBridge(bridge) {
  replacement = bridge;
}

function shell() {
  const b = replacement ?? globalThis.__dorvane;
  if (!b) throw 'The shell bridge is not available';
  return b;
}

// Turn a synchronous throw (no bridge, bad arguments) into a rejected promise carrying plain
// text, the same shape as the shell's own refusals.
function call(fn) {
  try {
    return Promise.resolve(fn(shell()));
  } catch (e) {
    return Promise.reject(typeof e === 'string' ? e : String(e?.message ?? e));
  }
}

/** Runs a back-end command; resolves with its answer or rejects with the error text. */
export const invoke = (cmd, args = {}) => call((b) => b.invoke(cmd, args));

/** Calls handler(payload) for every event `name`; returns the function that stops it. */
export function listen(name, handler) {
  return shell().listen(name, handler);
}

export const appWindow = {
  setTitle: (text) => call((b) => b.window.setTitle(text)),
  close: () => call((b) => b.window.close()),
};

export const appWebview = {
  setZoom: (factor) => call((b) => b.webview.setZoom(factor)),
};

export const queryHomeDir = () => call((b) => b.path.homeDir());
export const appVersion = () => call((b) => b.app.getVersion());
export const shellVersion = () => call((b) => b.app.getShellVersion());
