// The bridge's user script (src/shell/bridge.js), run as it is against a fake message
// channel: what the page gets from window.__dorvane, and what it posts to the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const source = readFileSync(fileURLToPath(new URL('../../src/shell/bridge.js', import.meta.url)), 'utf8');

// The page's Response, as far as the script uses it.
class FakeResponse {
  #status;
  #body;
  constructor(status, body) {
    this.#status = status;
    this.#body = body;
  }
  get status() { return this.#status; }
  text() { return Promise.resolve(this.#body); }
}

// A window whose channel answers each posted message with reply(msg) (a string or a promise),
// and whose fetch, when given, answers fetch(url, init) (a FakeResponse or a promise).
function load(reply, fetch) {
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
  const fetched = [];
  if (fetch) {
    window.fetch = (url, init) => {
      fetched.push({ url, init: { ...init } });
      return Promise.resolve(fetch(url, init));
    };
  }
  const errors = [];
  const context = vm.createContext({
    window,
    Response: FakeResponse,
    setTimeout: (fn) => {
      try { fn(); } catch (e) { errors.push(e); }
    },
  });
  vm.runInContext(source, context);
  return { api: window.__dorvane, emit: window.__dorvaneEmit, window, posted, fetched, errors, context };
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

test('a big answer is fetched once from the address the reply gives, and resolves as any other', async () => {
  const address = 'dorvane://localhost/.answer/0123456789abcdef0123456789abcdef';
  const listing = { path: '/x', entries: [{ name: 'caf\u00e9 \ud83d\ude00', isDir: false }], free: null, archive: null };
  const b = load(() => JSON.stringify({ at: address }), () => new FakeResponse(200, JSON.stringify({ ok: listing })));
  assert.deepEqual(JSON.parse(JSON.stringify(await b.api.invoke('list_dir', { path: '/x' }))), listing);
  assert.deepEqual(b.fetched, [{ url: address, init: { cache: 'no-store' } }]);
});

test('a fetched answer that fails rejects with text, like any other', async () => {
  const at = () => JSON.stringify({ at: 'dorvane://localhost/.answer/1' });
  const cases = [
    ['an error envelope', () => new FakeResponse(200, JSON.stringify({ err: '/x: Permission denied (os error 13)' })),
      '/x: Permission denied (os error 13)'],
    ['a refused address', () => new FakeResponse(404, 'this answer was read already or is no longer kept'),
      'this answer was read already or is no longer kept'],
    ['a failed load', () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    ['a body that is not JSON', () => new FakeResponse(200, '{"ok":[1,'), 'malformed answer from the shell'],
  ];
  for (const [what, answer, text] of cases) {
    const b = load(at, answer);
    await assert.rejects(b.api.invoke('list_dir', { path: '/x' }), (e) => {
      assert.equal(e, text, what);
      return true;
    });
  }
  // An address that is not text, or a window without fetch, cannot be followed.
  const notText = load(() => JSON.stringify({ at: 5 }), () => new FakeResponse(200, '{"ok":1}'));
  await assert.rejects(notText.api.invoke('x'), (e) => e === 'malformed answer from the shell');
  assert.equal(notText.fetched.length, 0);
  const noFetch = load(at);
  await assert.rejects(noFetch.api.invoke('x'), (e) => e === 'malformed answer from the shell');
});

test('the page replacing fetch or Response later does not reach the bridge', async () => {
  const b = load(() => JSON.stringify({ at: 'dorvane://localhost/.answer/2' }), () => new FakeResponse(200, '{"ok":[7]}'));
  b.window.fetch = () => Promise.resolve(new FakeResponse(200, '{"ok":"forged"}'));
  const { text } = FakeResponse.prototype;
  try {
    vm.runInContext('Response.prototype.text = () => Promise.resolve(\'{"ok":"forged"}\');', b.context);
    assert.deepEqual([...await b.api.invoke('x')], [7]);
    assert.equal(b.fetched.length, 1);
  } finally {
    FakeResponse.prototype.text = text;
  }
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

test('emit answers whether a listener held on to the event (the page keeping its window open)', () => {
  const b = load(() => ok(null));
  assert.equal(b.emit('close-requested', 'null'), false, 'nobody listens');
  b.api.listen('close-requested', () => undefined);
  b.api.listen('close-requested', () => 'yes');
  assert.equal(b.emit('close-requested', 'null'), false, 'only true holds it');
  b.api.listen('close-requested', () => { throw new Error('boom'); });
  b.api.listen('close-requested', () => true);
  assert.equal(b.emit('close-requested', 'null'), true);
  assert.equal(b.emit('close-requested', '{not json'), false);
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
