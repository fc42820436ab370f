// The bridge's user script (src/shell/bridge.js), run as it is against a fake message
// channel: what the page gets from window.__dorvane, and what it posts to the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const source = readFileSync(fileURLToPath(new URL('../../src/shell/bridge.js', import.meta.url)), 'utf8');

// A window whose channel answers each posted message with reply(msg) (a string or a promise).
function load(reply) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        dorvane: {
          postMessage(text) {
            assert.equal(typeof text, 'string', 'the script posts JSON text');
            const msg = JSON.parse(text);
            posted.push(msg);
            return Promise.resolve(reply(msg));
          },
        },
      },
    },
  };
  const errors = [];
  const context = vm.createContext({
    window,
    setTimeout: (fn) => {
      try { fn(); } catch (e) { errors.push(e); }
    },
  });
  vm.runInContext(source, context);
  return { api: window.__dorvane, emit: window.__dorvaneEmit, window, posted, errors, context };
}

const ok = (v) => JSON.stringify({ ok: v });
const err = (t) => JSON.stringify({ err: t });

test('invoke resolves with the parsed answer and sends the args object', async () => {
  const b = load(() => ok({ dir: '/home/u', focus: null }));
  assert.deepEqual({ ...(await b.api.invoke('startup_path')) }, { dir: '/home/u', focus: null });
  await b.api.invoke('list_dir', { path: '/', showHidden: false });
  assert.deepEqual(b.posted.map((m) => ({ ...m, args: m.args && { ...m.args } })), [
    { k: 'invoke', cmd: 'startup_path', args: {}, bytes: false },
    { k: 'invoke', cmd: 'list_dir', args: { path: '/', showHidden: false }, bytes: false },
  ]);
});

test('invoke rejects with the plain error text, not an Error', async () => {
  const b = load(() => err('/x: No such file or directory (os error 2)'));
  await assert.rejects(b.api.invoke('list_dir', { path: '/x' }), (e) => {
    assert.equal(e, '/x: No such file or directory (os error 2)');
    return true;
  });
});

test('a failing channel or an unreadable answer still rejects with text', async () => {
  const down = load(() => Promise.reject(new Error('channel closed')));
  await assert.rejects(down.api.invoke('x'), (e) => e === 'channel closed');
  const garbage = load(() => 'not json');
  await assert.rejects(garbage.api.invoke('x'), (e) => typeof e === 'string');
  const cyclic = {};
  cyclic.self = cyclic;
  const b = load(() => ok(null));
  await assert.rejects(b.api.invoke('x', cyclic), (e) => typeof e === 'string');
  assert.equal(b.posted.length, 0);
});

test('binary args are sent as a bytes payload without args', async () => {
  const b = load(() => ok(null));
  await b.api.invoke('list_places', new ArrayBuffer(4));
  await b.api.invoke('list_places', new Uint8Array(2));
  // The realm's own typed arrays count too (the page runs in one realm).
  await b.api.invoke('list_places', vm.runInContext('new Uint8Array(1)', b.context));
  for (const m of b.posted) {
    assert.equal(m.bytes, true);
    assert.equal('args' in m, false);
  }
});

test('window, webview, app and path calls post their own kinds', async () => {
  const b = load((m) => (m.k === 'version' ? ok('0.16.1') : m.k === 'homeDir' ? err('no home folder') : ok(null)));
  await b.api.window.setTitle('Dorvane — /tmp');
  await b.api.window.close();
  await b.api.webview.setZoom(1.25);
  assert.equal(await b.api.app.getVersion(), '0.16.1');
  await b.api.app.getShellVersion();
  await assert.rejects(b.api.path.homeDir(), (e) => e === 'no home folder');
  assert.deepEqual(b.posted.map((m) => ({ ...m })), [
    { k: 'setTitle', title: 'Dorvane — /tmp' },
    { k: 'close' },
    { k: 'setZoom', factor: 1.25 },
    { k: 'version' },
    { k: 'shellVersion' },
    { k: 'homeDir' },
  ]);
});

test('listen delivers parsed payloads in arrival order until removed', () => {
  const b = load(() => ok(null));
  const seen = [];
  const stop = b.api.listen('dir-changed', (p) => seen.push(['a', p]));
  b.api.listen('dir-changed', (p) => seen.push(['b', p]));
  b.api.listen('open-path', (p) => seen.push(['open', p.dir, p.focus]));
  b.emit('dir-changed', '"left"');
  b.emit('open-path', '{"dir":"/tmp","focus":null}');
  stop();
  b.emit('dir-changed', '"right"');
  b.emit('nobody-listens', '1');
  assert.deepEqual(seen, [['a', 'left'], ['b', 'left'], ['open', '/tmp', null], ['b', 'right']]);
});

test('a throwing listener does not stop the others', () => {
  const b = load(() => ok(null));
  const seen = [];
  b.api.listen('job-done', () => { throw new Error('boom'); });
  b.api.listen('job-done', (p) => seen.push(p.id));
  b.emit('job-done', '{"id":3}');
  assert.deepEqual(seen, [3]);
  assert.equal(b.errors.length, 1);
});

test('the globals cannot be replaced, extended or redefined', () => {
  const b = load(() => ok(null));
  const { api } = b;
  assert.ok(Object.isFrozen(api));
  for (const part of ['window', 'webview', 'app', 'path']) assert.ok(Object.isFrozen(api[part]), part);
  for (const name of ['__dorvane', '__dorvaneEmit']) {
    const d = Object.getOwnPropertyDescriptor(b.window, name);
    assert.equal(d.writable, false);
    assert.equal(d.configurable, false);
  }
  // Running the script again (a second injection) keeps the first objects.
  vm.runInContext(source, b.context);
  assert.equal(b.window.__dorvane, api);
});

test('without the shell channel the script defines nothing', () => {
  const window = {};
  vm.runInContext(source, vm.createContext({ window, setTimeout }));
  assert.equal(window.__dorvane, undefined);
});
