// The command line under the panels: lines run through sh in the active folder, "cd" moves
// the active panel, and names from the panels are appended quoted for the shell. A terminal
// opens in the same folder.
import { invoke } from '../../base/bridge.js';
import { keyOf } from '../../base/keynames.js';
import { settings } from '../../base/settings.js';
import { join, $ } from '../../base/util.js';
import { focusPanels } from '../../kit/focus.js';
import { toast } from '../../kit/toast.js';
import { P, T, cursorEntry } from '../../panels/model.js';
import { loadDir } from '../../panels/load.js';
import { realDir } from '../../panels/archive.js';

/** Lines run while the page lives, oldest first, and the position walked with the arrows. */
export const cmdHistory = [];
export const cmdState = { pos: 0 };

const SAFE = /^[\p{L}\p{N}@%+=:,./_-]+$/u;

/** `text` as the shell reads it back unchanged: bare when harmless, else in single quotes. */
export function shellQuote(text) {
  const s = String(text);
  if (SAFE.test(s)) return s;
  return `'${s.replace(/'/g, "'\\''")}'`;
}

/** True for text that the one-line field cannot hold unchanged. */
export const hasLineBreak = (text) => /[\r\n]/.test(String(text));

/**
 * The target of a "cd" line ("~" for a bare cd), with one enclosing pair of matching quotes
 * removed; null for any line that is not a cd ("cdrom" included).
 */
export function parseCd(line) {
  const m = /^cd(?:\s+([\s\S]*))?$/.exec(line);
  if (!m) return null;
  let target = (m[1] ?? '').trim();
  if (target === '') return '~';
  if (target.length >= 2) {
    const q = target[0];
    if ((q === "'" || q === '"') && target.endsWith(q)) target = target.slice(1, -1);
  }
  return target;
}

/** Where a cd target leads from `dir`: absolute and home-relative targets stay as typed. */
export function cdPath(dir, target) {
  return target.startsWith('/') || target.startsWith('~') ? target : join(dir, target);
}

/** The field's text after appending `text` quoted (a blank before it when needed, one after). */
export function appendedLine(current, text) {
  const sep = current !== '' && !/\s$/.test(current) ? ' ' : '';
  return `${current}${sep}${shellQuote(text)} `;
}

const field = () => $('#cmd-input');

/**
 * Appends a name or path to the command line; the focus stays where it is. A name with a line
 * break is refused: the one-line field would silently drop the break, and the shell would then
 * act on a different name.
 */
export function appendToCmd(text) {
  if (text === undefined || text === null || text === '') return;
  if (hasLineBreak(text)) {
    toast('This name holds a line break, which the command line cannot pass on unchanged; nothing was added.', true);
    return;
  }
  const input = field();
  if (!input) return;
  input.value = appendedLine(input.value, text);
}

export function focusCmd() {
  field()?.focus();
}

/** Appends the cursor entry's name (".." too), or with `full` its path, to the command line. */
export function cursorToCmd(full) {
  const pane = P();
  const entry = cursorEntry(pane);
  if (entry) appendToCmd(full ? join(T(pane).path, entry.name) : entry.name);
}

/** F9: a terminal in the tab's real folder, with the terminal the settings name (if any). */
export async function terminal() {
  await invoke('open_terminal', { dir: realDir(T()), command: settings.terminal || null });
}

/** Runs one line: cd moves the active panel, anything else goes to sh in the real folder. */
export async function runLine(line) {
  cmdHistory.push(line);
  cmdState.pos = cmdHistory.length;
  const target = parseCd(line);
  const tab = T();
  if (target !== null) {
    await loadDir(P(), cdPath(tab.path, target));
  } else {
    try {
      await invoke('run_command', { command: line, cwd: realDir(tab) });
    } catch (e) {
      toast(e, true);
    }
  }
}

/** The history line shown after moving `dir` (-1 back, +1 forward) from the position. */
export function historyStep(dir) {
  cmdState.pos = Math.min(Math.max(cmdState.pos + dir, 0), cmdHistory.length);
  return cmdHistory[cmdState.pos] ?? '';
}

export async function cmdKey(e) {
  const input = e.currentTarget ?? field();
  switch (keyOf(e)) {
    case 'Enter': {
      e.preventDefault();
      const line = input.value.trim();
      if (line === '') return;
      input.value = '';
      await runLine(line);
      focusPanels();
      return;
    }
    case 'Escape':
      e.preventDefault();
      input.value = '';
      focusPanels();
      return;
    case 'Tab':
      e.preventDefault();
      focusPanels();
      return;
    case 'ArrowUp':
    case 'ArrowDown':
      e.preventDefault();
      input.value = historyStep(e.key === 'ArrowUp' ? -1 : 1);
      return;
    default:
      return;
  }
}

/** Wires the field's keys and the prompt (a click on it focuses the field). */
export function wireCmdline() {
  const input = field();
  input?.addEventListener('keydown', cmdKey);
  $('#cmd-path')?.addEventListener('click', () => input?.focus());
}
