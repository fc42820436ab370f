// The journeys' harness: what every journey file needs to drive the real program through
// WebKitWebDriver's HTTP API with plain fetch, nothing page-specific.
//
//   parseArgs(names)            the --name value pairs of the command line; each of `names`
//                               is required; --output is created.
//   makeHome(prefix, options)   a private home with its XDG folders, and the environment
//                               that points the program at it.
//   sleep(ms), waitUntil(what, fn, timeoutMs)
//                               polling for a condition; waitUntil gives fn's first truthy
//                               value, or throws "timed out waiting for <what>".
//   KEY                         WebDriver's codes of the special keys.
//   startDriver(env)            WebKitWebDriver on a free port, answering; .wd(method, url,
//                               body) talks to it, .log() is what it printed, .stop() ends it.
//   Session                     one WebDriver session, that is one run of the program:
//                               exec, settle, keys, type, painted, screenshot, end.
//   busNameOwned(env, name)     whether a name is owned on the session bus.
//   endLeftovers(home)          ends every process still running with the run's home.
//   runJourneys(options, body)  runs a file's journeys, one after the other, and reports.
//
// Every file runs inside its own X server and session bus (xvfb-run -a, dbus-run-session),
// with its own home and driver port, so several files can run at the same time.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);

/** The `--name value` pairs of argv as an object; every name in `required` must be there. */
export function parseArgs(required, argv = process.argv.slice(2)) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const k of required) if (!out[k]) throw new Error(`missing --${k}`);
  if (out.output) mkdirSync(out.output, { recursive: true });
  return out;
}

/**
 * A temporary home with XDG config, data and cache folders inside it, so that nothing of the
 * user's own state is read or written. With `disclaimerAccepted` the first-start disclaimer
 * is marked accepted up front. Gives { home, xdg, env }: env is this process's environment
 * with HOME and the XDG folders replaced.
 */
export function makeHome(prefix, { disclaimerAccepted = false } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), prefix));
  const xdg = {
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  for (const dir of Object.values(xdg)) mkdirSync(dir, { recursive: true });
  if (disclaimerAccepted) {
    mkdirSync(path.join(xdg.XDG_CONFIG_HOME, 'dorvane'), { recursive: true });
    writeFileSync(path.join(xdg.XDG_CONFIG_HOME, 'dorvane/disclaimer-accepted'), '1');
  }
  const env = { ...process.env, HOME: home, ...xdg, NO_AT_BRIDGE: '1' };
  return { home, xdg, env };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Calls fn every 50 ms until it gives something truthy, and gives that. A throw from fn
 * counts as "not yet"; the last one is named in the time-out's message.
 */
export async function waitUntil(what, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
    await sleep(50);
  }
}

/** WebDriver's codes of the special keys, for Session.keys. */
export const KEY = {
  backspace: '\uE003', tab: '\uE004', enter: '\uE007', shift: '\uE008', ctrl: '\uE009',
  escape: '\uE00C', space: '\uE00D', end: '\uE010', home: '\uE011', up: '\uE013', down: '\uE015',
  f2: '\uE032', f7: '\uE037', f8: '\uE038',
};

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A running WebKitWebDriver. */
export class Driver {
  constructor(port, env) {
    this.port = port;
    this.lines = [];
    this.exited = null;
    this.proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => this.lines.push(String(d)));
    this.proc.stderr.on('data', (d) => this.lines.push(String(d)));
    this.ended = new Promise((resolve) => {
      this.proc.on('error', (e) => { this.exited = String(e); resolve(); });
      this.proc.on('exit', (code, signal) => { this.exited = `ended with ${signal ?? code}`; resolve(); });
    });
  }

  /** One request; gives the answer's value, throws WebDriver's error as text. */
  async wd(method, url, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${url}`, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const json = await res.json();
    if (json?.value?.error) throw new Error(`${method} ${url}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  /** Waits until the driver answers that it is ready; fails at once when it ended. */
  ready(timeoutMs = 20000) {
    return waitUntil('WebKitWebDriver', async () => {
      if (this.exited) throw new Error(`WebKitWebDriver ${this.exited}`);
      return (await this.wd('GET', '/status')).ready;
    }, timeoutMs);
  }

  /** The last `n` lines the driver printed. */
  log(n = 40) {
    return this.lines.join('').split('\n').slice(-n).join('\n');
  }

  /**
   * Ends the driver and waits for it (SIGKILL after 5 s). Its output pipes are closed on our
   * side: a browser it started and left behind holds them too, and must not keep this
   * process waiting for their end.
   */
  async stop() {
    if (!this.exited) {
      this.proc.kill('SIGTERM');
      await Promise.race([this.ended, sleep(5000)]);
      if (!this.exited) {
        this.proc.kill('SIGKILL');
        await this.ended;
      }
    }
    this.proc.stdout.destroy();
    this.proc.stderr.destroy();
  }
}

/**
 * Starts WebKitWebDriver on a free port and waits until it answers. The port is free when
 * picked but another run may take it before the driver binds it, so a driver that ends
 * before it is ready is started again on another port.
 */
export async function startDriver(env, attempts = 5) {
  for (let i = 1; ; i++) {
    const driver = new Driver(await freePort(), env);
    try {
      await driver.ready();
      return driver;
    } catch (e) {
      await driver.stop();
      if (i >= attempts || !driver.exited) throw new Error(`${e.message}\n${driver.log()}`);
    }
  }
}

/** The program's name on the session bus while it runs. */
export const APP_BUS_NAME = 'org.dorvane.Dorvane';

/** Whether `name` has an owner on the session bus this process runs on. */
export async function busNameOwned(env, name) {
  const { stdout } = await execFileP('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`], { env });
  return /boolean true/.test(stdout);
}

/**
 * One WebDriver session: the program started with --automation and its page loaded. The
 * file-specific page readers live in subclasses (see page.mjs).
 */
export class Session {
  /**
   * Starts the program through the driver and waits until its page has loaded. `args` are
   * the program's arguments (a `binary` such as /usr/bin/env takes the program's path
   * among them).
   */
  static async start(driver, { binary, output, args = ['--automation'] }) {
    const value = await driver.wd('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    const s = new this(driver, value.sessionId, output);
    await s.pageLoaded();
    return s;
  }

  constructor(driver, id, output) {
    this.driver = driver;
    this.id = id;
    this.output = output;
  }

  /** A request within this session: `url` is the part after /session/{id}. */
  wd(method, url, body) {
    return this.driver.wd(method, `/session/${this.id}${url}`, body);
  }

  /** The page of our own origin, complete, with the bridge in place. */
  pageLoaded() {
    return waitUntil('the page to load', async () => {
      const [href, state, bridge] = await this.exec(
        'return [location.href, document.readyState, typeof window.__dorvane];');
      return href === 'dorvane://localhost/index.html' && state === 'complete' && bridge === 'object';
    }, 30000);
  }

  /** Runs a function body in the page; its return value comes back. */
  exec(body, args = []) {
    return this.wd('POST', '/execute/sync', { script: body, args });
  }

  /**
   * Runs an expression that gives a promise, and gives {ok: value} or {err: text} as it
   * settled, so that a rejection with a plain text is seen as it is.
   */
  settle(promiseExpr) {
    return this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => ${promiseExpr}).then((v) => done({ ok: v === undefined ? null : v }),
                                                         (e) => done({ err: String(e) }));`,
      args: [],
    });
  }

  /** Presses the keys together (in order) and lets them go (in reverse order). */
  async keys(...values) {
    const actions = [];
    for (const v of values) actions.push({ type: 'keyDown', value: v });
    for (const v of [...values].reverse()) actions.push({ type: 'keyUp', value: v });
    await this.wd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** Types text one key at a time. */
  async type(text) {
    for (const ch of text) await this.keys(ch);
  }

  /**
   * Waits until what the page changed is on screen: fonts loaded, every animation and
   * transition that can end has ended, and two frames drawn after that.
   */
  painted() {
    return this.settle(`(async () => {
      await document.fonts.ready;
      const ending = document.getAnimations().filter((a) => a.playState === 'running'
        && a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(ending.map((a) => a.finished.catch(() => {})));
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => r()));
    })()`);
  }

  /** Saves a picture of the window as <output>/<name>.png once the page has painted. */
  async screenshot(name) {
    await this.painted();
    const png = await this.wd('GET', '/screenshot');
    const file = path.join(this.output, `${name}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  /** Ends the session; the program may already be gone (its page closed the window). */
  async end() {
    try {
      await this.driver.wd('DELETE', `/session/${this.id}`);
    } catch {
      // nothing left to end
    }
  }
}

/** The processes other than this one whose environment has HOME=home, by pid. */
export function processesOfHome(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    if (Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`HOME=${home}\0`)) {
        const name = /^Name:\s*(.*)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? '?';
        found.push({ pid: Number(pid), name });
      }
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

/**
 * Ends what this run started and left behind: every process that still runs with the run's
 * own home (the program's web processes, or the program itself when the driver did not end
 * it) a few seconds after the program went. SIGTERM first, SIGKILL to what is still there
 * 5 s later. Gives the names of those that had to be ended.
 */
export async function endLeftovers(home) {
  const gone = () => processesOfHome(home).length === 0;
  try {
    await waitUntil('the run\'s processes to end by themselves', gone, 3000);
    return [];
  } catch {
    // some are still there
  }
  const left = processesOfHome(home);
  for (const { pid } of left) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
  try {
    await waitUntil('left-over processes to end', gone, 5000);
  } catch {
    for (const { pid } of processesOfHome(home)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
  return left.map((p) => p.name);
}

const slug = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);

/**
 * Runs one file's journeys. `body(run)` starts sessions and calls run.journey(name, fn) for
 * each; a journey that throws is reported and the next one still runs; a throw out of the
 * body itself is reported as a failure of the harness. At the end the driver is stopped,
 * `cleanup` run, a summary printed, and the home removed when everything passed (kept for
 * a look otherwise). The exit code is 1 when anything failed.
 *
 * options: binary, output, home, env; Session (the class to start, default Session);
 * screenshots: 'after' (every journey leaves a picture of how it ended, named
 * "NN-<journey name>"), 'failure' (only a failed one, named by failureShot(n)) or 'none';
 * cleanup: called once at the end; webDriver: false for a file that starts the program
 * itself, as a user would (no driver is started then, and run.start cannot be used).
 */
export async function runJourneys(options, body) {
  const {
    binary, output, home, env, Session: SessionClass = Session, screenshots = 'failure',
    failureShot = (n) => `failed-${String(n).padStart(2, '0')}`, cleanup = () => {}, webDriver = true,
  } = options;
  const results = [];
  let driver = null;

  const run = {
    driver: null,
    session: null,
    /** The current session (a restart replaces it). */
    s: () => run.session,
    /** Starts the program and makes it the current session. */
    async start() {
      run.session = await SessionClass.start(run.driver, { binary, output });
      return run.session;
    },
    /**
     * Closes the window from the page (or, given `signal`, sends that signal to the program), waits until the program has ended (its name is gone
     * from the bus, so everything it stores on the way out is written) and starts it again.
     */
    async restart({ signal = null } = {}) {
      if (signal) {
        // As a logout or `kill` would: the signal goes to the program itself, not to the page.
        const program = processesOfHome(home).filter((p) => p.name.startsWith('dorvane'));
        if (program.length === 0) throw new Error('no program to send the signal to');
        for (const { pid } of program) process.kill(pid, signal);
      } else {
        try {
          await run.session.exec('window.__dorvane.window.close(); return null;');
        } catch {
          // The answer may not make it out before the view goes.
        }
      }
      await waitUntil('the program to end', async () => !(await busNameOwned(env, APP_BUS_NAME)), 20000);
      await run.session.end();
      return run.start();
    },
    /** Runs one journey; fn gets the name of the journey's own screenshot. */
    async journey(name, fn) {
      const started = Date.now();
      const shot = `${String(results.length + 1).padStart(2, '0')}-${slug(name)}`;
      let ok = false;
      try {
        await fn(shot);
        ok = true;
        console.log(`ok - ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        console.log(`not ok - ${name}: ${e.stack ?? e}`);
      }
      results.push({ name, ok });
      const picture = screenshots === 'after' ? shot : screenshots === 'failure' && !ok ? failureShot(results.length) : null;
      if (picture && run.session) {
        try {
          await run.session.screenshot(picture);
        } catch {
          // No window to take a picture of.
        }
      }
      return ok;
    },
  };

  try {
    if (webDriver) driver = run.driver = await startDriver(env);
    await body(run);
  } catch (e) {
    results.push({ name: 'harness', ok: false });
    console.log(`not ok - harness: ${e.stack ?? e}`);
  } finally {
    // The program ends with its session; nothing of the run may outlive it, or the X server
    // and the bus it ran on would be waited for in vain.
    if (run.session) {
      await run.session.end();
      try {
        await waitUntil('the program to end with its session',
          async () => !(await busNameOwned(env, APP_BUS_NAME)), 15000);
      } catch (e) {
        console.log(`# ${e.message}`);
      }
    }
    await driver?.stop();
    try {
      await cleanup();
    } catch (e) {
      console.log(`# clean-up: ${e.message ?? e}`);
    }
    const ended = await endLeftovers(home);
    if (ended.length) console.log(`# ended what was left running: ${ended.join(', ')}`);
  }

  const failed = results.filter((r) => !r.ok);
  console.log(`# ${results.length - failed.length} of ${results.length} journeys passed; screenshots in ${output}`);
  if (failed.length) {
    if (driver) console.log('# WebKitWebDriver said:\n' + driver.log(40));
    process.exitCode = 1;
  } else {
    rmSync(home, { recursive: true, force: true });
  }
  return failed.length === 0;
}
