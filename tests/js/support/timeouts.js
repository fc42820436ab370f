// setTimeout and clearTimeout on a clock that moves only when the test says so. Node's own
// mock timers cannot serve here on every node the page is tested with: Node 18's clearTimeout
// removes another timer than the one it is given, and later versions take their options in a
// form that Node 18 refuses.
//
//   const clock = manualTimeouts();
//   ...code that sets and clears timeouts...
//   clock.tick(250);   // runs what fell due, in the order it fell due
//   clock.reset();     // the real functions again; what was pending is dropped

export function manualTimeouts() {
  const real = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  const pending = new Map();
  let now = 0;
  let nextId = 1;
  globalThis.setTimeout = (fn, ms = 0, ...args) => {
    const id = nextId++;
    pending.set(id, { id, at: now + Math.max(0, Number(ms) || 0), fn, args });
    return id;
  };
  globalThis.clearTimeout = (id) => {
    pending.delete(id);
  };
  return {
    tick(ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const t of pending.values()) {
          if (t.at <= end && (!first || t.at < first.at || (t.at === first.at && t.id < first.id))) first = t;
        }
        if (!first) break;
        pending.delete(first.id);
        now = first.at;
        first.fn(...first.args);
      }
      now = end;
    },
    reset() {
      Object.assign(globalThis, real);
      pending.clear();
    },
  };
}
