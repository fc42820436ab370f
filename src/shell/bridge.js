// The page's side of the script bridge, injected by the shell at document start into the top
// frame of dorvane://localhost/ pages only. It runs before any script of the page, takes its
// own references to what it needs, and leaves the page exactly two non-writable globals:
// window.__dorvane (the frozen API) and window.__dorvaneEmit (event delivery by the shell).
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__dorvane')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.dorvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const isView = ArrayBuffer.isView;
  const tagOf = Function.prototype.call.bind(Object.prototype.toString);
  const PromiseCtor = Promise;
  const later = setTimeout;
  const toText = (e) => (typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e));

  // A big answer does not come in the reply: the reply gives the address of the page's own
  // origin where the shell keeps it, to be fetched once.
  const fetchFn = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const ResponseCtor = typeof Response === 'function' ? Response : null;
  const bodyText = ResponseCtor ? Function.prototype.call.bind(ResponseCtor.prototype.text) : null;
  const statusOf = ResponseCtor
    ? Function.prototype.call.bind(Object.getOwnPropertyDescriptor(ResponseCtor.prototype, 'status').get) : null;

  function envelopeOf(text) {
    try {
      return parse(text);
    } catch (e) {
      throw 'malformed answer from the shell';
    }
  }

  function answerOf(envelope) {
    if (envelope !== null && typeof envelope === 'object' && hasOwn.call(envelope, 'err')) throw envelope.err;
    return envelope.ok;
  }

  function fetched(address) {
    if (!fetchFn || !bodyText || typeof address !== 'string') return PromiseCtor.reject('malformed answer from the shell');
    return fetchFn(address, { cache: 'no-store' }).then((res) => bodyText(res).then((text) => {
      if (statusOf(res) !== 200) throw text;
      return answerOf(envelopeOf(text));
    })).then(undefined, (e) => {
      throw toText(e);
    });
  }

  function send(msg) {
    let sent;
    try {
      sent = post(stringify(msg));
    } catch (e) {
      return PromiseCtor.reject(toText(e));
    }
    return PromiseCtor.resolve(sent).then((reply) => {
      const envelope = envelopeOf(reply);
      if (envelope !== null && typeof envelope === 'object' && hasOwn.call(envelope, 'at')) return fetched(envelope.at);
      return answerOf(envelope);
    }, (e) => {
      throw toText(e);
    });
  }

  function invoke(cmd, args = {}) {
    if (isView(args) || tagOf(args) === '[object ArrayBuffer]') return send({ k: 'invoke', cmd: String(cmd), bytes: true });
    return send({ k: 'invoke', cmd: String(cmd), args, bytes: false });
  }

  const listeners = new Map();
  function listen(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen() needs a function');
    const key = String(name);
    let list = listeners.get(key);
    if (!list) {
      list = [];
      listeners.set(key, list);
    }
    const entry = { handler };
    list.push(entry);
    return () => {
      const current = listeners.get(key);
      const at = current ? current.indexOf(entry) : -1;
      if (at >= 0) current.splice(at, 1);
    };
  }

  // Answers true when a listener answered true: the shell asks before closing the window, and
  // the page holds the close that way while it finishes what must not be cut short.
  function emit(name, payloadText) {
    const list = listeners.get(String(name));
    if (!list || list.length === 0) return false;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      return false;
    }
    let held = false;
    for (const entry of list.slice()) {
      try {
        if (entry.handler(payload) === true) held = true;
      } catch (e) {
        later(() => { throw e; }, 0);
      }
    }
    return held;
  }

  const api = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({
      setTitle: (title) => send({ k: 'setTitle', title: String(title) }),
      close: () => send({ k: 'close' }),
    }),
    webview: Object.freeze({ setZoom: (factor) => send({ k: 'setZoom', factor: Number(factor) }) }),
    app: Object.freeze({
      getVersion: () => send({ k: 'version' }),
      getShellVersion: () => send({ k: 'shellVersion' }),
    }),
    path: Object.freeze({ homeDir: () => send({ k: 'homeDir' }) }),
  });
  Object.defineProperty(window, '__dorvane', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__dorvaneEmit', { value: emit, writable: false, configurable: false, enumerable: false });
})();
