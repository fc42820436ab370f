// Start-up decisions: where the panels open.
import test from 'node:test';
import assert from 'node:assert/strict';
import { applyStartupLocation } from '../../ui/app/wiring/startup.js';
import { newTab } from '../../ui/app/panels/model.js';
import { trimHome } from '../../ui/app/wiring/init.js';

const pane = (...tabs) => ({ id: 'left', tabs, cur: 0, el: null });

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

test('home folder without trailing slash', () => {
  assert.equal(trimHome('/home/u/'), '/home/u');
  assert.equal(trimHome('/home/u'), '/home/u');
  assert.equal(trimHome('/'), '/');
  assert.equal(trimHome(''), '');
});
