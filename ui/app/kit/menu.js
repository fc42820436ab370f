// The one popup menu: built from item records with plain text only (labels, keys, notes and
// tooltips are set as text and attributes, never parsed as markup), placed inside the window,
// worked by mouse or keyboard. While it is open it takes every key but the zoom keys.

/** Distance kept between a menu and the window's right and bottom edges, in px. */
const EDGE = 6;

/** The open menu: {el, actions: [{el, action, onDelete}], cur}, or null. */
let menu = null;

export const currentMenu = () => menu;

/** Where a menu `w` by `h` opened at (x, y) goes in a `W` by `H` window; never off the top left. */
export function menuPos(x, y, w, h, W, H) {
  return {
    left: Math.max(0, Math.min(x, W - w - EDGE)),
    top: Math.max(0, Math.min(y, H - h - EDGE)),
  };
}

/** The index highlighted after ArrowDown (+1) or ArrowUp (-1) from `cur` among `n` items. */
export function stepHighlight(cur, n, dir) {
  if (n === 0) return -1;
  if (cur < 0) return dir > 0 ? 0 : n - 1;
  return (cur + dir + n) % n;
}

export function closeMenu() {
  if (!menu) return;
  menu.el.remove();
  menu = null;
}

function entryFor(item) {
  const el = document.createElement('div');
  if (item.cls) el.className = item.cls;
  if (item.title !== undefined && item.title !== null) el.title = String(item.title);
  const label = document.createElement('span');
  label.className = 'label';
  if (item.swatch) {
    const dot = document.createElement('span');
    dot.className = 'swatch-dot';
    dot.style.background = String(item.swatch);
    label.append(dot);
  }
  label.append(String(item.label ?? ''));
  el.append(label);
  if (item.kbd) {
    const kbd = document.createElement('kbd');
    kbd.textContent = String(item.kbd);
    el.append(kbd);
  } else if (item.kind) {
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = String(item.kind);
    el.append(kind);
  }
  return el;
}

/** Opens a menu of `items` ("-", {header}, or selectable items) at window point (x, y). */
export function showMenu(items, x, y) {
  closeMenu();
  const el = document.createElement('div');
  el.className = 'menu';
  el.setAttribute('role', 'menu');
  const actions = [];
  for (const item of items) {
    if (item === '-') {
      el.append(document.createElement('hr'));
    } else if (item && typeof item === 'object' && 'header' in item && !('label' in item)) {
      const h3 = document.createElement('h3');
      h3.textContent = String(item.header);
      el.append(h3);
    } else if (item && typeof item === 'object') {
      const entry = entryFor(item);
      const record = { el: entry, action: item.action, onDelete: item.onDelete };
      entry.addEventListener('click', () => {
        closeMenu();
        record.action?.();
      });
      actions.push(record);
      el.append(entry);
    }
  }
  // Pressing an entry must not take the focus from a field under the menu (a dialog's).
  el.addEventListener('mousedown', (e) => e.preventDefault());
  document.body.append(el);
  const box = el.getBoundingClientRect();
  const pos = menuPos(x, y, box.width, box.height, window.innerWidth, window.innerHeight);
  el.style.left = `${pos.left}px`;
  el.style.top = `${pos.top}px`;
  menu = { el, actions, cur: -1 };
}

function highlight(index) {
  menu.actions[menu.cur]?.el.classList.remove('cur');
  menu.cur = index;
  const entry = menu.actions[index]?.el;
  entry?.classList.add('cur');
  entry?.scrollIntoView?.({ block: 'nearest' });
}

/** Handles a key for the open menu; every key is swallowed while a menu is open. */
export function menuKey(e) {
  if (!menu) return;
  e.preventDefault();
  e.stopPropagation?.();
  const n = menu.actions.length;
  switch (e.key) {
    case 'ArrowDown':
      highlight(stepHighlight(menu.cur, n, 1));
      break;
    case 'ArrowUp':
      highlight(stepHighlight(menu.cur, n, -1));
      break;
    case 'Enter': {
      const item = menu.actions[menu.cur];
      if (!item) break;
      closeMenu();
      item.action?.();
      break;
    }
    case 'Delete': {
      const item = menu.actions[menu.cur];
      if (!item?.onDelete) break;
      closeMenu();
      item.onDelete();
      break;
    }
    case 'Escape':
      closeMenu();
      break;
    default:
      break;
  }
}

/** A press outside the open menu closes it before anything else sees the press. */
export function outsidePress(e) {
  if (menu && !menu.el.contains(e.target)) closeMenu();
}
