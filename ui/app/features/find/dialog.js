// The find-files dialog: a small controller over the model in model.js. Its state is the
// model, the dialog once open and whether it has closed; the handlers below start and stop a
// search, go to a hit, view it (in the viewer feature's viewer, through its command), and
// take the dialog's keys. The markup is markup.js's, the result table table.js's.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { run } from '../../commands/registry.js';
import { isTextField, modal } from '../../kit/dialog.js';
import { loadDir } from '../../panels/load.js';
import { P, T } from '../../panels/model.js';
import { saveState } from '../../panels/store.js';
import { followSearch } from './events.js';
import { findBody } from './markup.js';
import {
  STARTING,
  beginSearch,
  doneText,
  fileHitFrom,
  hitPlace,
  isBusy,
  newFind,
  startFailed,
  started,
  takeBatch,
  takeDone,
} from './model.js';
import { resultTable } from './table.js';

/** Opens the dialog for the active panel's folder. */
export async function searchDialog() {
  const c = { f: newFind(), el: null, ctx: null, table: null, closed: false };
  await modal({
    title: 'Find files',
    wide: true,
    body: findBody(T(P()).path, settings.search ?? '*'),
    buttons: [
      { label: 'Start', action: () => start(c) },
      { label: 'Stop', action: () => stop(c) },
      { label: 'View', action: () => view(c) },
      { label: 'Go to file', action: () => goTo(c) },
      { label: 'Close', value: null },
    ],
    onKey: (e) => onKey(c, e),
    onOpen: (el, ctx) => opened(c, el, ctx),
  });
  closed(c);
}

function opened(c, el, ctx) {
  c.el = el;
  c.ctx = ctx;
  el.classList.add('find');
  c.table = resultTable(el, c.f, () => goTo(c));
  followSearch({ ctx, onBatch: (p) => onBatch(c, p), onDone: (p) => onDone(c, p) });
  const input = el.querySelector('input[name="pattern"]');
  input.focus();
  input.select();
}

/** However the dialog closed: a running search stops, a starting one once its id is there. */
function closed(c) {
  c.closed = true;
  c.table?.stop();
  stop(c);
  followSearch(null);
}

function showStatus(c) {
  c.el.querySelector('.status-line').textContent = c.f.status;
}

function onBatch(c, p) {
  const change = takeBatch(c.f, p);
  if (!change) return;
  if (change.chose) c.table.draw(true);
  else c.table.drawSoon();
  showStatus(c);
}

function onDone(c, p) {
  if (takeDone(c.f, p)) showStatus(c);
}

const cancel = (id) => invoke('cancel_job', { id }).catch(() => {});

function stop(c) {
  if (c.f.running === STARTING) c.f.stopAsked = true;
  else if (c.f.running !== null) cancel(c.f.running);
}

/** The dialog's fields by name: texts, and booleans for the check boxes. */
function fields(el) {
  const data = {};
  for (const input of el.querySelectorAll('input[name]')) {
    data[input.name] = input.type === 'checkbox' ? input.checked : input.value;
  }
  return data;
}

/**
 * Stops a running search before a new one starts. Until the old search has stopped and the
 * new one has its id the dialog is starting, so a second Start does nothing and Stop means
 * "start nothing"; the old search's later events carry its id and are dropped. Answers
 * whether the new search may start.
 */
async function stopOld(c) {
  const f = c.f;
  const old = f.running;
  f.running = STARTING;
  f.stopAsked = false;
  await cancel(old);
  if (!f.stopAsked && !c.closed) return true;
  f.running = null;
  f.pending = [];
  f.stopAsked = false;
  f.status = doneText(f.hits.length, true);
  showStatus(c);
  return false;
}

async function start(c) {
  const f = c.f;
  if (f.running === STARTING) return;
  if (f.running !== null && !(await stopOld(c))) return;
  const data = fields(c.el);
  settings.search = data.pattern;
  saveState();
  beginSearch(f);
  c.table.restart();
  showStatus(c);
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
    showStatus(c);
    return;
  }
  if (started(f, id) || c.closed) cancel(id);
  c.table.draw(true);
  showStatus(c);
}

/** Closes the dialog and puts the active panel's cursor on the chosen hit, in its folder. */
async function goTo(c) {
  if (c.f.cur < 0) return;
  const hit = c.f.hits[c.f.cur];
  c.ctx.close(null);
  const { dir, name } = hitPlace(hit.path);
  await loadDir(P(), dir, { focus: name });
}

/** F3 on a hit that is a file: the viewer, as on a panel's file; N and P step through the hits. */
function view(c) {
  const hit = c.f.hits[c.f.cur];
  if (!hit || hit.isDir) return;
  run('view', hitFile(c, hit));
}

/** A hit to view: its path as the title, as the table shows it; a step chooses the hit. */
function hitFile(c, hit) {
  return { title: hit.path, path: hit.path, step: (d) => stepHit(c, d) };
}

function stepHit(c, d) {
  const i = fileHitFrom(c.f, c.f.cur, d);
  if (i < 0) return null;
  c.table.choose(i);
  return hitFile(c, c.f.hits[i]);
}

function onKey(c, e) {
  switch (e.key) {
    case 'Enter':
      if (isTextField(e.target)) start(c);
      else goTo(c);
      return true;
    case 'ArrowDown':
    case 'ArrowUp':
      if (e.target?.tagName?.toLowerCase() === 'input') e.target.blur();
      c.table.choose(c.f.cur + (e.key === 'ArrowDown' ? 1 : -1));
      return true;
    case 'F3':
      view(c);
      return true;
    case 'Escape':
      if (!isBusy(c.f)) return false;
      stop(c);
      return true;
    default:
      return false;
  }
}
