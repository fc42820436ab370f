// One announcement that any number of listeners can follow: the way a lower module tells the
// modules above it that something happened, without importing them. The module that owns a
// signal emits it; modules above subscribe at start-up and stay subscribed for the page's
// life (only tests use the function subscribe answers, to stop listening).

/**
 * A new signal: subscribe(fn) adds a listener and answers the function that removes it;
 * emit(...args) calls every listener in the order they subscribed. A listener that throws
 * does not keep the others from being called; the first error is thrown again afterwards.
 */
export function signal() {
  const listeners = new Set();
  return Object.freeze({
    subscribe(fn) {
      const entry = { fn };
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
    emit(...args) {
      let failure = null;
      for (const entry of [...listeners]) {
        try {
          entry.fn(...args);
        } catch (e) {
          failure ??= { e };
        }
      }
      if (failure) throw failure.e;
    },
  });
}
