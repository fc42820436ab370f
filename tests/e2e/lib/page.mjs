// Readers and moves of the program's own page, on top of the harness's Session:
//
//   s.pane(side)            what a panel shows (folder, cursor, drawn rows, tabs, status...)
//   s.panelsListed()        waits until both panels have listed their folders
//   s.dialog()              the top dialog (title, text, buttons, focus, text field), or null
//   s.toasts()              the texts of the messages on screen
//   s.menu()                the open popup menu's lines (label, note, key, classes), or null
//   s.openPath(side, dir)   opens a folder through a panel's path field, as a user types it
//   s.cursorTo(name)        moves the left panel's cursor onto a row with the keyboard
import { KEY, Session, waitUntil } from './harness.mjs';

export class Window extends Session {
  /** What a panel shows: folder, cursor row's name, names of the drawn rows, tabs, status. */
  pane(side) {
    return this.exec(`
      const p = document.getElementById('pane-' + arguments[0]);
      const rows = [...p.querySelectorAll('.rows .row')].sort((a, b) => a.dataset.i - b.dataset.i);
      const nameOf = (r) => r.querySelector('.text').textContent + (r.querySelector('.ext').textContent ? '.' + r.querySelector('.ext').textContent : '');
      const cur = rows.find((r) => r.classList.contains('cursor'));
      const field = p.querySelector('input.path');
      return {
        path: field.value,
        editing: document.activeElement === field,
        cursor: cur ? nameOf(cur) : null,
        names: rows.map(nameOf),
        rowCount: rows.length,
        tabs: [...p.querySelectorAll('.tab')].map((t) => t.textContent + (t.classList.contains('current') ? '*' : '')),
        status: p.querySelector('.status').textContent,
        active: p.classList.contains('active'),
        filterShown: !p.querySelector('.filterbar').hidden,
        quick: p.querySelector('.quicksearch')?.textContent ?? null,
      };`, [side]);
  }

  /** Waits until the page has built both panels and listed their folders. */
  panelsListed() {
    return waitUntil('both panels listed', async () => this.exec(`
      const path = (side) => document.querySelector('#pane-' + side + ' input.path, #' + side + ' input.path');
      return ['left', 'right'].every((side) => (path(side)?.value ?? '') !== '');`), 30000);
  }

  /** The top dialog: title, body text, buttons, focused element, the text field's selection. */
  dialog() {
    return this.exec(`
      const d = [...document.querySelectorAll('#modal-root .dialog')].pop();
      if (!d) return null;
      const f = d.querySelector('input[type="text"]');
      const a = document.activeElement;
      return {
        title: d.querySelector('h2').textContent,
        body: d.querySelector('.body').textContent,
        elements: d.querySelectorAll('.body *').length,
        bold: d.querySelectorAll('b').length,
        buttons: [...d.querySelectorAll('.buttons button')].map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
        focused: a === document.body ? 'body' : a.tagName.toLowerCase() + (a.className ? '.' + a.className : '') + (a.type ? '[' + a.type + ']' : ''),
        field: f ? { value: f.value, start: f.selectionStart, end: f.selectionEnd } : null,
      };`);
  }

  /** The texts of the messages on screen, oldest first. */
  toasts() {
    return this.exec(`return [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent);`);
  }

  /**
   * The open popup menu: one record per line in order, {label, note, kbd, cls, title, cur} for
   * an item, {header} for a heading and "-" for a separator; null when no menu is open.
   */
  menu() {
    return this.exec(`
      const m = document.querySelector('.menu');
      if (!m) return null;
      return [...m.children].map((el) => {
        if (el.tagName === 'HR') return '-';
        if (el.tagName === 'H3') return { header: el.textContent };
        return {
          label: el.querySelector('.label')?.textContent ?? '',
          note: el.querySelector('.kind')?.textContent ?? '',
          kbd: el.querySelector('kbd')?.textContent ?? '',
          cls: [...el.classList].filter((c) => c !== 'cur').join(' '),
          title: el.title,
          cur: el.classList.contains('cur'),
        };
      });`);
  }

  /**
   * Loads a folder into a panel through its path field, as a user types it, and waits until
   * the panel shows it: the field keeps what was typed while it has the keys, and gives them
   * back once the listing is drawn.
   */
  async openPath(side, folder) {
    await this.exec(`const f = document.querySelector('#pane-' + arguments[0] + ' input.path');
      f.focus(); f.value = arguments[1];
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`, [side, folder]);
    await waitUntil(`${folder} in the ${side} panel`, async () => {
      const p = await this.pane(side);
      return p.path === folder && !p.editing && p.cursor !== null;
    });
  }

  /** Moves the left panel's cursor onto `name` with the keyboard (Home, then Down). */
  async cursorTo(name) {
    await this.keys(KEY.home);
    for (let i = 0; i < 40; i++) {
      if ((await this.pane('left')).cursor === name) return;
      await this.keys(KEY.down);
    }
    throw new Error(`no row ${name}`);
  }
}
