#!/usr/bin/env node
// Stored settings survive closing the window right after a change: in each round the page
// changes a setting through its own key, the window is closed at once (F10 and the page's
// window.close() in turn), and the program started again as soon as it has ended must show
// what was stored just before. Run it inside a private X server
// and session bus, as CTest does:
//
//   xvfb-run -a dbus-run-session -- node tests/e2e/storage.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/storage \
//     [--rounds 8]
import assert from 'node:assert/strict';

import { APP_BUS_NAME, KEY, busNameOwned, makeHome, parseArgs, runJourneys, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);
const rounds = Number(opts.rounds ?? 8);
const { home, env } = makeHome('dorvane-e2e-storage-', { disclaimerAccepted: true });

// What the page keeps: its zoom factor in the stored state, and a marker of our own.
const STORED = `const st = JSON.parse(localStorage.getItem('dorvane-state') ?? 'null');
  return { zoom: st?.settings?.zoom ?? null, round: localStorage.getItem('e2e-round') };`;

const F10 = '\uE03A';

await runJourneys({ ...opts, home, env, Session: Window }, async (run) => {
  const { s, journey } = run;
  await run.start();
  await s().panelsListed();

  await journey(`a setting changed just before closing is there after a restart (${rounds} rounds)`, async () => {
    const lost = [];
    let current = await s().exec(STORED);
    for (let round = 1; round <= rounds; round++) {
      // Zoom in on odd rounds and out on even ones, so that each round stores a value
      // different from the one the program started with.
      await s().exec('document.body.focus();');
      await s().keys(KEY.ctrl, round % 2 ? '=' : '-');
      await s().exec(`localStorage.setItem('e2e-round', String(arguments[0]));`, [round]);
      // What the page has stored, read back from the page itself: the restart must find it.
      const before = await s().exec(STORED);
      assert.equal(before.round, String(round), 'the page stored its marker');
      assert.notEqual(before.zoom, current.zoom ?? 1, 'the zoom key stored a new factor');
      if (round % 2) {
        // F10, as a user quits right after the change.
        try {
          await s().keys(F10);
        } catch (e) {
          // The window may go before the key is let go.
          if (!/no such window/.test(e.message)) throw e;
        }
        await waitUntil('the program to end after F10', async () => !(await busNameOwned(env, APP_BUS_NAME)), 20000);
        await s().end();
        await run.start();
      } else {
        await run.restart();  // the page's own window.close()
      }
      current = await s().exec(STORED);
      if (current.zoom !== before.zoom || current.round !== before.round) {
        lost.push({ round, before, after: current });
        console.log(`# round ${round}: stored ${JSON.stringify(before)}, found ${JSON.stringify(current)}`);
      }
    }
    console.log(`# figure: ${lost.length} of ${rounds} restarts lost what the page stored`);
    assert.deepEqual(lost, []);
  });
});
