// Start-up decisions with a fake shell: where the panels open and the fallback to home.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setBridge } from '../../ui/app/bridge.js';
import { applyStartupLocation, firstLoad } from '../../ui/app/startup.js';
import { newTab } from '../../ui/app/model.js';
import { loadDir } from '../../ui/app/load.js';
import { trimHome } from '../../ui/app/init.js';

const pane = (...tabs) => ({ id: 'left', tabs, cur: 0, el: null });

function fakeShell(folders) {
  const calls = [];
  setBridge({
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd !== 'list_dir') return Promise.reject(`Command ${cmd} not found`);
      const path = args.path === '~' ? '/home/u' : args.path;
      if (!(path in folders)) return Promise.reject(`${path}: No such file or directory (os error 2)`);
      return Promise.resolve({ path, entries: folders[path], free: 10, archive: null });
    },
    listen: () => () => {},
  });
  return calls;
}

test('a start-up location replaces the current folder, or opens after a pinned tab', () => {
  const plain = pane(newTab('/a'), newTab('/b'));
  applyStartupLocation(plain, { dir: '/x', focus: 'f' });
  assert.deepEqual(plain.tabs.map((t) => t.path), ['/x', '/b']);
  assert.equal(plain.cur, 0);

  const pinned = pane(newTab('/a', undefined, { pinned: true }), newTab('/b'));
  applyStartupLocation(pinned, { dir: '/x', focus: null });
  assert.deepEqual(pinned.tabs.map((t) => [t.path, t.pinned]), [['/a', true], ['/x', false], ['/b', false]]);
  assert.equal(pinned.cur, 1);

  for (const none of [null, undefined, {}, { dir: '' }, { dir: 5 }]) {
    const p = pane(newTab('/a'));
    applyStartupLocation(p, none);
    assert.deepEqual(p.tabs.map((t) => t.path), ['/a']);
  }
});

test('first load lists the stored folder and stores the answered path', async () => {
  const calls = fakeShell({ '/home/u/docs': [{ name: 'b', isDir: false }, { name: 'a', isDir: true }] });
  const p = pane(newTab('/home/u/docs'));
  await firstLoad(p);
  assert.equal(p.tabs[0].path, '/home/u/docs');
  assert.deepEqual(p.tabs[0].entries.map((e) => e.name), ['..', 'a', 'b'], 'folders first');
  assert.deepEqual(calls, [
    ['list_dir', { path: '/home/u/docs', showHidden: false }],
    ['watch_dir', { pane: 'left', path: '/home/u/docs' }],
  ]);
});

test('a stored folder that cannot be listed gives way to the home folder', async () => {
  const calls = fakeShell({ '/home/u': [] });
  const p = pane(newTab('/gone', undefined, { pinned: true }));
  await firstLoad(p);
  assert.equal(p.tabs[0].path, '/home/u');
  assert.equal(p.tabs.length, 1, 'even a pinned tab moves itself');
  assert.deepEqual(calls.filter((c) => c[0] === 'list_dir').map((c) => c[1].path), ['/gone', '~']);
});

test('an answer overtaken by a newer load of the same tab is dropped', async () => {
  let release;
  setBridge({
    invoke: (cmd, args) =>
      args.path === '/slow'
        ? new Promise((r) => { release = () => r({ path: '/slow', entries: [], free: null, archive: null }); })
        : Promise.resolve({ path: '/fast', entries: [], free: null, archive: null }),
  });
  const p = pane(newTab('/start'));
  const slow = loadDir(p, '/slow');
  assert.equal(await loadDir(p, '/fast'), true);
  release();
  assert.equal(await slow, undefined);
  assert.equal(p.tabs[0].path, '/fast');
});

test('a missing shell bridge rejects with text instead of throwing', async () => {
  setBridge(null);
  const p = pane(newTab('/a'));
  assert.equal(await loadDir(p, '/a', { silent: true }), false);
});

test('home folder without trailing slash', () => {
  assert.equal(trimHome('/home/u/'), '/home/u');
  assert.equal(trimHome('/home/u'), '/home/u');
  assert.equal(trimHome('/'), '/');
  assert.equal(trimHome(''), '');
});
