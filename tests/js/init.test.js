// Page start-up as a whole against an in-memory shell: the panels, the launch location, a
// second launch's "open-path", and the disclaimer that must be accepted on first use.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, press, settle, toasts, clearToasts, HOSTILE } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';

installDom({ page: true });
const { init, registerGlobalHandlers } = await import('../../ui/app/wiring/init.js');
const { disclaimerDoc } = await import('../../ui/app/features/legal/legal.js');
const { panes, view, T } = await import('../../ui/app/panels/model.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');

registerGlobalHandlers();

const TREE = {
  '/home/u': [{ name: 'docs', isDir: true }, { name: 'notes.txt' }],
  '/data': [{ name: 'a' }, { name: 'target.iso' }, { name: 'z' }],
};
const dialog = () => modalStack.at(-1)?.el ?? null;

/** Starts the page and waits until start-up is done or stops at a dialog. */
async function boot(answers, stored) {
  localStorage.clear();
  if (stored) localStorage.setItem('dorvane-state', JSON.stringify(stored));
  clearToasts();
  const shell = fakeShell(TREE, answers);
  let finished = false;
  const run = init().then(() => { finished = true; });
  for (let i = 0; i < 50 && !finished && !dialog(); i++) await settle();
  return { shell, run, finished: () => finished };
}

test('the disclaimer text: title from "# ", headings from "## ", wrapped paragraphs flow', () => {
  const { title, html } = disclaimerDoc(`# Before you start\n\nFirst line\n   continues ${HOSTILE}\n\n## Risks\n\nSecond.\n  \n\n`);
  assert.equal(title, 'Before you start');
  assert.equal(
    html,
    '<p>First line continues &lt;b&gt;x&quot;y&lt;/b&gt;&#39; onmouseover=&#39;z</p><h3>Risks</h3><p>Second.</p>',
  );
  assert.equal(disclaimerDoc('no title here').title, 'Disclaimer');
});

test('an accepted disclaimer: both panels listed, the launch location focused, buttons wired, no dialog', async () => {
  const { shell, run, finished } = await boot({ startup_path: () => ({ dir: '/data', focus: 'target.iso' }) });
  await run;
  assert.ok(finished());
  assert.equal(dialog(), null);
  assert.equal(T(panes.left).path, '/data');
  assert.equal(T(panes.left).entries[T(panes.left).cursor].name, 'target.iso');
  assert.equal(T(panes.right).path, '/home/u');
  assert.deepEqual(shell.sent('disclaimer_accepted'), [{}]);
  assert.ok(shell.windowCalls.some((c) => c[0] === 'setTitle' && c[1] === 'Dorvane — /data'));
  assert.equal(document.querySelector('#cmd-path').textContent, '/data>');

  // The buttons are wired: they run their command and never take the focus.
  const button = document.querySelector('#fkeys [data-cmd="mkdir"]');
  const down = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  button.dispatchEvent(down);
  assert.equal(down.defaultPrevented, true);
  button.click();
  await settle();
  assert.equal(dialog().querySelector('h2').textContent, 'New folder');
  modalStack.at(-1).close(null);
  document.querySelector('#toolbar [data-cmd="quickView"]').click();
  await settle();
  assert.deepEqual(toasts(), []);
  assert.equal(panes.right.quickView, true, 'the toolbar button turns quick view on opposite the active panel');
  document.querySelector('#toolbar [data-cmd="quickView"]').click();
  await settle();
  assert.equal(panes.right.quickView, false);
});

test('a stored folder that cannot be listed gives way to home without a message, even in a pinned tab', async () => {
  const stored = {
    active: 'right',
    panes: {
      left: { cur: 7, tabs: [{ path: '/data', sort: { key: 'size', desc: true } }, { path: '/gone', sort: { key: 'name', desc: false }, pinned: true }] },
      right: { cur: 0, tabs: [] },
    },
  };
  const { shell, run } = await boot({}, stored);
  await run;
  assert.equal(view.active, 'right');
  assert.deepEqual(panes.left.tabs.map((t) => t.path), ['/data', '/home/u'], 'cur 7 is the last tab, which moved home');
  assert.equal(panes.left.cur, 1);
  assert.deepEqual(T(panes.right).path, '/home/u');
  assert.deepEqual(toasts(), []);
  assert.deepEqual(shell.sent('list_dir').map((a) => a.path).sort(), ['/gone', '~', '~']);
  view.active = 'left';

  // When home cannot be listed either, that one failure is shown.
  await boot({ list_dir: () => { throw 'listing refused (os error 13)'; } }).then((b) => b.run);
  assert.deepEqual(toasts().map((t) => t.text), ['listing refused (os error 13)', 'listing refused (os error 13)']);
});

test('a second launch opens its folder in a new tab of the active panel, cursor on its entry', async () => {
  const { shell, run } = await boot();
  await run;
  view.active = 'right';
  shell.emit('open-path', { dir: '/data', focus: 'z' });
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(panes.right.tabs.map((t) => t.path), ['/home/u', '/data']);
  assert.equal(panes.right.cur, 1);
  assert.equal(T(panes.right).entries[T(panes.right).cursor].name, 'z');
  view.active = 'left';
});

test('first start: only "I agree" after ticking, or "Quit"; Escape does nothing', async () => {
  const { shell, run, finished } = await boot({ disclaimer_accepted: () => false });
  const el = dialog();
  assert.ok(el, 'the disclaimer is shown');
  assert.equal(el.querySelector('h2').textContent, 'Terms');
  assert.equal(el.querySelector('.disclaimer-intro').textContent,
    "Dorvane copies, moves, overwrites and deletes files, and an operation can't always be undone. Please read and accept the following before using it.");
  assert.deepEqual([...el.querySelectorAll('.disclaimer-text > *')].map((n) => [n.tagName, n.textContent]), [
    ['P', 'First paragraph wrapped.'], ['H3', 'Heading'], ['P', 'Second.'],
  ]);
  const box = el.querySelector('input[name="agree"]');
  const [quit, agree] = el.querySelectorAll('.buttons button');
  assert.deepEqual([quit.textContent, agree.textContent], ['Quit', 'I agree']);
  assert.equal(document.activeElement, box);
  assert.equal(agree.disabled, true);

  assert.equal(press('Escape', { target: box }), true);
  assert.equal(dialog(), el, 'Escape is swallowed');
  press('Enter', { target: box });
  assert.deepEqual(toasts(), [{ text: 'Tick the box first', error: true }]);
  assert.equal(dialog(), el);
  assert.deepEqual(shell.sent('accept_disclaimer'), []);

  box.click();
  assert.equal(agree.disabled, false);
  press('Enter', { target: box });
  await run;
  assert.ok(finished());
  assert.equal(dialog(), null);
  assert.deepEqual(shell.sent('accept_disclaimer'), [{}]);
  assert.deepEqual(shell.windowCalls.filter((c) => c[0] === 'close'), []);
});

test('a failing question counts as not accepted; Quit closes the window and records nothing', async () => {
  const { shell, run } = await boot({ disclaimer_accepted: () => { throw 'marker unreadable'; } });
  assert.ok(dialog());
  dialog().querySelector('.buttons button').click();
  await run;
  assert.deepEqual(shell.windowCalls.filter((c) => c[0] === 'close'), [['close']]);
  assert.deepEqual(shell.sent('accept_disclaimer'), []);
});

test('a failing acceptance shows its text and lets the user in', async () => {
  const { run } = await boot({
    disclaimer_accepted: () => false,
    accept_disclaimer: () => { throw 'cannot write the marker (os error 30)'; },
  });
  dialog().querySelector('input[name="agree"]').click();
  dialog().querySelectorAll('.buttons button')[1].click();
  await run;
  assert.equal(dialog(), null);
  assert.deepEqual(toasts(), [{ text: 'cannot write the marker (os error 30)', error: true }]);
});

test('drops from other programs are refused; drags that start in the page are left alone', () => {
  const over = new window.Event('dragover', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(over);
  assert.equal(over.defaultPrevented, true);
  const drop = new window.Event('drop', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(drop);
  assert.equal(drop.defaultPrevented, true);

  document.body.dispatchEvent(new window.Event('dragstart', { bubbles: true }));
  const inner = new window.Event('dragover', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(inner);
  assert.equal(inner.defaultPrevented, false);
  document.body.dispatchEvent(new window.Event('dragend', { bubbles: true }));
  const after = new window.Event('drop', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(after);
  assert.equal(after.defaultPrevented, true);
});
