import test from 'node:test';
import assert from 'node:assert/strict';
import {
  STORE_KEY, LEGACY_STORE_KEY, defaultSettings, loadStore, mergeSettings, restoreTabs, activeFrom,
  buildPersisted, writeStore,
} from '../../ui/app/base/settings.js';

function storage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
  };
}

const legacy = JSON.stringify({ settings: { theme: 'dracula' }, active: 'right' });

test('loadStore reads the former key only while the new one does not exist', () => {
  assert.deepEqual(loadStore(storage()), {});
  assert.deepEqual(loadStore(storage({ [LEGACY_STORE_KEY]: legacy })), JSON.parse(legacy));
  const both = storage({ [STORE_KEY]: '{"active":"left"}', [LEGACY_STORE_KEY]: legacy });
  assert.deepEqual(loadStore(both), { active: 'left' });
  // A damaged or empty new key gives the defaults; the former key is not consulted.
  for (const damaged of ['{not json', '', 'null', 'false', '0', '""', '[1,2]', '5']) {
    const s = storage({ [STORE_KEY]: damaged, [LEGACY_STORE_KEY]: legacy });
    assert.deepEqual(loadStore(s), {}, `stored ${JSON.stringify(damaged)}`);
  }
});

test('loadStore survives a storage that throws', () => {
  const throwing = { getItem() { throw new Error('SecurityError'); } };
  assert.deepEqual(loadStore(throwing), {});
});

test('the first write goes under the new key and leaves the former key alone', () => {
  const s = storage({ [LEGACY_STORE_KEY]: legacy });
  const stored = loadStore(s);
  const settings = mergeSettings(stored);
  const panes = { left: restoreTabs(stored.panes?.left), right: restoreTabs(stored.panes?.right) };
  assert.equal(writeStore(s, buildPersisted(settings, activeFrom(stored), panes)), true);
  assert.equal(s.map.get(LEGACY_STORE_KEY), legacy);
  const written = JSON.parse(s.map.get(STORE_KEY));
  assert.equal(written.settings.theme, 'dracula');
  assert.equal(written.active, 'right');
  assert.equal(loadStore(s).settings.theme, 'dracula');
});

test('a storage that refuses the write is ignored', () => {
  const full = { setItem() { throw new Error('QuotaExceededError'); } };
  assert.equal(writeStore(full, { settings: {} }), false);
});

test('mergeSettings: defaults, stored values win, unknown keys kept after the known ones', () => {
  assert.deepEqual(mergeSettings({}), defaultSettings());
  const merged = mergeSettings({ settings: { packFormat: '7z', zoom: 1.25, future: { a: 1 } } });
  assert.equal(merged.zoom, 1.25);
  assert.equal(merged.packFormat, '7z');
  const keys = Object.keys(merged);
  assert.deepEqual(keys.slice(0, 19), Object.keys(defaultSettings()));
  assert.deepEqual(keys.slice(19), ['packFormat', 'future']);
  // Each call starts from fresh defaults: collections are not shared between merges.
  mergeSettings({}).favourites.push('x');
  assert.deepEqual(mergeSettings({}).favourites, []);
});

test('mergeSettings repairs the four collections and ignores a settings value that is not an object', () => {
  const merged = mergeSettings({
    settings: { fileColors: 'x', favourites: {}, popularHidden: null, visits: [] },
  });
  assert.deepEqual(merged.fileColors, []);
  assert.deepEqual(merged.favourites, []);
  assert.deepEqual(merged.popularHidden, []);
  assert.deepEqual(merged.visits, {});
  assert.deepEqual(mergeSettings({ settings: null }), defaultSettings());
  assert.deepEqual(mergeSettings({ settings: [1] }), defaultSettings());
  assert.deepEqual(mergeSettings({ settings: { visits: null } }).visits, {});
  const kept = { '/a': { n: 3, t: 1 } };
  assert.deepEqual(mergeSettings({ settings: { visits: kept } }).visits, kept);
});

test('restoreTabs: one tab at ~ when none, cur limited, damaged fields replaced', () => {
  const home = { path: '~', sort: { key: 'name', desc: false }, pinned: false, jump: '' };
  assert.deepEqual(restoreTabs(undefined), { tabs: [home], cur: 0 });
  assert.deepEqual(restoreTabs({ cur: 3, tabs: [] }), { tabs: [home], cur: 0 });
  const three = { cur: 7, tabs: [{ path: '/a' }, { path: '/b' }, { path: '/c' }] };
  assert.equal(restoreTabs(three).cur, 2);
  assert.equal(restoreTabs({ cur: -1, tabs: [{ path: '/a' }] }).cur, 0);
  assert.equal(restoreTabs({ cur: 'x', tabs: [{ path: '/a' }, { path: '/b' }] }).cur, 0);
  const [t] = restoreTabs({
    tabs: [{ path: '/p', sort: { key: 'date', desc: true }, pinned: true, jump: '/j' }],
  }).tabs;
  assert.deepEqual(t, { path: '/p', sort: { key: 'date', desc: true }, pinned: true, jump: '/j' });
  const [bad] = restoreTabs({ tabs: [{ path: 5, sort: { key: 'colour' }, pinned: 'yes', jump: 1 }] }).tabs;
  assert.deepEqual(bad, home);
  assert.equal(restoreTabs({ tabs: [null, 'x', { path: '/ok' }] }).tabs.length, 1);
});

test('activeFrom: right only when stored so', () => {
  assert.equal(activeFrom({ active: 'right' }), 'right');
  for (const v of ['left', 'middle', undefined, null, 1]) assert.equal(activeFrom({ active: v }), 'left');
  assert.equal(activeFrom(undefined), 'left');
});

test('buildPersisted writes keys in order, pinned and jump only when set', () => {
  const settings = defaultSettings();
  const tab = (path, extra = {}) => ({ path, sort: { key: 'name', desc: false }, pinned: false, jump: '', entries: [1], ...extra });
  const panes = {
    left: { cur: 1, tabs: [tab('/a'), tab('/b', { pinned: true, jump: '/j' })] },
    right: { cur: 0, tabs: [tab('/c')] },
  };
  const out = buildPersisted(settings, 'left', panes);
  assert.deepEqual(Object.keys(out), ['settings', 'active', 'panes']);
  assert.deepEqual(Object.keys(out.panes), ['left', 'right']);
  assert.deepEqual(out.panes.left.tabs, [
    { path: '/a', sort: { key: 'name', desc: false } },
    { path: '/b', sort: { key: 'name', desc: false }, pinned: true, jump: '/j' },
  ]);
  assert.equal(out.panes.left.cur, 1);
  assert.equal(JSON.stringify(out).includes('entries'), false);
});
