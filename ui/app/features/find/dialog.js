// The find-files dialog: the fields, the result table, the status line and the keys, on top
// of the model in model.js. The table draws only the rows in sight over a spacer as tall as
// all rows, like the panels, so a search with a million hits keeps the dialog responsive
// while the hit list itself is kept whole.
import { invoke, listen } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { ROW_H, esc, fmtDate, fmtSize } from '../../base/util.js';
import { isTextField, modal } from '../../kit/dialog.js';
import { previewHtml } from '../../kit/preview.js';
import { toast } from '../../kit/toast.js';
import { loadDir } from '../../panels/load.js';
import { P, T } from '../../panels/model.js';
import { rowRange } from '../../panels/rows.js';
import { saveState } from '../../panels/store.js';
import {
  HELP_TEXT,
  STARTING,
  beginSearch,
  clampChoice,
  doneText,
  hitPlace,
  isBusy,
  newFind,
  startFailed,
  started,
  takeBatch,
  takeDone,
} from './model.js';

/** The open dialog's hooks ({ctx, onBatch, onDone}), or null with no dialog open. */
let search = null;

/** The dialog's hooks, for tests and for the events. */
export const openSearch = () => search;

/** The dialog's body: fields in one row, the result table, the status line. */
export function findBody(root, pattern) {
  return `<div class="find-fields">
  <label class="find-root">Search in<input name="root" value="${esc(root)}" spellcheck="false"></label>
  <label class="find-pattern">File name(s) — *.rs;*.toml<input name="pattern" value="${esc(pattern)}" spellcheck="false"></label>
  <label class="find-content">Containing text<input name="content" value="" spellcheck="false"></label>
  <div class="find-checks">
    <label class="check"><input type="checkbox" name="caseSensitive"> Case sensitive</label>
    <label class="check"><input type="checkbox" name="hidden"> Include hidden</label>
  </div>
</div>
<div class="results find-results"><table>
  <thead><tr><th>Path</th><th class="num">Size</th><th>Modified</th></tr></thead>
  <tbody></tbody>
</table></div>
<div class="status-line">${esc(HELP_TEXT)}</div>`;
}

/**
 * The markup of row i: the path as isolated text (folders with a "/"), size, date. A hit
 * whose status could not be read has no size or time (null): those cells stay empty.
 */
export function hitRow(hit, i, cur) {
  const text = hit.isDir ? `${hit.path}/` : hit.path;
  const size = hit.isDir || hit.size == null ? '' : fmtSize(hit.size);
  return `<tr data-i="${i}"${i === cur ? ' class="cur"' : ''}><td class="path" title="${esc(hit.path)}"><bdi>${esc(
    text,
  )}</bdi></td><td class="num">${esc(size)}</td><td>${esc(fmtDate(hit.mtime))}</td></tr>`;
}

/** The rows of [first, end) between two spacers that stand for the rows not drawn. */
export function tableRows(hits, first, end, cur) {
  const parts = [];
  const spacer = (rows) => `<tr class="spacer"><td colspan="3" style="height:${rows * ROW_H}px"></td></tr>`;
  if (first > 0) parts.push(spacer(first));
  for (let i = first; i < end; i++) parts.push(hitRow(hits[i], i, cur));
  if (end < hits.length) parts.push(spacer(hits.length - end));
  return parts.join('');
}

/** Opens the dialog for the active panel's folder. */
export async function searchDialog() {
  const f = newFind();
  let closed = false;
  let el = null;
  let drawn = null; // [first, end) drawn last, to skip redraws that would change nothing
  let frame = 0;

  const scroller = () => el.querySelector('.results');
  const setStatus = () => {
    el.querySelector('.status-line').textContent = f.status;
  };
  const headHeight = () => el.querySelector('thead')?.offsetHeight ?? 0;

  const draw = (force = false) => {
    if (!el) return;
    const sc = scroller();
    const top = Math.max(0, sc.scrollTop - headHeight());
    const [first, end] = rowRange(top, sc.clientHeight, f.hits.length);
    if (!force && drawn && drawn[0] === first && drawn[1] === end && drawn[2] === f.hits.length) return;
    drawn = [first, end, f.hits.length];
    el.querySelector('tbody').innerHTML = tableRows(f.hits, first, end, f.cur);
  };
  const drawSoon = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };

  const choose = (i) => {
    const next = clampChoice(f, i);
    if (next < 0) return;
    f.cur = next;
    const sc = scroller();
    const head = headHeight();
    const rowTop = next * ROW_H;
    if (rowTop < sc.scrollTop) sc.scrollTop = rowTop;
    else if (head + rowTop + ROW_H > sc.scrollTop + sc.clientHeight) sc.scrollTop = head + rowTop + ROW_H - sc.clientHeight;
    draw(true);
  };

  const cancel = (id) => invoke('cancel_job', { id }).catch(() => {});

  const stop = () => {
    if (f.running === STARTING) f.stopAsked = true;
    else if (f.running !== null) cancel(f.running);
  };

  const start = async () => {
    if (f.running === STARTING) return;
    if (f.running !== null) {
      const old = f.running;
      // Until the old search has stopped and the new one has its id the dialog is starting,
      // so a second Start does nothing and Stop means "start nothing". The old search's later
      // events carry its id and are dropped.
      f.running = STARTING;
      f.stopAsked = false;
      await cancel(old);
      if (f.stopAsked || closed) {
        f.running = null;
        f.pending = [];
        f.stopAsked = false;
        f.status = doneText(f.hits.length, true);
        setStatus();
        return;
      }
    }
    const data = {};
    for (const input of el.querySelectorAll('input[name]')) {
      data[input.name] = input.type === 'checkbox' ? input.checked : input.value;
    }
    settings.search = data.pattern;
    saveState();
    beginSearch(f);
    drawn = null;
    scroller().scrollTop = 0;
    draw(true);
    setStatus();
    let id;
    try {
      id = await invoke('start_search', {
        root: data.root,
        pattern: data.pattern,
        content: data.content,
        caseSensitive: data.caseSensitive,
        hidden: data.hidden,
      });
    } catch (e) {
      startFailed(f, e instanceof Error ? e.message : e);
      setStatus();
      return;
    }
    if (started(f, id) || closed) cancel(id);
    draw(true);
    setStatus();
  };

  const goTo = async () => {
    if (f.cur < 0) return;
    const hit = f.hits[f.cur];
    search?.ctx.close(null);
    const { dir, name } = hitPlace(hit.path);
    await loadDir(P(), dir, { focus: name });
  };

  const view = async () => {
    if (f.cur < 0) return;
    const hit = f.hits[f.cur];
    if (hit.isDir) return;
    let preview;
    try {
      preview = await invoke('read_preview', { path: hit.path, hex: false });
    } catch (e) {
      toast(e, true);
      return;
    }
    await modal({
      title: hit.path,
      wide: true,
      body: previewBody(preview),
      buttons: [{ label: 'Close', value: 'close', cls: 'primary' }],
    });
  };

  const onKey = (e) => {
    switch (e.key) {
      case 'Enter':
        if (isTextField(e.target)) start();
        else goTo();
        return true;
      case 'ArrowDown':
      case 'ArrowUp':
        if (e.target?.tagName?.toLowerCase() === 'input') e.target.blur();
        choose(f.cur + (e.key === 'ArrowDown' ? 1 : -1));
        return true;
      case 'F3':
        view();
        return true;
      case 'Escape':
        if (!isBusy(f)) return false;
        stop();
        return true;
      default:
        return false;
    }
  };

  const result = modal({
    title: 'Find files',
    wide: true,
    body: findBody(T(P()).path, settings.search ?? '*'),
    buttons: [
      { label: 'Start', action: () => start() },
      { label: 'Stop', action: () => stop() },
      { label: 'View', action: () => view() },
      { label: 'Go to file', action: () => goTo() },
      { label: 'Close', value: null },
    ],
    onKey,
    onOpen(dialogEl, ctx) {
      el = dialogEl;
      el.classList.add('find');
      search = {
        ctx,
        onBatch(p) {
          const change = takeBatch(f, p);
          if (!change) return;
          if (change.chose) draw(true);
          else drawSoon();
          setStatus();
        },
        onDone(p) {
          if (takeDone(f, p)) setStatus();
        },
      };
      const sc = scroller();
      sc.addEventListener('scroll', drawSoon);
      sc.addEventListener('click', (e) => {
        const row = e.target.closest?.('tr[data-i]');
        if (row) choose(Number(row.dataset.i));
      });
      sc.addEventListener('dblclick', (e) => {
        if (e.target.closest?.('tr[data-i]')) goTo();
      });
      const input = el.querySelector('input[name="pattern"]');
      input.focus();
      input.select();
    },
  });
  await result;
  // However the dialog closed: a running search stops, a starting one once its id is there.
  closed = true;
  if (frame) cancelAnimationFrame(frame);
  if (f.running === STARTING) f.stopAsked = true;
  else if (f.running !== null) cancel(f.running);
  search = null;
}

/** A preview answer as markup: images as themselves, text and dumps in the kit's lazily laid-out blocks. */
export function previewBody(p) {
  if (p?.kind === 'image' && typeof p.dataUrl === 'string' && p.dataUrl.startsWith('data:image/')) {
    return `<div class="viewer-body image">${previewHtml(p)}</div>`;
  }
  return `<div class="viewer-body">${previewHtml({ ...p, kind: 'text' })}</div>`;
}

let wired = false;

/** Hands every search event to the open dialog; without one they are dropped. Once. */
export function wireSearchEvents() {
  if (wired) return;
  wired = true;
  try {
    listen('search-result', (p) => search?.onBatch(p));
    listen('search-done', (p) => search?.onDone(p));
  } catch {
    wired = false; // no shell (a page outside the program): nothing to follow
  }
}
