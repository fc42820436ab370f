// Popular folders: frecency, recording visits and trimming them, ranking the page's visits
// with zoxide's scores, and the list dialog (bars, Enter, Ctrl+Enter, Delete hiding a folder).
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { panes, view, T } = await import('../../ui/app/panels/model.js');
const { loadDir, refresh } = await import('../../ui/app/panels/load.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');
const { settings, STORE_KEY } = await import('../../ui/app/base/settings.js');
const { frecency, recordVisit, rankPopular, topScore, barPercent, VISITS_MAX } = await import(
  '../../ui/app/features/popular/popular.js'
);

registerFeatures();
document.addEventListener('keydown', onKeyDown);

const HOME = '/home/u';
const NOW = Date.UTC(2026, 0, 10, 12);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

test('frecency weighs the count by the age of the latest visit', () => {
  const cases = [
    [[3, NOW - 30 * MIN], 12],
    [[10, NOW - 2 * DAY], 5],
    [[8, NOW - 10 * DAY], 2],
    [[1, NOW - HOUR], 2], // one hour is no longer "less than an hour"
    [[1, NOW - 24 * HOUR + 1], 2],
    [[1, NOW - 168 * HOUR], 0.25],
    [[2, NOW], 8],
    ['broken', 0],
  ];
  for (const [record, want] of cases) assert.equal(frecency(record, NOW), want, JSON.stringify(record));
});

test('visits count up; the root and the home folder are never recorded', () => {
  const visits = {};
  assert.equal(recordVisit(visits, '/srv', NOW - 5, HOME), true);
  recordVisit(visits, '/srv', NOW, HOME);
  for (const p of ['/', HOME, '~']) assert.equal(recordVisit(visits, p, NOW, HOME), false, p);
  assert.deepEqual(visits, { '/srv': [2, NOW] });
});

test('the 301st folder removes the one of lowest frecency, not the oldest', () => {
  const visits = {};
  // The first recorded is old but often visited; a recent one was visited once a week ago.
  visits['/first'] = [100, NOW - 30 * DAY];
  for (let i = 0; i < VISITS_MAX - 2; i++) visits[`/d${i}`] = [1, NOW - 10 * MIN];
  visits['/weak'] = [1, NOW - 8 * DAY];
  assert.equal(Object.keys(visits).length, VISITS_MAX);
  recordVisit(visits, '/new', NOW, HOME);
  assert.equal(Object.keys(visits).length, VISITS_MAX);
  assert.ok(!('/weak' in visits));
  assert.ok('/first' in visits && '/new' in visits);

  // Among equal values the earlier recorded goes first.
  const ties = {};
  for (let i = 0; i < VISITS_MAX; i++) ties[`/t${i}`] = [1, NOW - 10 * DAY];
  recordVisit(ties, '/fresh', NOW, HOME);
  assert.ok(!('/t0' in ties) && '/t1' in ties && '/fresh' in ties);
});

test('ranking adds the page\'s frecency to zoxide\'s scores and leaves out hidden, home and root', () => {
  const items = rankPopular({
    zoxide: [['/z/src', 20], ['/z/docs', 30], [HOME, 99], ['/', 50], ['/z/inf', null], ['/z/hidden', 70]],
    existing: ['/z/src', '/p/own', '/p/equal'],
    visits: {
      '/z/src': [2, NOW - 10 * MIN],
      '/p/own': [3, NOW - 30 * MIN],
      '/p/gone': [50, NOW],
      '/p/equal': [15, NOW - 10 * DAY],
    },
    hidden: ['/z/hidden'],
    home: HOME,
    now: NOW,
  });
  assert.deepEqual(items.map((i) => [i.path, i.score]), [
    ['/z/docs', 30],
    ['/z/src', 28],
    ['/p/own', 12],
    ['/p/equal', 3.75],
    ['/z/inf', 0],
  ]);
  assert.equal(items[1].text, '/z/src');
  const homeItems = rankPopular({ zoxide: [[`${HOME}/Src`, 1]], home: HOME, now: NOW });
  assert.equal(homeItems[0].text, '~/src', 'matched in lower case as shown');
  // Equal scores keep zoxide's folders before the page's own.
  const equal = rankPopular({
    zoxide: [['/z/a', 4]],
    existing: ['/p/b'],
    visits: { '/p/b': [1, NOW] },
    home: HOME,
    now: NOW,
  });
  assert.deepEqual(equal.map((i) => i.path), ['/z/a', '/p/b']);
  assert.equal(rankPopular({ zoxide: Array.from({ length: 150 }, (_, i) => [`/d${i}`, i]), now: NOW }).length, 100);
});

test('bars: the top row is full, a tiny share still shows 4 %', () => {
  assert.equal(topScore([]), 1);
  assert.equal(topScore([{ score: 0 }]), 1);
  assert.equal(topScore([{ score: 8 }, { score: 2 }]), 8);
  assert.equal(barPercent(8, 8), 100);
  assert.equal(barPercent(0.08, 8), 4);
  assert.equal(barPercent(2, 8), 25);
  assert.equal(barPercent(0, 1), 4);
});

async function setup(answers = {}) {
  const shell = fakeShell({
    [HOME]: [{ name: 'a', isDir: true }, { name: 'b', isDir: true }, { name: 'c', isDir: true }],
    '/srv': [{ name: 'x', isDir: true }],
  }, {
    zoxide_dirs: () => [],
    existing_dirs: ({ paths }) => paths.filter((p) => p !== '/gone'),
    ...answers,
  });
  view.homeDir = HOME;
  await showFolders(HOME, '/srv');
  settings.visits = {};
  settings.popularHidden = [];
  while (modalStack.length) modalStack[modalStack.length - 1].close(null);
  clearToasts();
  shell.calls.length = 0;
  return shell;
}

const dialog = () => modalStack[modalStack.length - 1]?.el ?? null;
const rowPaths = () =>
  [...dialog().querySelectorAll('.prow')].map((r) => `${r.querySelector('b').textContent} ${r.querySelector('.ppath').textContent}`);

test('visits are counted by navigation, not by reloads', async () => {
  await setup();
  await loadDir(panes.left, `${HOME}/a`);
  await loadDir(panes.left, `${HOME}/b`);
  await loadDir(panes.left, `${HOME}/a`);
  await refresh(panes.left, false);
  await loadDir(panes.left, `${HOME}/a`, { silent: true });
  await loadDir(panes.left, HOME);
  assert.deepEqual(Object.fromEntries(Object.entries(settings.visits).map(([p, r]) => [p, r[0]])), {
    [`${HOME}/a`]: 2,
    [`${HOME}/b`]: 1,
  });
  assert.deepEqual(Object.keys(JSON.parse(localStorage.getItem(STORE_KEY)).settings.visits), [`${HOME}/a`, `${HOME}/b`]);
});

test('Alt+↓ lists the ranked folders; Enter opens one in the panel that was active', async () => {
  const shell = await setup({ zoxide_dirs: () => [['/srv/x', 1], [HOME, 50], ['/', 9]] });
  const now = Date.now();
  settings.visits = { [`${HOME}/a`]: [3, now], [`${HOME}/b`]: [1, now], '/gone': [9, now] };
  press('ArrowDown', { altKey: true, target: document.body });
  for (let i = 0; i < 3; i++) await settle();
  assert.equal(dialog().querySelector('h2').textContent, 'Popular folders');
  assert.equal(dialog().querySelector('.palette-search').placeholder, 'Type part of a path, e.g. “dev lib”');
  assert.equal(
    dialog().querySelector('.body > .hint').textContent,
    'Ranked by how often and how recently you go there, in Dorvane and (through zoxide) in the shell.' +
      ' Enter opens, Ctrl+Enter opens in a new tab, Delete hides a folder from this list.',
  );
  assert.deepEqual(rowPaths(), ['a ~', 'b ~', 'x /srv']);
  const bars = [...dialog().querySelectorAll('.pbar')].map((b) => b.style.getPropertyValue('--w'));
  assert.deepEqual(bars, ['1', '0.33', '0.08']);
  assert.deepEqual(shell.sent('existing_dirs'), [{ paths: [`${HOME}/a`, `${HOME}/b`, '/gone'] }]);
  assert.ok('/gone' in settings.visits, 'a vanished folder stays recorded');

  const field = dialog().querySelector('.palette-search');
  field.value = 'srv';
  field.dispatchEvent(new window.Event('input'));
  press('Enter', { target: field });
  for (let i = 0; i < 3; i++) await settle();
  assert.equal(modalStack.length, 0);
  assert.equal(T(panes.left).path, '/srv/x');
  assert.equal(panes.left.tabs.length, 1);
});

test('Ctrl+Enter opens a new tab; Delete hides a folder for good', async () => {
  await setup({ zoxide_dirs: () => { throw 'zoxide: not installed'; } });
  const now = Date.now();
  settings.visits = { [`${HOME}/a`]: [3, now], [`${HOME}/c`]: [1, now] };
  view.active = 'right';
  press('ArrowDown', { altKey: true, target: document.body });
  for (let i = 0; i < 3; i++) await settle();
  assert.deepEqual(rowPaths(), ['a ~', 'c ~']);
  const field = dialog().querySelector('.palette-search');
  press('Delete', { target: field });
  assert.deepEqual(rowPaths(), ['c ~']);
  assert.deepEqual(settings.popularHidden, [`${HOME}/a`]);
  assert.ok(!(`${HOME}/a` in settings.visits));
  assert.deepEqual(JSON.parse(localStorage.getItem(STORE_KEY)).settings.popularHidden, [`${HOME}/a`]);
  press('Enter', { target: field, ctrlKey: true });
  for (let i = 0; i < 3; i++) await settle();
  assert.deepEqual(panes.right.tabs.map((t) => t.path), ['/srv', `${HOME}/c`]);
  assert.equal(panes.right.cur, 1);

  // Visiting a hidden folder again records it, but it never comes back to the list.
  await loadDir(panes.left, `${HOME}/a`);
  assert.ok(`${HOME}/a` in settings.visits);
  const hidden = rankPopular({ existing: Object.keys(settings.visits), visits: settings.visits, hidden: settings.popularHidden });
  assert.ok(!hidden.some((i) => i.path === `${HOME}/a`));
});

test('with no zoxide and no visits the list says nothing matches; a failed check lists every visit', async () => {
  await setup({ zoxide_dirs: () => { throw 'no'; } });
  press('ArrowDown', { altKey: true, target: document.body });
  for (let i = 0; i < 3; i++) await settle();
  assert.equal(dialog().querySelector('.palette-list').textContent, 'Nothing matches');
  modalStack[0].close(null);

  await setup({ existing_dirs: () => { throw 'failed'; } });
  settings.visits = { '/gone': [1, Date.now()] };
  press('ArrowDown', { altKey: true, target: document.body });
  for (let i = 0; i < 3; i++) await settle();
  assert.deepEqual(rowPaths(), ['gone /']);
  modalStack[0].close(null);
});
