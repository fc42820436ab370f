// The disclaimer: read at any time, and accepted once before the program is first used.
import { invoke, appWindow } from '../../base/bridge.js';
import { esc } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';

const INTRO =
  "Dorvane copies, moves, overwrites and deletes files, and an operation can't always be undone. " +
  'Please read and accept the following before using it.';
const AGREE_LABEL = 'I have read and agree to this disclaimer, and I use Dorvane at my own risk.';

/**
 * The disclaimer text as a dialog title and body markup: blocks are cut at blank lines, "# "
 * names the title, "## " blocks become headings and other blocks flowing paragraphs.
 */
export function disclaimerDoc(text) {
  const src = String(text ?? '');
  const titleLine = src.split('\n').find((l) => l.startsWith('# '));
  const title = titleLine ? titleLine.slice(2).trim() : 'Disclaimer';
  let html = '';
  for (const raw of src.split(/\n\s*\n/)) {
    const block = raw.trim();
    if (block === '' || block.startsWith('# ')) continue;
    if (block.startsWith('## ')) html += `<h3>${esc(block.slice(3).trim())}</h3>`;
    else html += `<p>${esc(block.replace(/\s*\n\s*/g, ' '))}</p>`;
  }
  return { title, html };
}

/**
 * Shows the disclaimer. Accepting (first start): only "Quit" or "I agree" after ticking the
 * box, Escape does nothing; agreeing is recorded by the back end, quitting closes the window.
 */
export async function showDisclaimer(accepting = false) {
  let text;
  try {
    text = await invoke('legal_text', { which: 'disclaimer' });
  } catch (e) {
    text = String(e);
  }
  const { title, html } = disclaimerDoc(text);
  const body =
    (accepting ? `<p class="disclaimer-intro">${esc(INTRO)}</p>` : '') +
    `<div class="disclaimer-text">${html}</div>` +
    (accepting
      ? `<label class="check disclaimer-agree"><input type="checkbox" name="agree"><span>${esc(AGREE_LABEL)}</span></label>`
      : '');

  if (!accepting) {
    await modal({ title, body, buttons: [{ label: 'Close', value: 'ok', cls: 'primary' }] });
    return;
  }

  const result = await modal({
    title,
    body,
    buttons: [
      { label: 'Quit', value: 'quit' },
      {
        label: 'I agree',
        cls: 'primary',
        action(ctx) {
          if (ctx.el.querySelector('input[name="agree"]').checked) ctx.close('agree');
          else toast('Tick the box first', true);
        },
      },
    ],
    // The choice is the only way out: Escape is swallowed.
    onKey: (e) => e.key === 'Escape',
    onOpen(el) {
      const box = el.querySelector('input[name="agree"]');
      const agree = el.querySelector('.buttons button[data-b="1"]');
      const sync = () => { agree.disabled = !box.checked; };
      box.addEventListener('change', sync);
      sync();
      box.focus();
    },
  });
  if (result?.value === 'agree') {
    try {
      await invoke('accept_disclaimer');
    } catch (e) {
      toast(e, true);
    }
  } else {
    await appWindow.close().catch(() => {});
  }
}
