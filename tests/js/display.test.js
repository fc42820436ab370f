import test from 'node:test';
import assert from 'node:assert/strict';
import {
  ZOOM_STEPS, ZOOM_KEYS, nextZoom, clampZoom, clampSplit, clampPhaseSpeed, cursorWidthOf, zoomPercent,
  splitAt, splitColumns,
} from '../../ui/app/features/display/display.js';
import { keyName } from '../../ui/app/base/keynames.js';

test('stored display values are brought into range', () => {
  const cases = [
    [clampZoom, 5, 2.5], [clampZoom, 0, 1], [clampZoom, 'x', 1], [clampZoom, undefined, 1],
    [clampZoom, 0.1, 0.67], [clampZoom, '1.25', 1.25],
    [clampSplit, 0.95, 0.85], [clampSplit, 0, 0.5], [clampSplit, 0.01, 0.15], [clampSplit, null, 0.5],
    [clampPhaseSpeed, 10, 3], [clampPhaseSpeed, 0, 0.9], [clampPhaseSpeed, 0.1, 0.4],
    [cursorWidthOf, 4, 1], [cursorWidthOf, 1.5, 1.5], [cursorWidthOf, '3', 3], [cursorWidthOf, null, 1],
  ];
  for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${input})`);
});

test('zoom steps: neighbours, ends stay, in-between factors move to the next step', () => {
  assert.equal(nextZoom(1, 1), 1.1);
  assert.equal(nextZoom(1, -1), 0.9);
  assert.equal(nextZoom(0.67, -1), 0.67);
  assert.equal(nextZoom(2.5, 1), 2.5);
  assert.equal(nextZoom(1.2, 1), 1.25);
  assert.equal(nextZoom(1.2, -1), 1.1);
  assert.equal(nextZoom(1.0004, 1), 1.1); // within the tolerance of a step
  assert.equal(nextZoom(1.0004, -1), 0.9);
  // Walking in from the smallest reaches every step once.
  const walked = [ZOOM_STEPS[0]];
  while (walked.at(-1) !== 2.5) walked.push(nextZoom(walked.at(-1), 1));
  assert.deepEqual(walked, ZOOM_STEPS);
  assert.equal(zoomPercent(0.67), '67%');
  assert.equal(zoomPercent(1.1), '110%');
});

test('zoom keys are named as key names build them', () => {
  const ev = (key, mods = {}) => ({ key, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
  assert.equal(ZOOM_KEYS[keyName(ev('+', { ctrlKey: true, shiftKey: true }))], 1);
  assert.equal(ZOOM_KEYS[keyName(ev('=', { ctrlKey: true }))], 1);
  assert.equal(ZOOM_KEYS[keyName(ev('-', { ctrlKey: true }))], -1);
  assert.equal(ZOOM_KEYS[keyName(ev('0', { ctrlKey: true }))], 0);
  assert.equal(ZOOM_KEYS[keyName(ev('0'))], undefined);
  assert.equal(ZOOM_KEYS[keyName(ev('-', { ctrlKey: true, altKey: true }))], undefined);
});

test('keyName: prefixes in order, Shift only for letters and named keys', () => {
  const ev = (key, mods = '') => ({
    key, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'),
  });
  const cases = [
    [ev('F', 'cs'), 'C-S-F'], [ev('f', 'c'), 'C-F'], [ev('F5', 's'), 'S-F5'], [ev('1', 'a'), 'A-1'],
    [ev('Tab', 's'), 'S-Tab'], [ev('F5', 'cas'), 'C-A-S-F5'], [ev(' '), 'Space'], [ev(' ', 's'), 'Space'],
    [ev('A', 's'), 'S-A'], [ev('a'), 'A'], [ev('*', 's'), '*'], [ev('+', 'cs'), 'C-+'],
    [ev('ArrowLeft', 'a'), 'A-ArrowLeft'], [ev('Enter', 'cs'), 'C-S-Enter'], [ev('é', 's'), 'É'],
  ];
  for (const [e, want] of cases) assert.equal(keyName(e), want, want);
});

test('splitter position: the pointer within the width the panels share', () => {
  // #panes at x=100, 1018 wide: 6 px margins and a 6 px splitter leave 1000 px for the panels.
  assert.equal(splitAt(606, 100, 1018), 0.5);
  assert.equal(splitAt(106, 100, 1018), 0);
  assert.equal(clampSplit(splitAt(0, 100, 1018)), 0.15);
  assert.equal(splitColumns(0.25), 'minmax(0, 0.25fr) 6px minmax(0, 0.75fr)');
});
