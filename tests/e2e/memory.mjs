#!/usr/bin/env node
// The memory the program holds at rest: the proportional set size (PSS) of its own process
// and of WebKit's web and network processes, summed from /proc/<pid>/smaps_rollup, once with
// small folders in both panels and once with a folder of 100,000 entries open. A file manager
// stays open all day, so this is what it costs the desktop while nobody touches it. The last
// journey measures the shipped build as users start it, without WebDriver, whose own
// machinery in the window (about 3 MiB) the test build carries. Run
// inside a private X server and session bus, as CTest does:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/memory.mjs \
//     --binary build/tests/e2e/dorvane-automation --output build/tests/e2e/output/memory
//
// Prints "# figure:" lines: each process's PSS, the sum, the budget and the ratio to it, and
// the same for the pages the three hold together counted once, which other programs mapping
// the same libraries cannot lower; that figure must stay under a ceiling that only a
// composited page (GPU surfaces and their buffers) would cross.
//
// The program keeps GTK and WebKit from opening GL in its own process through variables it
// sets for itself, where the user has not set them, and lets its own EGL find no driver, so
// no GL driver is loaded there at all. Started with those variables set
// (empty, or "0") by the user, it behaves as it did before; the file compares the two in
// one run: the start-up time to the first rows painted, alternating, and the memory at rest
// on small folders.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, readSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { APP_BUS_NAME, busNameOwned, makeHome, parseArgs, processesOfHome, runJourneys, sleep, waitUntil } from './lib/harness.mjs';
import { Window } from './lib/page.mjs';

const opts = parseArgs(['binary', 'shipped', 'output']);
const { home, env } = makeHome('dorvane-memory-', { disclaimerAccepted: true });

// What we allow ourselves at rest, in MiB of PSS over the three processes.
const BUDGET_SMALL = 200;
const BUDGET_BIG = 350;
// What the three may hold together, each page once, before this file fails: well above what
// they hold painting on the CPU (about 250 and 310 MiB here), well below what compositing
// costs (about 375 and 455 MiB).
const CEILING_SMALL = 310;
const CEILING_BIG = 400;

// The user's own settings of the variables the program would set, putting GL back in the
// program's process as it was before.
const GL_BACK = ['GDK_GL=', 'WEBKIT_DISABLE_DMABUF_RENDERER=0', 'WEBKIT_WEB_RENDER_DEVICE_FILE='];
// Starts of each kind for the start-up figure.
const STARTS = 7;

/** How to start the program: as it is, or with the user's settings putting GL back. */
function launch(kind, extra = []) {
  const args = ['--automation', ...extra];
  return kind === 'gl'
    ? { binary: '/usr/bin/env', args: [...GL_BACK, opts.binary, ...args], output: opts.output }
    : { binary: opts.binary, args, output: opts.output };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const small = path.join(home, 'small');
mkdirSync(path.join(small, 'folder'), { recursive: true });
for (let i = 0; i < 20; i++) writeFileSync(path.join(small, `note-${i}.txt`), `note ${i}\n`);

/** The kB figure of `field` in a /proc file's text, or null. */
const kb = (text, field) => {
  const m = new RegExp(`^${field}:\\s*(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : null;
};

/**
 * The program's processes with their PSS and RSS in MiB: the program itself and WebKit's
 * helpers, found by the run's own home in their environment. The driver shares that home
 * but is the test's tool, not the program, so it is left out.
 */
function memoryOfProgram() {
  const found = [];
  for (const { pid, name } of processesOfHome(home)) {
    if (name === 'WebKitWebDriver' || name === 'xvfb-run' || name === 'Xvfb') continue;
    let rollup;
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    const pss = kb(rollup, 'Pss');
    const rss = kb(rollup, 'Rss');
    if (pss === null) continue;
    found.push({ pid, name, pss: pss / 1024, rss: rss / 1024 });
  }
  return found;
}

/**
 * The memory the processes hold together, in MiB: every resident page counted once, however
 * many of them map it. PSS splits a shared page among every process on the machine that maps
 * it, so another copy of the program (or of WebKit) running beside ours lowers our PSS; this
 * figure does not move with what else runs. It needs the page frame numbers in
 * /proc/<pid>/pagemap, which only root may read: null without them.
 */
function jointResident(pids) {
  const frames = new Set();
  let hidden = false;
  for (const pid of pids) {
    let smaps;
    let fd;
    try {
      smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;  // ended meanwhile
    }
    try {
      let range = null;
      for (const line of smaps.split('\n')) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) {
          range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096];
          continue;
        }
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || !range || rss[1] === '0') continue;
        const pages = range[1] - range[0];
        const buf = Buffer.alloc(pages * 8);
        const got = readSync(fd, buf, 0, buf.length, range[0] * 8);
        for (let off = 0; off + 8 <= got; off += 8) {
          const hi = buf.readUInt32LE(off + 4);
          if (!(hi & 0x80000000)) continue;  // not resident
          const frame = (hi & 0x7fffff) * 2 ** 32 + buf.readUInt32LE(off);
          if (frame === 0) hidden = true;
          else frames.add(frame);
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return hidden ? null : (frames.size * 4096) / 2 ** 20;
}

/** Which of the three a process is, by its name. */
function role(name) {
  if (name.startsWith('WebKitWebProces')) return 'web';
  if (name.startsWith('WebKitNetworkPr')) return 'network';
  if (name.startsWith('dorvane')) return 'program';
  return name;
}

/** The program's processes' resident memory in MiB: each page once when that can be read, else RSS. */
function restingFigure() {
  const procs = memoryOfProgram();
  return jointResident(procs.map((p) => p.pid)) ?? procs.reduce((a, p) => a + p.rss, 0);
}

/**
 * Waits for the program to come to rest: the page painted, 12 s for WebKit's collector and
 * allocator to give back what the last change needed (they do so on their own timers, about
 * 10 s after it), then the resident figure read every second until it has not moved by more
 * than 1 MiB for three readings in a row, for 40 s at most. Then reads and prints the figures, and gives the
 * total PSS. `ready` resolves once the window shows what is to be measured.
 */
async function figures(ready, label, budget, ceiling) {
  await ready();
  const started = Date.now();
  await sleep(12000);
  let last = restingFigure();
  let still = 0;
  while (still < 3 && Date.now() - started < 52000) {
    await sleep(1000);
    const now = restingFigure();
    still = Math.abs(now - last) <= 1 ? still + 1 : 0;
    last = now;
  }
  const procs = memoryOfProgram();
  const roles = procs.map((p) => role(p.name));
  for (const r of ['program', 'web', 'network']) assert.ok(roles.includes(r), `no ${r} process among ${roles.join(', ')}`);
  const pss = procs.reduce((a, p) => a + p.pss, 0);
  const rss = procs.reduce((a, p) => a + p.rss, 0);
  const each = procs.map((p) => `${role(p.name)} ${p.pss.toFixed(0)}`).join(', ');
  const joint = jointResident(procs.map((p) => p.pid));
  const rest = `at rest after ${((Date.now() - started) / 1000).toFixed(0)} s`;
  console.log(`# figure: memory ${rest}, ${label}: ${pss.toFixed(1)} MiB PSS (${each}; ${rss.toFixed(0)} MiB RSS); budget ${budget} MiB; ratio ${(pss / budget).toFixed(2)}`);
  if (joint === null) {
    console.log('# the page frames of /proc/<pid>/pagemap are readable by root only: no ceiling checked');
  } else {
    console.log(`# figure: memory ${rest}, ${label}: ${joint.toFixed(0)} MiB resident in the three together, each page once; budget ${budget} MiB; ratio ${(joint / budget).toFixed(2)}`);
    assert.ok(joint < ceiling, `${joint.toFixed(0)} MiB resident, more than ${ceiling} MiB`);
  }
  return pss;
}

/**
 * The inode numbers of the folders a process watches, from its inotify descriptors: each
 * panel watches the folder it lists, so this tells which folders the window lists without
 * asking the page.
 */
function watchedFolders(pid) {
  const found = new Set();
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fdinfo`);
  } catch {
    return found;  // ended
  }
  for (const fd of fds) {
    let info = '';
    try {
      info = readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8');
    } catch {
      continue;  // closed meanwhile
    }
    for (const m of info.matchAll(/^inotify wd:\S+ ino:([0-9a-f]+) /gm)) found.add(parseInt(m[1], 16));
  }
  return found;
}

/** Ends a session started here and waits until the program has left the bus. */
async function endProgram(session) {
  await session.end();
  await waitUntil('the program to end', async () => !(await busNameOwned(env, APP_BUS_NAME)), 20000);
}

/**
 * One start of the program: milliseconds from asking the driver for it to the frame that
 * first shows rows in both panels; whether GTK opened GLX in the program's process, and
 * whether a GL driver was loaded there at all.
 */
async function timedStart(run, kind) {
  const asked = Date.now();
  const s = await Window.start(run.driver, launch(kind, ['--probe-first-rows']));
  try {
    const painted = await waitUntil('the first rows painted', () => s.exec('return window.__firstRowsPainted ?? null;'));
    const program = processesOfHome(home).find((p) => role(p.name) === 'program');
    const maps = program ? readFileSync(`/proc/${program.pid}/maps`, 'utf8') : '';
    return { ms: painted - asked, glx: /libGLX_mesa/.test(maps), driver: /_dri\.so/.test(maps) };
  } finally {
    await endProgram(s);
  }
}

await runJourneys({ ...opts, home, env, Session: Window, screenshots: 'after' }, async (run) => {
  const { s, journey } = run;

  await journey('start-up: the first rows painted, with and without GL in the program\'s process', async () => {
    await timedStart(run, 'cpu');  // the first start creates the stored state: not counted
    const times = { cpu: [], gl: [] };
    const drivers = { cpu: 0, gl: 0 };
    for (let i = 0; i < STARTS; i++) {
      for (const kind of i % 2 ? ['gl', 'cpu'] : ['cpu', 'gl']) {
        const t = await timedStart(run, kind);
        // GTK opens no GLX in the program's process unless the user's settings put it back.
        assert.equal(t.glx, kind === 'gl', `${kind} start: GLX ${t.glx ? '' : 'not '}in the program's process`);
        times[kind].push(t.ms);
        if (t.driver) drivers[kind]++;
      }
    }
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    const show = (xs) => `${median(xs).toFixed(0)} ms median of ${xs.length} (${xs.map((x) => x.toFixed(0)).join(', ')})`;
    console.log(`# figure: start requested to the first rows painted: ${show(times.cpu)}; with GL in the program's process (the user's settings putting it back): ${show(times.gl)}; ratio ${(median(times.cpu) / median(times.gl)).toFixed(2)}; load ${load}`);
    console.log(`# a GL driver in the program's process: ${drivers.cpu} of ${STARTS} starts, ${drivers.gl} of ${STARTS} with GL put back`);
    assert.equal(drivers.cpu, 0, 'no GL driver may be loaded in the program\'s process unless the user puts GL back');
  });

  await run.start();
  await s().panelsListed();
  const paint = await s().exec(`return performance.getEntriesByType('paint').map((e) => e.name + ' ' + e.startTime.toFixed(0) + ' ms').join(', ')`);
  console.log(`# figure: first paint after the page's navigation started: ${paint}`);

  await journey('at rest on small folders', async () => {
    await s().openPath('left', small);
    await s().openPath('right', path.join(small, 'folder'));
    assert.equal((await s().pane('left')).names.length, 22);
    const total = await figures(() => s().painted(), 'small folders, the test build under WebDriver', BUDGET_SMALL, CEILING_SMALL);
    assert.ok(total > 0);
  });

  await journey('at rest with a folder of 100,000 entries', async () => {
    const big = path.join(home, 'big');
    mkdirSync(big);
    execFileSync('sh', ['-c', `cd "${big}" && seq -f 'file_%06g.dat' 1 100000 | xargs touch`]);
    await s().openPath('left', big);
    await waitUntil('the whole folder counted', async () => /\/ 100,?000 files/.test((await s().pane('left')).status));
    const total = await figures(() => s().painted(), '100,000 entries', BUDGET_BIG, CEILING_BIG);
    assert.ok(total > 0);
  });

  await journey('at rest on small folders, with GL in the program\'s process as the user\'s settings can put it back', async () => {
    await endProgram(s());
    run.session = await Window.start(run.driver, launch('gl'));
    await s().panelsListed();
    await s().openPath('left', small);
    await s().openPath('right', path.join(small, 'folder'));
    const total = await figures(() => s().painted(), 'small folders, GL in the program\'s process', BUDGET_SMALL, CEILING_SMALL);
    assert.ok(total > 0);
  });

  await journey('the shipped program at rest on the same small folders, started as users start it', async () => {
    // The build users run has no WebDriver, and WebDriver's own machinery in the window is not
    // the program's: here it is the shipped build, started bare, that is measured. Its panels
    // come back from the stored state: the small folder on the left, its folder on the right.
    await endProgram(s());
    run.session = null;
    const child = spawn(opts.shipped, [], { env, stdio: 'ignore' });
    try {
      const wanted = [small, path.join(small, 'folder')].map((dir) => statSync(dir).ino);
      const listed = () => waitUntil('both panels listing their folders', () => {
        const watched = watchedFolders(child.pid);
        return wanted.every((ino) => watched.has(ino));
      }, 30000);
      const total = await figures(listed, 'small folders, the shipped program', BUDGET_SMALL, CEILING_SMALL);
      assert.ok(total > 0);
      // What only a few commands use is opened on their first use, not at start.
      const maps = readFileSync(`/proc/${child.pid}/maps`, 'utf8');
      for (const lib of ['libcrypto.so', 'libarchive.so', 'libtag.so']) {
        assert.ok(!maps.includes(lib), `${lib} is loaded in the program's process at rest`);
      }
    } finally {
      child.kill('SIGTERM');
      await waitUntil('the program to end', async () => !(await busNameOwned(env, APP_BUS_NAME)), 20000);
    }
  });
});
