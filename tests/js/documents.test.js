// The built-in documents: About with the versions and its documents stacked over it, the
// licence texts (a failure shown as the text, the long one wide), and the user guide.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, toasts, clearToasts } from './support/dom.js';
import { fakeShell } from './support/fake-shell.js';
import { setBridge } from '../../ui/app/base/bridge.js';

installDom({ page: true });
const { showAbout, showLegal, openUserGuide, versionLine } = await import('../../ui/app/features/legal/documents.js');
const { modalStack } = await import('../../ui/app/kit/dialog.js');

const top = () => modalStack[modalStack.length - 1];
const button = (label) => [...top().el.querySelectorAll('.buttons button')].find((b) => b.textContent === label);
const closeAll = () => { while (modalStack.length) top().close(null); };

test('About shows both versions, the image with its double-size variant, and stacks its documents', async () => {
  const shell = fakeShell({}, { legal_text: ({ which }) => `text of ${which} <b>bold</b>` });
  showAbout();
  await settle();
  assert.equal(top().el.querySelector('h2').textContent, 'About Dorvane');
  assert.equal(top().el.querySelector('.about-version').textContent, 'Version 0.16.1 · shell: 2.50');
  const img = top().el.querySelector('img.splash');
  assert.equal(img.getAttribute('alt'), 'Dorvane');
  assert.match(img.getAttribute('srcset'), /about-splash@2x\.png 2x/);
  assert.deepEqual([...top().el.querySelectorAll('.buttons button')].map((b) => b.textContent),
    ['User guide', 'Licence', 'Disclaimer', 'Third-party licences', 'Close']);
  button('Licence').click();
  await settle();
  assert.equal(modalStack.length, 2, 'the licence opens over About');
  assert.equal(top().el.querySelector('h2').textContent, 'Licence');
  assert.equal(top().el.classList.contains('wide'), false);
  assert.equal(top().el.querySelector('.legal-text').textContent, 'text of license <b>bold</b>', 'shown as text');
  button('Close').click();
  assert.equal(top().el.querySelector('h2').textContent, 'About Dorvane', 'closing it returns to About');
  button('Third-party licences').click();
  await settle();
  assert.equal(top().el.classList.contains('wide'), true);
  assert.deepEqual(shell.sent('legal_text'), [{ which: 'license' }, { which: 'licences' }]);
  closeAll();
});

test('a licence that cannot be read shows the reason as the document; the versions may be missing', async () => {
  fakeShell({}, { legal_text: () => { throw 'unknown text license'; } });
  showLegal('license');
  await settle();
  assert.equal(top().el.querySelector('.legal-text').textContent, 'unknown text license');
  closeAll();
  assert.equal(versionLine('', ''), 'Version unknown');
  assert.equal(versionLine('1.2', ''), 'Version 1.2');
});

test('the user guide says it is opening, or shows the back end\'s refusal', async () => {
  const shell = fakeShell({}, { open_user_guide: () => null });
  clearToasts();
  await openUserGuide();
  assert.deepEqual(toasts(), [{ text: 'Opening the user guide (PDF)…', error: false }]);
  assert.deepEqual(shell.sent('open_user_guide'), [{}]);
  fakeShell({}, { open_user_guide: () => { throw 'no PDF viewer'; } });
  clearToasts();
  await openUserGuide();
  assert.deepEqual(toasts(), [{ text: 'no PDF viewer', error: true }]);
  setBridge(null);
});
