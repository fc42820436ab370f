// The multi-rename dialog: the fields, the live table of old and new names (only the rows in
// sight are drawn, so thousands of targets cost one plan per change), and the run.
import { invoke } from '../../base/bridge.js';
import { holdClose } from '../../base/closing.js';
import { esc, join } from '../../base/util.js';
import { modal, showErrors } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { readOnly } from '../../panels/archive.js';
import { loadDir } from '../../panels/load.js';
import { P, T, cursorEntry, describe, targetEntries } from '../../panels/model.js';
import { renderRows, renderStatus, setStatusNote } from '../../panels/rows.js';
import { DEFAULT_OPTIONS, folderName, planRename, renameMoves, runRenames } from './rename.js';

/** Quiet time after typing before a regular expression is tried on every name, in ms. */
export const REGEX_DELAY_MS = 150;
/** Height of one table row in px; the style sheet gives .rename-table rows the same. */
export const TABLE_ROW_H = 22;
const OVERSCAN = 6;

const HINT = '[N] name · [N2-5] characters 2–5 · [N3] 3rd character · [E] extension · [P] parent folder · ' +
  '[C] counter · [Y] [M] [D] [h] [m] [s] modification date/time';

const CASES = [['', 'Unchanged'], ['lower', 'lower case'], ['upper', 'UPPER CASE'], ['title', 'First Letter Upper']];

const field = (name, label, value, extra = '') =>
  `<label>${esc(label)}<input type="text" name="${name}" value="${esc(value)}" spellcheck="false" autocomplete="off"${extra}></label>`;

function bodyHtml() {
  const d = DEFAULT_OPTIONS;
  return '<div class="grid2">' + field('nameMask', 'Name mask', d.nameMask) + field('extMask', 'Extension mask', d.extMask) +
    field('search', 'Search for', d.search) + field('replace', 'Replace with', d.replace) + '</div>' +
    '<div class="grid4">' +
    `<label>Case<select name="case">${CASES.map(([v, l]) => `<option value="${v}">${esc(l)}</option>`).join('')}</select></label>` +
    `<label>Counter start<input type="number" name="start" value="${d.start}"></label>` +
    `<label>Step<input type="number" name="step" value="${d.step}"></label>` +
    `<label>Counter digits<input type="number" name="digits" value="${d.digits}" min="1" max="10"></label>` +
    '</div>' +
    '<div class="rename-checks">' +
    '<label class="check"><input type="checkbox" name="regex"><span>Regular expressions</span></label>' +
    '<label class="check"><input type="checkbox" name="caseSensitive"><span>Case sensitive search</span></label>' +
    '</div>' +
    `<div class="hint">${esc(HINT)}</div>` +
    '<div class="results rename-table"><table><thead><tr><th>Old name</th><th>New name</th></tr></thead>' +
    '<tbody></tbody></table></div>' +
    '<div class="rename-status" aria-live="polite"></div>';
}

/** The options as the fields hold them. */
function readOptions(el) {
  const v = (n) => el.querySelector(`[name="${n}"]`);
  return {
    nameMask: v('nameMask').value, extMask: v('extMask').value, search: v('search').value,
    replace: v('replace').value, case: v('case').value, start: v('start').value, step: v('step').value,
    digits: v('digits').value, regex: v('regex').checked, caseSensitive: v('caseSensitive').checked,
  };
}

/** [first, end) of the plan's rows to draw for a table scrolled to `top`, `height` high. */
export function visibleRows(top, height, count) {
  const h = height > 0 ? height : 600;
  const first = Math.max(0, Math.floor(top / TABLE_ROW_H) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + h) / TABLE_ROW_H) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/** The markup of the table rows first to end, with spacer rows standing in for the others. */
export function tableRows(rows, first, end) {
  const spacer = (n) => (n > 0 ? `<tr class="spacer" style="height: ${n * TABLE_ROW_H}px"><td colspan="2"></td></tr>` : '');
  let html = spacer(first);
  for (let i = first; i < end; i++) {
    const r = rows[i];
    const cls = r.err ? 'err' : r.changed ? 'changed' : '';
    html += `<tr><td>${esc(r.old)}</td><td${cls ? ` class="${cls}"` : ''}>${esc(r.name)}</td></tr>`;
  }
  return html + spacer(rows.length - end);
}

/** The status line under the table. */
export function statusLine(plan) {
  if (plan.error) return { text: `The regular expression does not work: ${plan.error}`, err: true };
  if (plan.conflicts) return { text: `${plan.conflicts} new name${plan.conflicts === 1 ? '' : 's'} cannot be used (marked in red)`, err: true };
  const changed = plan.rows.filter((r) => r.changed).length;
  return { text: `${changed} of ${plan.rows.length} names change`, err: false };
}

/** Renames from the page: one `rename_path` for each step. */
const renamePath = (from, to) => invoke('rename_path', { from, to });

/** The tool for the active panel's targets (command multiRename). */
export async function multiRename() {
  const pane = P();
  if (readOnly(pane, 'Renaming')) return;
  const targets = targetEntries(pane);
  if (targets.length === 0) return;
  const tab = T(pane);
  const dir = tab.path;
  const parent = folderName(dir);
  const listing = new Set(tab.raw.map((e) => e.name));
  // The cursor's file, named before anything is renamed: reloads on the way may move it.
  const cursorName = cursorEntry(pane)?.name ?? null;
  let plan = null;

  const result = await modal({
    title: `Multi-rename ${describe(targets)}`,
    wide: true,
    body: bodyHtml(),
    buttons: [
      { label: 'Cancel', value: null },
      {
        label: 'Rename',
        cls: 'primary',
        action(ctx) {
          plan = planRename(targets, readOptions(ctx.el), parent, listing);
          if (plan.conflicts) {
            toast('Fix the names marked in red first', true);
            return;
          }
          ctx.close('rename');
        },
      },
    ],
    onOpen(el) {
      const box = el.querySelector('.rename-table');
      const body = el.querySelector('tbody');
      const status = el.querySelector('.rename-status');
      let drawn = '';
      let timer = 0;
      const drawRows = () => {
        const [first, end] = visibleRows(box.scrollTop, box.clientHeight, plan.rows.length);
        const key = `${first}:${end}`;
        if (key === drawn) return;
        drawn = key;
        body.innerHTML = tableRows(plan.rows, first, end);
      };
      const update = () => {
        clearTimeout(timer);
        plan = planRename(targets, readOptions(el), parent, listing);
        drawn = '';
        drawRows();
        const s = statusLine(plan);
        status.textContent = s.text;
        status.classList.toggle('err', s.err);
      };
      // A regular expression is tried on every name only once typing pauses: each half-typed
      // pattern would otherwise run over all names at every key.
      const changed = (e) => {
        const opts = readOptions(el);
        const typed = e.type === 'input' && (e.target.name === 'search' || e.target.name === 'replace');
        if (opts.regex && opts.search !== '' && typed) {
          clearTimeout(timer);
          timer = setTimeout(update, REGEX_DELAY_MS);
        } else update();
      };
      el.addEventListener('input', changed);
      el.addEventListener('change', changed);
      box.addEventListener('scroll', drawRows);
      update();
      const mask = el.querySelector('[name="nameMask"]');
      mask.focus();
      mask.select();
    },
  });
  if (result?.value !== 'rename') return;

  // Closing the window now would leave files under temporary names that nothing records:
  // the close waits until every file that left its name has its second step.
  let stopping = false;
  const release = holdClose(() => {
    stopping = true;
    setStatusNote(pane, 'Finishing the rename before closing…');
  });
  const moves = renameMoves(plan.rows);
  let outcome;
  try {
    outcome = await runRenames(moves, dir, renamePath, join, () => stopping);
  } finally {
    release();  // when the window waits for this run, this closes it
  }
  if (stopping) return;
  const { failures, done } = outcome;
  const moved = done.find((m) => m.old === cursorName);
  tab.selected.clear();
  if (T(pane) === tab) {
    renderRows(pane);
    renderStatus(pane);
    await loadDir(pane, dir, { silent: true, focus: moved ? moved.name : cursorName });
  }
  if (failures.length) showErrors('Some files could not be renamed', failures);
}
