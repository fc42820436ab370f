// Preferences: every change applied and stored at once, Cancel putting back what the dialog
// found (and nothing else), the section remembered, and the store read back by a new start.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const { showPreferences, takeSnapshot, restoreSnapshot, speedLabel, sectionId, colorSummary } = await import(
  '../../ui/app/features/preferences/preferences.js'
);
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { settings, loadStore, mergeSettings } = await import('../../ui/app/base/settings.js');
const { modalStack, dialogKey } = await import('../../ui/app/kit/dialog.js');
const { ZOOM_MIN } = await import('../../ui/app/panels/display.js');

registerFeatures();
document.addEventListener('keydown', (e) => dialogKey(e));

const top = () => modalStack[modalStack.length - 1];
const q = (sel) => top().el.querySelector(sel);
const stored = () => mergeSettings(loadStore(localStorage));
const button = (label) => [...top().el.querySelectorAll('.buttons button')].find((b) => b.textContent === label);

async function setup(answers) {
  const shell = fakeShell({ '/w': [{ name: 'a.txt' }, { name: '.h' }], '/v': [] }, answers);
  await showFolders('/w', '/v');
  shell.calls.length = 0;
  return shell;
}

test('pure parts: the speed label, the section fallback, the summary escaping every mask', () => {
  assert.equal(speedLabel(1.5), '3.0 s / pulse');
  assert.equal(speedLabel(0.4), '0.8 s / pulse');
  assert.equal(sectionId('programs'), 'programs');
  assert.equal(sectionId('nope'), 'appearance');
  assert.match(colorSummary([]), /No rules yet\./);
  const html = colorSummary([{ mask: '<b>*.iso</b>', color: 'orange' }, { mask: '*', color: 'none' }]);
  assert.ok(!html.includes('<b>'));
  assert.match(html, /var\(--fc-orange\)/);
  assert.match(html, /background: transparent/);
});

test('restoreSnapshot applies every value back, and lists the panels again only when hidden files changed', () => {
  const s = { theme: 'dracula', zoom: 1.5, extInName: true, cursorPhase: false, phaseSpeed: 2, cursorWidth: 3,
    showHidden: false, conflict: 'skip', verify: 'sha256', terminal: 'xterm', fileColors: [{ mask: 'x', color: 'red' }] };
  const snap = takeSnapshot(s);
  assert.ok(!('fileColors' in snap), 'the file colours are not part of it');
  const calls = [];
  const spy = new Proxy({}, { get: (_, k) => (...a) => calls.push([k, ...a]) });
  Object.assign(s, { theme: 'kanagawa', zoom: 2, conflict: 'rename', verify: '', terminal: 'kitty', fileColors: [] });
  restoreSnapshot(snap, s, spy);
  assert.deepEqual(calls, [['theme', 'dracula'], ['zoom', 1.5], ['extInName', true], ['cursor', false, 2, 3], ['save']]);
  assert.deepEqual([s.conflict, s.verify, s.terminal], ['skip', 'sha256', 'xterm']);
  assert.deepEqual(s.fileColors, []);
  calls.length = 0;
  s.showHidden = true;
  restoreSnapshot(snap, s, spy);
  assert.deepEqual(calls.find((c) => c[0] === 'showHidden'), ['showHidden', false]);
});

test('a theme card applies and stores at once; Cancel brings back the first theme; Escape keeps the new one', async () => {
  await setup();
  settings.theme = 'system';
  showPreferences();
  assert.equal(document.activeElement, q('.pref-nav button[data-sec="appearance"]'));
  assert.equal(q('.pref-sec[data-sec="appearance"]').hidden, false);
  assert.equal(q('.pref-sec[data-sec="files"]').hidden, true);
  q('.theme-card[data-theme="dracula"]').click();
  assert.equal(document.documentElement.dataset.theme, 'dracula');
  assert.equal(stored().theme, 'dracula');
  assert.ok(q('.theme-card[data-theme="dracula"]').classList.contains('current'));
  assert.equal(top().el.querySelectorAll('.theme-card.current').length, 1);
  button('Cancel').click();
  assert.equal(modalStack.length, 0);
  assert.equal(document.documentElement.dataset.theme, 'system');
  assert.equal(stored().theme, 'system');

  showPreferences();
  q('.theme-card[data-theme="gruvbox-dark"]').click();
  press('Escape');
  assert.equal(modalStack.length, 0);
  assert.equal(stored().theme, 'gruvbox-dark', 'Escape keeps the change');
});

test('hidden files list both panels again; Cancel lists them again without; the terminal is trimmed', async () => {
  const shell = await setup({ default_terminal: () => 'gnome-terminal' });
  settings.showHidden = false;
  settings.terminal = '';
  showPreferences('files');
  const box = q('input[name="showHidden"]');
  box.click();
  await settle();
  assert.deepEqual(shell.sent('list_dir').map((a) => [a.path, a.showHidden]), [['/w', true], ['/v', true]]);
  assert.ok(document.getElementById('btn-hidden').classList.contains('on'));
  // Another section, then the terminal: typed with blanks, stored trimmed at every keystroke.
  q('.pref-nav button[data-sec="programs"]').click();
  const term = q('input[name="terminal"]');
  assert.equal(term.placeholder, 'System default: gnome-terminal');
  term.value = '  xterm  ';
  term.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(stored().terminal, 'xterm');
  shell.calls.length = 0;
  button('Cancel').click();
  await settle();
  assert.deepEqual(shell.sent('list_dir').map((a) => a.showHidden), [false, false]);
  assert.equal(stored().terminal, '');
  assert.equal(stored().showHidden, false);
  // The section shown last comes back; Enter in a field closes and keeps.
  showPreferences();
  assert.equal(q('.pref-sec[data-sec="programs"]').hidden, false);
  assert.ok(q('.pref-nav button[data-sec="programs"]').classList.contains('current'));
  q('input[name="terminal"]').value = 'kitty';
  q('input[name="terminal"]').dispatchEvent(new window.Event('input', { bubbles: true }));
  press('Enter', { target: q('input[name="terminal"]') });
  assert.equal(modalStack.length, 0);
  assert.equal(stored().terminal, 'kitty');
});

test('the cursor options: unticking disables the speed; the slider label follows; zoom stops at its ends', async () => {
  await setup();
  settings.cursorPhase = true;
  settings.phaseSpeed = 0.9;
  settings.zoom = ZOOM_MIN;
  showPreferences('files');
  const slider = q('input[name="phaseSpeed"]');
  slider.value = '1.5';
  slider.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(q('.phase-val').textContent, '3.0 s / pulse');
  assert.equal(stored().phaseSpeed, 1.5);
  const phase = q('input[name="cursorPhase"]');
  phase.click();
  assert.equal(slider.disabled, true);
  assert.ok(q('.cursor-opts').classList.contains('off'));
  assert.equal(q('select[name="cursorWidth"]').disabled, false);
  assert.equal(document.body.classList.contains('cursor-phase'), false);
  const width = q('select[name="cursorWidth"]');
  width.value = '2';
  width.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal(stored().cursorWidth, 2);
  assert.equal(stored().cursorPhase, false);
  q('.pref-nav button[data-sec="appearance"]').click();
  q('[data-p="zoom-out"]').click();
  assert.equal(settings.zoom, ZOOM_MIN);
  q('[data-p="zoom-in"]').click();
  assert.equal(settings.zoom, 0.75);
  assert.equal(q('.zoom-level').textContent, '75%');
  button('Cancel').click();
  assert.equal(settings.zoom, ZOOM_MIN);
  assert.equal(settings.cursorPhase, true);
  assert.equal(settings.phaseSpeed, 0.9);
});

test('rules saved in the file-colour editor stay after Cancel', async () => {
  await setup();
  settings.fileColors = [];
  showPreferences('colors');
  assert.match(q('.color-summary').textContent, /No rules yet/);
  // The hints, character for character (a straight apostrophe, as the rest of the program writes).
  const hints = [...document.querySelectorAll('#modal-root .pref-sec .hint')].map((h) => h.textContent);
  assert.ok(hints.includes("Colour files by name, such as disk images in orange. Rules use your theme's colours, so they stay readable when you change theme."), JSON.stringify(hints));
  assert.ok(hints.some((h) => h.startsWith('Leave empty to use the terminal chosen in System Settings → Preferred Applications. ' +
    "A command is run through sh in the panel's folder, so it may have options, e.g.")), JSON.stringify(hints));
  q('[data-p="edit-colors"]').click();
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'File colours');
  top().el.querySelector('[data-a="add"]').click();
  const mask = top().el.querySelector('.color-rule .mask');
  mask.value = '*.iso';
  press('Enter', { target: mask });
  await settle();
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'Preferences');
  assert.match(q('.color-summary').textContent, /\*\.iso/);
  button('Cancel').click();
  assert.deepEqual(stored().fileColors, [{ color: 'red', mask: '*.iso' }]);
});
