#!/usr/bin/env node
// End-to-end journeys of the file panels, in the real window: keyboard browsing into and out
// of folders, tabs opened, switched, closed and reopened, quick search and the filter bar, a
// file created from outside appearing by itself, tabs and settings surviving a restart, and
// the cost of a folder of 100,000 entries. Run inside a private X server and session bus:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/panels.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/panels
//
// --binary is the automation build of the program. Screenshots land in --output; the
// figures of the big folder are printed as "# figure: ..." lines.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { KEY, makeHome, parseArgs, processesOfHome, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'output']);

// A home of our own with a small tree to browse; the disclaimer accepted up front.
const { home, env } = makeHome('dorvane-panels-', { disclaimerAccepted: true });

const tree = path.join(home, 'tree');
for (const d of ['alpha', 'beta/inner', 'gamma']) mkdirSync(path.join(tree, d), { recursive: true });
for (const f of ['disk.iso', 'pkg.deb', 'notes.txt', 'Zebra.ISO', 'file2.txt', 'file10.txt']) {
  writeFileSync(path.join(tree, f), f);
}
writeFileSync(path.join(tree, 'beta/inner/deep.txt'), 'x');

/** Resident memory of the program's web content process, in MiB. */
function webProcessRss() {
  let total = 0;
  for (const { pid, name } of processesOfHome(home)) {
    if (!name.startsWith('WebKitWebProces')) continue;
    try {
      total += Number(/^VmRSS:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return total / 1024;
}

await runJourneys({
  ...opts, home, env, Session: Window, screenshots: 'failure', failureShot: (n) => `panels-failed-${n}`,
}, async (run) => {
  const { s, journey } = run;
  await run.start();
  await waitUntil('both panels listed', async () => (await s().pane('left')).path !== '' && (await s().pane('right')).path !== '', 30000);

  await journey('keyboard browsing: into folders and out, the cursor back on the folder left', async () => {
    await s().openPath('left', tree);
    await s().exec('document.activeElement.blur();');
    let p = await s().pane('left');
    assert.deepEqual(p.names, ['..', 'alpha', 'beta', 'gamma', 'disk.iso', 'file2.txt', 'file10.txt', 'notes.txt', 'pkg.deb', 'Zebra.ISO']);
    assert.equal(p.cursor, '..');
    await s().keys(KEY.down);
    await s().keys(KEY.down);
    await s().keys(KEY.enter);
    await waitUntil('beta', async () => (await s().pane('left')).path === `${tree}/beta`);
    await s().keys(KEY.down);
    await s().keys(KEY.enter);
    await waitUntil('inner', async () => (await s().pane('left')).path === `${tree}/beta/inner`);
    assert.equal((await s().pane('left')).cursor, '..');
    await s().keys(KEY.backspace);
    await waitUntil('back in beta on inner', async () => (await s().pane('left')).cursor === 'inner');
    await s().keys(KEY.backspace);
    await waitUntil('back in the tree on beta', async () => {
      const q = await s().pane('left');
      return q.path === tree && q.cursor === 'beta';
    });
    await s().keys(KEY.tab);
    await waitUntil('the right panel active', async () => (await s().pane('right')).active);
    await s().keys(KEY.tab);
    p = await s().pane('left');
    assert.ok(p.active);
    assert.equal(await s().exec('return document.title'), 'Dorvane');
    await s().screenshot('panels-01-browsing');
  });

  await journey('tabs: opened, switched, closed and reopened', async () => {
    await s().keys(KEY.ctrl, 't');
    await waitUntil('two tabs', async () => (await s().pane('left')).tabs.length === 2);
    await s().keys(KEY.down);
    await s().keys(KEY.enter);
    await waitUntil('alpha in the new tab', async () => (await s().pane('left')).path === `${tree}/alpha`);
    assert.deepEqual((await s().pane('left')).tabs, ['tree', 'alpha*']);
    await s().keys(KEY.ctrl, KEY.tab);
    await waitUntil('the first tab', async () => (await s().pane('left')).path === tree);
    assert.equal((await s().pane('left')).cursor, 'beta', 'a tab keeps its cursor');
    await s().keys(KEY.ctrl, KEY.tab);
    await waitUntil('the second tab again', async () => (await s().pane('left')).path === `${tree}/alpha`);
    await s().screenshot('panels-02-two-tabs');
    await s().keys(KEY.ctrl, 'w');
    await waitUntil('one tab', async () => (await s().pane('left')).tabs.length === 1);
    assert.equal((await s().pane('left')).path, tree);
    await s().keys(KEY.ctrl, KEY.shift, 't');
    await waitUntil('the closed tab back', async () => {
      const p = await s().pane('left');
      return p.tabs.length === 2 && p.path === `${tree}/alpha`;
    });
    await s().keys(KEY.ctrl, 'w');
    await waitUntil('one tab again', async () => (await s().pane('left')).tabs.length === 1);
  });

  await journey('quick search and the filter bar', async () => {
    await s().type('fi');
    await waitUntil('the cursor on file2', async () => (await s().pane('left')).cursor === 'file2.txt');
    assert.equal((await s().pane('left')).quick, 'Find: fi');
    await s().keys(KEY.down);
    await waitUntil('file10', async () => (await s().pane('left')).cursor === 'file10.txt');
    await s().screenshot('panels-03-quick-search');
    await s().keys(KEY.escape);
    await waitUntil('the box gone', async () => (await s().pane('left')).quick === null);

    await s().keys(KEY.ctrl, 'f');
    await waitUntil('the filter bar', async () => (await s().pane('left')).filterShown);
    await s().type('iso');
    await waitUntil('only iso files and folders', async () =>
      JSON.stringify((await s().pane('left')).names) === JSON.stringify(['..', 'alpha', 'beta', 'gamma', 'disk.iso', 'Zebra.ISO']));
    assert.match((await s().pane('left')).status, /· 4 hidden by the filter$/);
    await s().screenshot('panels-04-filter');
    await s().keys(KEY.enter);
    assert.equal(await waitUntil('Enter to hand the keys back',
      () => s().exec('return document.activeElement === document.body'), 2000), true, 'Enter hands the keys back');
    assert.ok((await s().pane('left')).filterShown, 'the filter stays');
    await s().keys(KEY.ctrl, 'f');
    await s().keys(KEY.escape);
    await waitUntil('the filter gone', async () => {
      const p = await s().pane('left');
      return !p.filterShown && p.names.length === 10;
    });
  });

  await journey('a file created from outside appears by itself within a second', async () => {
    const before = Date.now();
    writeFileSync(path.join(tree, 'arrived.txt'), 'new');
    await waitUntil('arrived.txt in the panel', async () => (await s().pane('left')).names.includes('arrived.txt'), 1000);
    console.log(`# figure: a new file showed after ${Date.now() - before} ms`);
    await s().screenshot('panels-05-file-arrived');
  });

  await journey('tabs, sort order and settings survive a restart', async () => {
    await s().keys(KEY.ctrl, 't');
    await waitUntil('two tabs', async () => (await s().pane('left')).tabs.length === 2);
    await s().exec(`document.querySelector('#pane-left .cols [data-sort="size"]').click();`);
    await s().keys(KEY.ctrl, 'h');
    await waitUntil('hidden files on', async () => s().exec(`return document.getElementById('btn-hidden').classList.contains('on')`));
    await s().exec(`document.querySelector('#pane-right .list').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    await waitUntil('right active', async () => (await s().pane('right')).active);
    await waitUntil('all of it stored', () => s().exec(`
      const st = JSON.parse(localStorage.getItem('dorvane-state') ?? '{}');
      const left = st.panes?.left;
      return st.active === 'right' && st.settings?.showHidden === true && left?.tabs?.length === 2
        && left.tabs[left.cur]?.sort?.key === 'size';`));
    await run.restart();
    await waitUntil('both panels listed again', async () => (await s().pane('left')).tabs.length === 2 && (await s().pane('right')).path !== '', 30000);
    const left = await s().pane('left');
    assert.deepEqual(left.tabs, ['tree', 'tree*']);
    assert.equal(left.path, tree);
    assert.ok((await s().pane('right')).active, 'the active panel is kept');
    assert.equal(await s().exec(`return document.querySelector('#pane-left .cols .sorted').textContent`), 'Size ▲');
    assert.equal(await s().exec(`return document.getElementById('btn-hidden').classList.contains('on')`), true);
    await s().screenshot('panels-06-after-restart');
  });

  // The page sorts names through keys of its own and trusts them without the collator for
  // plain ASCII: here the engine's own collator judges the order shown, on a folder of plain
  // ASCII names (where the keys alone decide) and on one with other characters mixed in.
  await journey('names of every kind are listed in the collator\'s order', async () => {
    let x = 12345;
    const rnd = (k) => ((x = (x * 1103515245 + 12345) % 2147483648) % k);
    const printable = Array.from({ length: 0x5f }, (_, i) => String.fromCharCode(0x20 + i)).filter((c) => c !== '/');
    const words = ['file', 'File', 'FILE', 'a', 'B', 'z', 'ch', 'aa', '0', '00', '007', '1', '10', '010', '99', '1000000000000000000001', '-', '_', ' ', '~'];
    const others = ['é', 'É', 'e\u0301', 'æ', 'ß', 'ﬁ', 'ǅ', '٣', 'Ω', 'я', '中', '\u00ad'];
    const folderOf = (label, parts) => {
      const dir = path.join(home, label);
      mkdirSync(dir);
      const names = new Set();
      while (names.size < 1500) {
        let name = 'n';
        for (let k = 1 + rnd(5); k > 0; k--) name += parts[rnd(parts.length)];
        if (!name.endsWith('.')) names.add(name); // "a." shows as "a": its rows could not tell
      }
      for (const name of names) writeFileSync(path.join(dir, name), '');
      return dir;
    };
    for (const dir of [folderOf('ascii', [...printable, ...words]), folderOf('mixed', [...printable, ...words, ...others])]) {
      await s().openPath('left', dir);
      const { shown, want } = await s().settle(`(async () => {
        const listing = await window.__dorvane.invoke('list_dir', { path: ${JSON.stringify(dir)}, showHidden: true });
        const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
        const want = listing.entries.map((e) => e.name).map((name, i) => [name, i])
          .sort((a, b) => collator.compare(a[0], b[0]) || a[1] - b[1]).map(([name]) => name);
        const list = document.querySelector('#pane-left .list');
        const shown = [];
        for (let top = 0; ; top += list.clientHeight) {
          list.scrollTop = top;
          list.dispatchEvent(new Event('scroll'));
          for (const row of list.querySelectorAll('.rows .row')) {
            const ext = row.querySelector('.ext').textContent;
            shown[Number(row.dataset.i)] = row.querySelector('.text').textContent + (ext ? '.' + ext : '');
          }
          if (top + list.clientHeight >= list.scrollHeight) break;
        }
        return { shown: shown.slice(1), want };
      })()`).then((r) => r.ok);
      assert.equal(shown.length, 1500, dir);
      const wrong = shown.findIndex((name, i) => name !== want[i]);
      assert.equal(wrong, -1, `${dir}: row ${wrong + 1} shows ${JSON.stringify(shown[wrong])} where the collator puts ${JSON.stringify(want[wrong])}`);
    }
  });

  const big = path.join(home, 'big');
  await journey('a folder of 100,000 entries opens, scrolls and sorts', async () => {
    mkdirSync(big);
    execFileSync('sh', ['-c', `cd "${big}" && seq -f 'file_%06g.dat' 1 100000 | xargs touch`]);
    await s().exec(`document.querySelector('#pane-left').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    const rssBefore = webProcessRss();
    // The listing alone, then the same listing shown: the difference is the page's own work.
    const ipc = await s().settle(`(async () => { const t = performance.now();
      const r = await window.__dorvane.invoke('list_dir', { path: ${JSON.stringify(big)}, showHidden: true });
      return [performance.now() - t, r.entries.length]; })()`);
    assert.equal(ipc.ok[1], 100000);
    const shown = await s().settle(`new Promise((resolve) => {
      const f = document.querySelector('#pane-left input.path');
      const status = document.querySelector('#pane-left .status');
      const t = performance.now();
      f.focus(); f.value = ${JSON.stringify(big)};
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      const poll = () => /\\/ 100,?000 files/.test(status.textContent)
        ? requestAnimationFrame(() => resolve(performance.now() - t)) : setTimeout(poll, 1);
      poll(); })`);
    const p = await s().pane('left');
    assert.ok(p.rowCount < 60, `${p.rowCount} row elements`);
    const sortMs = await s().exec(`const t = performance.now();
      document.querySelector('#pane-left .cols [data-sort="name"]').click();
      return performance.now() - t;`);
    const scrollMs = await s().settle(`new Promise((resolve) => {
      const list = document.querySelector('#pane-left .list');
      const t = performance.now(); let n = 0;
      const step = () => { list.scrollTop += 2200; if (++n < 100) requestAnimationFrame(step);
        else resolve((performance.now() - t) / n); };
      step(); })`);
    const frameMs = await s().settle(`new Promise((resolve) => {
      const t = performance.now(); let n = 0;
      const step = () => { if (++n < 30) requestAnimationFrame(step); else resolve((performance.now() - t) / n); };
      requestAnimationFrame(step); })`);
    const drawMs = await s().exec(`const list = document.querySelector('#pane-left .list');
      const t = performance.now();
      for (let i = 0; i < 50; i++) { list.scrollTop = 22 * 997 * i; list.dispatchEvent(new Event('scroll')); }
      return (performance.now() - t) / 50;`);
    const after = await s().pane('left');
    assert.ok(after.rowCount < 60);
    await sleep(500);  // the memory figure is read once the page has had a moment to settle
    const rssAfter = webProcessRss();
    console.log(`# figure: list_dir answer for 100,000 entries: ${ipc.ok[0].toFixed(0)} ms through the bridge`);
    console.log(`# figure: path typed to rows painted: ${shown.ok.toFixed(0)} ms, of which the page's own work about ${(shown.ok - ipc.ok[0]).toFixed(0)} ms`);
    console.log(`# figure: re-sort of 100,000 (name, descending): ${sortMs.toFixed(0)} ms; ${after.rowCount} row elements`);
    console.log(`# figure: scrolling 100 rows a frame: ${scrollMs.ok.toFixed(1)} ms a frame (an idle frame here: ${frameMs.ok.toFixed(1)} ms); drawing a whole new range of rows: ${drawMs.toFixed(2)} ms`);
    console.log(`# figure: web process resident memory ${rssBefore.toFixed(0)} MiB before, ${rssAfter.toFixed(0)} MiB with the folder open`);
    await s().screenshot('panels-07-big-folder');
  });

  // Each round enters the folder afresh (so nothing of an earlier listing is reused), then
  // types a name filter's first letter, a type filter, and sorts by size, each timed from
  // the event to the next frame drawn. Medians of the rounds, beside what we aim for.
  // The view paints a list's overlay scrollbar above every layer, so a list scrolled just before a
  // dialog opened showed its scrollbar through the dialog (seen in X screenshots, which WebDriver's
  // own pictures leave out): under a dialog the lists stop being scroll areas, and keep their place.
  await journey('a scrolled list shows no scrollbar through a dialog and keeps its place', async () => {
    const listState = () => s().exec(`const l = document.querySelector('#pane-left .list');
      return [getComputedStyle(l).overflowY, l.scrollTop];`);
    await s().exec(`document.querySelector('#pane-left .list').scrollTop = 22 * 5000;`);
    const [before, top] = await listState();
    assert.equal(before, 'auto');
    assert.ok(top > 0, `scrolled to ${top}`);
    await s().keys(KEY.f7);
    await waitUntil('the new-folder dialog', async () => (await s().dialog())?.title === 'New folder');
    assert.deepEqual(await listState(), ['hidden', top]);
    await s().keys(KEY.escape);
    await waitUntil('the dialog gone', async () => (await s().dialog()) === null);
    assert.deepEqual(await listState(), ['auto', top]);
  });

  await journey('a folder of 100,000 entries: Enter, filters and sort by size, timed', async () => {
    const ROUNDS = 5;
    const GOALS = { enter: 400, name: 50, types: 50, size: 150 };
    const times = { enter: [], name: [], types: [], size: [] };
    // The stages of each Enter, from the marks the page stamps as it shows a listing.
    const STAGES = [
      ['listing-answered', 'answer through the bridge'],
      ['listing-name-order', 'name order'],
      ['listing-view', 'view built'],
      ['listing-drawn', 'drawn'],
      ['painted', 'to the painted frame'],
    ];
    const stages = Object.fromEntries(STAGES.map(([mark]) => [mark, []]));
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // From an event dispatched by `act` to the frame after it, and the event's own part.
    const framed = (act) => s().settle(`new Promise((resolve) => {
      const t = performance.now();
      ${act}
      const sync = performance.now() - t;
      requestAnimationFrame(() => setTimeout(() => resolve([performance.now() - t, sync]), 0)); })`);
    const filterField = `document.querySelector('#pane-left .filterbar .filter')`;
    const sortedBy = () => s().exec(`return document.querySelector('#pane-left .cols .sorted').textContent`);
    for (let i = 0; i < 4 && (await sortedBy()) !== 'Name ▲'; i++) {
      await s().exec(`document.querySelector('#pane-left .cols [data-sort="name"]').click();`);
    }
    assert.equal(await sortedBy(), 'Name ▲');
    for (let round = 0; round < ROUNDS; round++) {
      await s().openPath('left', tree);
      await s().exec('document.activeElement.blur();');
      const enter = await s().settle(`new Promise((resolve) => {
        const f = document.querySelector('#pane-left input.path');
        const status = document.querySelector('#pane-left .status');
        const t = performance.now();
        f.focus(); f.value = ${JSON.stringify(big)};
        f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        const marks = () => Object.fromEntries(performance.getEntriesByType('mark')
          .filter((m) => m.name.startsWith('listing-') && m.startTime >= t).map((m) => [m.name, m.startTime - t]));
        const poll = () => /\\/ 100,?000 files/.test(status.textContent)
          ? requestAnimationFrame(() => setTimeout(() => resolve([performance.now() - t, marks()]), 0)) : setTimeout(poll, 1);
        poll(); })`);
      const [enterMs, marks] = enter.ok;
      times.enter.push(enterMs);
      let before = 0;
      for (const [mark] of STAGES) {
        const at = mark === 'painted' ? enterMs : marks[mark];
        assert.ok(at >= before, `the stage ${mark} stamped in order: ${JSON.stringify(marks)}`);
        stages[mark].push(at - before);
        before = at;
      }
      await waitUntil('the big folder shown', async () => (await s().pane('left')).path === big && !(await s().pane('left')).editing);
      assert.equal((await s().pane('left')).names[1], 'file_000001.dat');

      // The name filter: the bar opened in its "types" mode, its label switches to names.
      await s().keys(KEY.ctrl, 'f');
      await waitUntil('the filter bar', async () => (await s().pane('left')).filterShown);
      await s().exec(`document.querySelector('#pane-left .filterbar .label').click();`);
      const name = await framed(`const f = ${filterField}; f.value = 'f'; f.dispatchEvent(new Event('input', { bubbles: true }));`);
      times.name.push(name.ok[0]);
      assert.match((await s().pane('left')).status, /\/ 100,?000 files/);
      await s().exec(`const f = ${filterField}; f.value = 'file_00001'; f.dispatchEvent(new Event('input', { bubbles: true }));`);
      assert.deepEqual((await s().pane('left')).names.slice(0, 3), ['..', 'file_000010.dat', 'file_000011.dat']);
      await s().exec(`document.querySelector('#pane-left .filterbar .label').click();`);
      const types = await framed(`const f = ${filterField}; f.value = 'dat'; f.dispatchEvent(new Event('input', { bubbles: true }));`);
      times.types.push(types.ok[0]);
      assert.match((await s().pane('left')).status, /\/ 100,?000 files/);
      await s().keys(KEY.escape);
      await waitUntil('the filter gone', async () => !(await s().pane('left')).filterShown);

      const size = await framed(`document.querySelector('#pane-left .cols [data-sort="size"]').click();`);
      times.size.push(size.ok[0]);
      assert.equal(await s().exec(`return document.querySelector('#pane-left .cols .sorted').textContent`), 'Size ▲');
      await s().exec(`document.querySelector('#pane-left .cols [data-sort="name"]').click();`);
    }
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    const line = (what, xs, goal) => console.log(`# figure: ${what}: ${median(xs).toFixed(0)} ms median of ${xs.length} (${xs.map((x) => x.toFixed(0)).join(', ')}); goal ${goal} ms; ratio ${(median(xs) / goal).toFixed(2)}; load ${load}`);
    line('Enter on 100,000 entries to rows painted', times.enter, GOALS.enter);
    console.log(`# figure: Enter on 100,000 entries, its stages (medians): ${STAGES.map(([mark, what]) => `${what} ${median(stages[mark]).toFixed(0)} ms`).join(', ')}`);
    line('name filter, first letter typed, to the next frame', times.name, GOALS.name);
    line('type filter typed, to the next frame', times.types, GOALS.types);
    line('sort by size, to the next frame', times.size, GOALS.size);
  });
});
