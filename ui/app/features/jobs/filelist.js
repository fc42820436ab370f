// The live per-file list of a job (the card's ☰ button): every file record the job reported,
// with filters by result, still open and telling so after the job has ended.
import { esc, fmtSize } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { FILE_FILTERS, FILE_LIST_DELAY_MS, STATUS, fileListTitle, fileListView, jobs } from './model.js';

/** The live per-file list of a job, redrawn at most every FILE_LIST_DELAY_MS. */
export function showJobFiles(card) {
  let filter = 'All';
  let timer = null;
  let el = null;
  const filters = Object.keys(FILE_FILTERS)
    .map((f) => `<button type="button" data-f="${f}"${f === filter ? ' class="on"' : ''}>${f}</button>`)
    .join('');
  const draw = () => {
    timer = null;
    if (!el) return;
    const live = jobs.get(card.id) === card;
    const { rows, count } = fileListView(card.files, filter, live);
    el.querySelector('.count').textContent = count;
    el.querySelector('tbody').innerHTML = rows
      .map((f) => {
        const st = STATUS[f.status] ?? { glyph: '', label: String(f.status ?? '') };
        const src = String(f.src ?? '');
        const tip = `${src} → ${f.dst ?? ''}`;
        const result = f.error ? `<td class="err">${esc(f.error)}</td>` : `<td>${esc(st.label)}</td>`;
        return `<tr class="st-${esc(f.status)}"><td>${st.glyph}</td>` +
          `<td class="path" title="${esc(tip)}"><bdi>${esc(src)}</bdi></td>` +
          `<td class="num">${esc(fmtSize(f.size))}</td>${result}</tr>`;
      })
      .join('');
  };
  const schedule = () => {
    if (timer === null) timer = setTimeout(draw, FILE_LIST_DELAY_MS);
  };
  modal({
    title: fileListTitle(card.op),
    wide: true,
    body:
      `<div class="filters">${filters}</div>` +
      '<div class="results"><table><thead><tr><th></th><th>File</th><th>Size</th><th>Result</th></tr></thead>' +
      '<tbody></tbody></table></div><p class="hint count"></p>',
    buttons: [{ label: 'Close', value: 'ok', cls: 'primary' }],
    onOpen(dialog) {
      el = dialog;
      dialog.querySelector('.filters').addEventListener('click', (e) => {
        const b = e.target.closest?.('button[data-f]');
        if (!b) return;
        filter = b.dataset.f;
        for (const other of dialog.querySelectorAll('.filters button')) other.classList.toggle('on', other === b);
        draw();
      });
      draw();
      dialog.querySelector('.buttons button').focus();
    },
  }).then(() => {
    el = null;
    clearTimeout(timer);
    timer = null;
    if (card.detail === schedule) card.detail = null;
  });
  card.detail = schedule;
}
