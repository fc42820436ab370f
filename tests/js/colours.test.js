// File colours: what counts as a colour, reading masks as file endings, the first matching
// rule deciding, and the editor in a document (adding, presets, validation, saving, the rows
// of the panels taking their new colours at once).
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { showFolders } from './support/panels.js';

installDom({ page: true });
const { isFileColor, colorCss, compileRules, colorFor, colorName } = await import('../../ui/app/base/colors.js');
const { colorMaskRegex } = await import('../../ui/app/base/mask.js');
const { showFileColors, compileFileColors, fileColor, hitText, nextRuleColor } = await import(
  '../../ui/app/features/colours/colours.js'
);
const { registerFeatures } = await import('../../ui/app/wiring/features.js');
const { settings, STORE_KEY } = await import('../../ui/app/base/settings.js');
const { modalStack, dialogKey } = await import('../../ui/app/kit/dialog.js');
const { currentMenu, menuKey } = await import('../../ui/app/kit/menu.js');

registerFeatures();
document.addEventListener('keydown', (e) => (currentMenu() ? menuKey(e) : dialogKey(e)));

const f = (name) => ({ name, isDir: false });
const top = () => modalStack[modalStack.length - 1];

test('colours: palette names, six-digit hex in either case, "none"; nothing else', () => {
  for (const c of ['red', 'pink', '#3366cc', '#ABCDEF', 'none']) assert.equal(isFileColor(c), true, c);
  for (const c of ['magenta', '#abc', '#abcdefg', 'Red', '', null, 'var(--x)', '#12345']) assert.equal(isFileColor(c), false, String(c));
  assert.equal(colorCss('cyan'), 'var(--fc-cyan)');
  assert.equal(colorCss('#3366cc'), '#3366cc');
  assert.equal(colorName('none'), 'No colour');
  assert.equal(colorName('purple'), 'Purple');
  assert.equal(colorName('#3366CC'), 'Custom #3366CC');
});

test('a plain word or ".x" means the ending; wildcards stay as written; case is ignored', () => {
  const cases = [
    ['iso', 'disk.iso', true], ['iso', 'DISK.ISO', true], ['iso', 'iso', true], ['iso', 'disk.isox', false],
    ['.iso', 'disk.iso', true], ['.iso', '.iso', true], ['.iso', 'iso', false],
    ['*.iso', 'DISK.ISO', true], ['a?c', 'abc', true], ['a?c', 'xabc', false],
    ['*.iso; *.img , zip', 'x.img', true], ['*.iso; *.img , zip', 'x.zip', true], [' ; , ', 'x', false],
    ['[ab', 'a', false],
  ];
  for (const [mask, name, want] of cases) assert.equal(colorMaskRegex(mask).test(name), want, `${mask} ~ ${name}`);
});

test('the first matching rule decides; "none" exempts; folders and invalid rules never colour', () => {
  const iso = { name: 'disk.iso', isDir: false };
  assert.equal(colorFor(compileRules([]), iso), null);
  assert.equal(colorFor(compileRules([{ mask: '*.iso', color: 'orange' }, { mask: '*', color: 'none' }]), iso), 'var(--fc-orange)');
  assert.equal(colorFor(compileRules([{ mask: '*', color: 'none' }, { mask: '*.iso', color: 'orange' }]), iso), null);
  assert.equal(colorFor(compileRules([{ mask: '*.iso', color: 'orange' }]), { name: 'backup.iso', isDir: true }), null);
  const rules = compileRules([
    { mask: '*.iso', color: 'magenta' }, { mask: '*.iso', color: '#abc' }, { mask: '  ', color: 'red' },
    null, { mask: 3, color: 'red' }, { mask: 'iso', color: '#3366cc' },
  ]);
  assert.equal(rules.length, 1);
  assert.equal(colorFor(rules, iso), '#3366cc');
  assert.deepEqual([0, 1, 6, 7, 14].map(nextRuleColor), ['red', 'orange', 'pink', 'red', 'red']);
  assert.equal(hitText('*.txt', ['a.txt', 'b.TXT', 'c.md', 'd.txt']), '3 here');
  assert.equal(hitText('   ', ['a.txt']), '');
});

async function panelsWith(entries) {
  fakeShell({ '/w': entries, '/v': [] });
  await showFolders('/w', '/v');
}
const rowOf = (name) => [...document.querySelectorAll('#pane-left .row')].find((r) => r.querySelector('.text').textContent === name);
const ruleRows = () => [...top().el.querySelectorAll('.color-rule')];
const button = (label) => [...top().el.querySelectorAll('button')].find((b) => b.textContent === label);

test('the editor: Add rule takes the palette in turn, a blank mask refuses Save, Save colours rows at once', async () => {
  settings.fileColors = [];
  compileFileColors();
  await panelsWith([f('a.txt'), f('b.txt'), f('c.txt'), f('x.iso'), { name: 'd.txt', isDir: true }, f(HOSTILE)]);
  assert.ok(!rowOf('a').classList.contains('colored'));

  const closed = showFileColors();
  assert.equal(top().el.querySelector('h2').textContent, 'File colours');
  assert.equal(document.activeElement, top().el.querySelector('[data-a="add"]'), 'no rules: Add rule has the focus');
  const empty = top().el.querySelector('.empty');
  assert.equal(empty.hidden, false, 'no rules: the hint says so');
  assert.equal(empty.textContent, "No rules: every file uses the theme's colours.");
  for (let i = 0; i < 3; i++) top().el.querySelector('[data-a="add"]').click();
  assert.equal(empty.hidden, true, 'rules: the hint is gone');
  assert.deepEqual(ruleRows().map((r) => r.dataset.color), ['red', 'orange', 'green']);
  assert.equal(document.activeElement, ruleRows()[2].querySelector('.mask'));

  const mask = ruleRows()[0].querySelector('.mask');
  mask.value = '*.txt';
  mask.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(ruleRows()[0].querySelector('.hits').textContent, '3 here', 'the folder d.txt is not counted');
  ruleRows()[1].querySelector('.mask').value = '   ';
  ruleRows()[1].querySelector('.mask').dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(ruleRows()[1].querySelector('.hits').textContent, '');

  clearToasts();
  button('Save').click();
  assert.deepEqual(toasts(), [{ text: 'Type a mask such as *.iso for this rule, or remove it with ✕', error: true }]);
  assert.equal(document.activeElement, ruleRows()[1].querySelector('.mask'));
  assert.deepEqual(settings.fileColors, [], 'nothing stored');

  ruleRows()[2].querySelector('[data-r="del"]').click();
  ruleRows()[1].querySelector('[data-r="del"]').click();
  // The swatch menu: "No colour" then the custom chooser's colour.
  const row = ruleRows()[0];
  row.querySelector('[data-r="pick"]').click();
  assert.ok(currentMenu());
  const items = [...currentMenu().el.querySelectorAll('.label')].map((l) => l.textContent);
  assert.deepEqual(items, ['Red', 'Orange', 'Green', 'Cyan', 'Blue', 'Purple', 'Pink', 'No colour', 'Custom colour…']);
  [...currentMenu().el.children].find((e) => e.textContent === 'No colour').click();
  assert.equal(row.dataset.color, 'none');
  assert.ok(row.querySelector('.swatch').classList.contains('none'));
  const custom = row.querySelector('.custom');
  custom.value = '#3366cc';
  custom.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal(row.dataset.color, '#3366cc');
  assert.equal(row.querySelector('.swatch').title, 'Custom #3366cc — click to change');

  press('Enter', { target: row.querySelector('.mask') });
  assert.equal(await closed !== null, true);
  assert.deepEqual(settings.fileColors, [{ color: '#3366cc', mask: '*.txt' }]);
  assert.deepEqual(JSON.parse(localStorage.getItem(STORE_KEY)).settings.fileColors, settings.fileColors);
  assert.ok(rowOf('a').classList.contains('colored'), 'the row took its colour at once');
  assert.equal(rowOf('a').style.getPropertyValue('--fc'), '#3366cc');
  assert.ok(!rowOf('x').classList.contains('colored'));
});

test('presets replace the rows; ↑ and ↓ reorder; Reset then Save stores an empty list; Cancel stores nothing', async () => {
  settings.fileColors = [{ mask: '*.md', color: 'blue' }];
  compileFileColors();
  await panelsWith([f('a.md')]);
  const first = showFileColors();
  assert.equal(document.activeElement, ruleRows()[0].querySelector('.mask'));
  top().el.querySelector('[data-a="presets"]').click();
  const presets = [...currentMenu().el.children].map((e) => e.textContent);
  assert.deepEqual(presets, ['Common file types7 rules', 'Downloads: disk images, installers, archives3 rules', 'Media: pictures, music, video3 rules']);
  currentMenu().el.children[1].click();
  assert.deepEqual(ruleRows().map((r) => r.dataset.color), ['orange', 'red', 'purple']);
  ruleRows()[0].querySelector('[data-r="down"]').click();
  ruleRows()[0].querySelector('[data-r="up"]').click();
  assert.deepEqual(ruleRows().map((r) => r.dataset.color), ['red', 'orange', 'purple']);
  ruleRows()[2].querySelector('[data-r="down"]').click();
  assert.deepEqual(ruleRows().map((r) => r.dataset.color), ['red', 'orange', 'purple'], 'nothing below the last');
  press('Escape');
  assert.equal(await first, null);
  assert.deepEqual(settings.fileColors, [{ mask: '*.md', color: 'blue' }]);

  // Damaged stored rules still open in the editor.
  settings.fileColors = [{ mask: '*.md', color: 7 }, { mask: 3, color: null }, 'junk'];
  const second = showFileColors();
  assert.deepEqual(ruleRows().map((r) => [r.querySelector('.mask').value, r.dataset.color]), [['*.md', '7'], ['3', 'none']]);
  button('Reset').click();
  assert.equal(ruleRows().length, 0);
  assert.equal(top().el.querySelector('.empty').hidden, false);
  assert.equal(document.activeElement, button('Save'));
  button('Save').click();
  await second;
  assert.deepEqual(settings.fileColors, []);
  assert.equal(fileColor({ name: 'a.md', isDir: false }), null);
});
