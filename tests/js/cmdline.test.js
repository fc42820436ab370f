// The command line: quoting for sh, cd lines, running lines in the real folder, history keys,
// and names that the one-line field cannot carry.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const cl = await import('../../ui/app/features/cmdline/cmdline.js');
const { panes, view, newTab, T } = await import('../../ui/app/panels/model.js');
const { loadDir } = await import('../../ui/app/panels/load.js');
const { onKeyDown } = await import('../../ui/app/wiring/keys.js');
const { registerFeatures } = await import('../../ui/app/wiring/features.js');

registerFeatures();
document.addEventListener('keydown', onKeyDown);
cl.wireCmdline();
const input = document.getElementById('cmd-input');

test('names are quoted for sh only when needed, and read back unchanged', () => {
  const cases = [
    ['report.pdf', 'report.pdf'],
    ['..', '..'],
    ['a-b_c@d%e+f=g:h,i/j', 'a-b_c@d%e+f=g:h,i/j'],
    ['Ünïcödé', 'Ünïcödé'],
    ['my file.txt', "'my file.txt'"],
    ["it's", "'it'\\''s'"],
    ['$HOME', "'$HOME'"],
    ['a`b`', "'a`b`'"],
    ['*', "'*'"],
    ['', "''"],
  ];
  for (const [name, quoted] of cases) assert.equal(cl.shellQuote(name), quoted, name);
});

test('cd lines: bare cd is home, one pair of quotes is removed, cdrom is not cd', () => {
  const cases = [
    ['cd', '~'],
    ['cd   ', '~'],
    ['cd ..', '..'],
    ['cd /etc', '/etc'],
    ["cd 'My Files'", 'My Files'],
    ['cd "My Files"', 'My Files'],
    ["cd 'it'\\''s'", "it'\\''s"],
    ["cd 'half", "'half"],
    ['cdrom', null],
    ['ls', null],
  ];
  for (const [line, target] of cases) assert.equal(cl.parseCd(line), target, line);
  assert.equal(cl.cdPath('/a', 'b c'), '/a/b c');
  assert.equal(cl.cdPath('/', 'b'), '/b');
  assert.equal(cl.cdPath('/a', '~/x'), '~/x');
  assert.equal(cl.cdPath('/a', '/x'), '/x');
});

test('appending: a blank before when needed, one after, the focus left where it was', () => {
  assert.equal(cl.appendedLine('ls', 'report.pdf'), 'ls report.pdf ');
  assert.equal(cl.appendedLine('ls ', 'my file.txt'), "ls 'my file.txt' ");
  assert.equal(cl.appendedLine('', '..'), '.. ');
  input.value = 'ls';
  document.body.focus();
  cl.appendToCmd('a b');
  cl.appendToCmd('c');
  cl.appendToCmd('');
  assert.equal(input.value, "ls 'a b' c ");
  assert.notEqual(document.activeElement, input);
});

test('a name holding a line break is refused instead of being changed by the field', () => {
  clearToasts();
  input.value = 'rm ';
  cl.appendToCmd('evil\nname');
  cl.appendToCmd('other\rname');
  assert.equal(input.value, 'rm ');
  assert.equal(toasts().length, 2);
  assert.ok(toasts().every((t) => t.error));
  input.value = '';
});

async function setup() {
  const shell = fakeShell({ '/w': [{ name: 'My Files', isDir: true }, { name: 'f.txt' }], '/home/u': [] });
  for (const id of ['left', 'right']) {
    panes[id].tabs = [newTab('/w')];
    panes[id].cur = 0;
    await loadDir(panes[id], '/w', { silent: true });
  }
  view.active = 'left';
  shell.calls.length = 0;
  clearToasts();
  return shell;
}

const typeLine = async (line) => {
  input.focus();
  input.value = line;
  press('Enter', { target: input });
  await settle();
  await settle();
};

test('Enter runs a line through sh in the real folder, or moves the panel for cd', async () => {
  const shell = await setup();
  await typeLine('  cd \'My Files\'  ');
  assert.equal(T().path, '/w/My Files');
  assert.equal(input.value, '');
  assert.notEqual(document.activeElement, input, 'the keys go back to the panels');
  T().archive = '/w/My Files/a.zip';
  await typeLine('make -j4');
  T().archive = null;
  assert.deepEqual(shell.sent('run_command'), [{ command: 'make -j4', cwd: '/w/My Files' }]);
  await typeLine('cdrom');
  assert.deepEqual(shell.sent('run_command').at(-1), { command: 'cdrom', cwd: '/w/My Files' });
  await typeLine('cd');
  assert.equal(shell.sent('list_dir').at(-1).path, '~', 'a bare cd goes home');
  assert.equal(T().path, '/home/u');
  await typeLine('cd ..');
  assert.equal(shell.sent('list_dir').at(-1).path, '/home/u/..', 'the back end resolves ".."');
});

test('history: ArrowUp walks back, ArrowDown past the newest empties the field; Escape clears, Tab keeps', async () => {
  await setup();
  cl.cmdHistory.length = 0;
  cl.cmdState.pos = 0;
  for (const l of ['one', 'two', 'three']) await typeLine(l);
  input.focus();
  press('ArrowUp', { target: input });
  assert.equal(input.value, 'three');
  press('ArrowUp', { target: input });
  assert.equal(input.value, 'two');
  press('ArrowUp', { target: input });
  press('ArrowUp', { target: input });
  assert.equal(input.value, 'one', 'the oldest line stays');
  press('ArrowDown', { target: input });
  press('ArrowDown', { target: input });
  press('ArrowDown', { target: input });
  assert.equal(input.value, '');
  input.value = 'half typed';
  assert.equal(press('Tab', { target: input }), true);
  assert.equal(input.value, 'half typed');
  assert.notEqual(document.activeElement, input);
  input.focus();
  press('Escape', { target: input });
  assert.equal(input.value, '');
  assert.notEqual(document.activeElement, input);
});

test('a command that cannot start shows the back end text', async () => {
  fakeShell({ '/w': [] }, { run_command: () => { throw 'sh: cannot start (os error 2)'; } });
  await typeLine('whatever');
  assert.deepEqual(toasts(), [{ text: 'sh: cannot start (os error 2)', error: true }]);
});
