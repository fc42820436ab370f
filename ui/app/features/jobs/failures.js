// The dialog that tells a finished job's failures, with a retry of the ticked ones for copies
// and moves.
import { startTransfer } from '../../base/transfer.js';
import { esc } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { canRetry, jobWords, retryRequest } from './model.js';

/** The failures of a finished job, with a retry of the ticked ones for copies and moves. */
export async function showFailures(card, done) {
  const failed = done.failed;
  const op = done.op ?? card.op;
  const verify = done.verify || card.verify;
  const retry = canRetry(op);
  const rows = failed
    .map((f, i) => {
      const src = String(f.src ?? '');
      return `<tr><td><input type="checkbox" name="f${i}" checked></td>` +
        `<td class="path" title="${esc(src)}"><bdi>${esc(src)}</bdi></td>` +
        `<td class="err">${esc(f.error ?? '')}</td></tr>`;
    })
    .join('');
  const hint = `Everything else finished${op === 'move' ? '; folders containing failed files were left in place' : ''}` +
    '. Retrying replaces any partial output at the destination.';
  const buttons = [{ label: 'Close', value: null }];
  if (retry) buttons.push({ label: 'Retry selected', value: 'retry', cls: 'primary' });
  const result = await modal({
    title: `${failed.length} item(s) could not be ${jobWords(op).failed}`,
    wide: true,
    body:
      '<div class="results"><table><thead><tr>' +
      '<th><input type="checkbox" class="all" checked title="Tick or clear every row"></th><th>File</th><th>Problem</th>' +
      `</tr></thead><tbody>${rows}</tbody></table></div>` +
      `<p class="hint">${esc(hint)}</p>`,
    buttons,
    onOpen(el) {
      const all = el.querySelector('input.all');
      all.addEventListener('change', () => {
        for (const box of el.querySelectorAll('tbody input[type="checkbox"]')) box.checked = all.checked;
      });
      el.querySelector(`.buttons button[data-b="${buttons.length - 1}"]`)?.focus();
    },
  });
  if (result?.value !== 'retry') return;
  const ticked = failed.filter((_, i) => result.data[`f${i}`] === true);
  const request = retryRequest(op, verify, ticked);
  if (!request) return;
  try {
    await startTransfer(request);
  } catch (e) {
    toast(e, true);
  }
}
