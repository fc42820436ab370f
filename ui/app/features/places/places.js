// The places menu of a panel: the user's favourite folders, the item that adds or removes the
// panel's folder, and the places the back end lists (home, user folders, Trash, the root,
// bookmarks, mounted drives and drives not mounted). Choosing a drive that is not mounted
// unlocks it (asking for its passphrase when encrypted) and mounts it; a mounted drive with a
// device can be unmounted or ejected. What the menu holds is worked out by pure functions over
// the places, the favourites and the panel's folder; the rest draws and talks to the back end.
import { invoke } from '../../base/bridge.js';
import { settings } from '../../base/settings.js';
import { baseName, esc, tildePath } from '../../base/util.js';
import { modal, ask } from '../../kit/dialog.js';
import { showMenu, menuKey } from '../../kit/menu.js';
import { toast } from '../../kit/toast.js';
import { panes, view, P, T } from '../../panels/model.js';
import { loadDir } from '../../panels/load.js';
import { setActive } from '../../panels/active.js';
import { saveState } from '../../panels/store.js';

/** Notes longer than this show as "…" and their last NOTE_MAX - 1 characters. */
export const NOTE_MAX = 48;

/** A favourite's grey note: its folder as tildePath shows it, shortened from the left. */
export function shortNote(path, home = view.homeDir) {
  const text = tildePath(path, home);
  const chars = [...text];
  return chars.length > NOTE_MAX ? `…${chars.slice(-(NOTE_MAX - 1)).join('')}` : text;
}

/** The favourite with exactly this path, or undefined. */
export function favouriteOf(favourites, path) {
  return favourites.find((f) => f.path === path);
}

/** The group a place belongs to in the menu: "bookmark", "drive" (mounted other than "/", or not mounted) or "other". */
export function groupOf(place) {
  if (place.kind === 'bookmark') return 'bookmark';
  if (place.kind === 'volume' || (place.kind === 'drive' && place.path !== '/')) return 'drive';
  return 'other';
}

const OTHER_NOTES = Object.freeze({ home: 'home', trash: 'trash', bookmark: 'bookmark' });

/**
 * The menu's item records (see kit/menu.js) for a panel showing `folder`. `act` holds the
 * actions: open(path), removeFavourite(index), toggleFavourite(), mount(place), eject(place).
 */
export function placesMenuItems({ places, favourites, folder, home = view.homeDir, act }) {
  const items = favourites.map((f, i) => ({
    label: `★ ${f.name}`,
    kind: shortNote(f.path, home),
    action: () => act.open(f.path),
    onDelete: () => act.removeFavourite(i),
  }));
  items.push({
    label: favouriteOf(favourites, folder) ? 'Remove this folder from favourites' : 'Add this folder to favourites…',
    kbd: 'Ctrl+B',
    action: () => act.toggleFavourite(),
  });
  items.push('-');
  let previous = null;
  for (const place of places) {
    const group = groupOf(place);
    if (previous !== null && previous !== group) items.push('-');
    if (group === 'drive' && previous !== 'drive') items.push({ header: 'Drives' });
    previous = group;
    items.push(...placeItems(place, home, act));
  }
  return items;
}

function placeItems(place, home, act) {
  if (place.kind === 'volume') {
    const locked = place.encrypted === true;
    return [{
      label: `${locked ? '🔒' : '○'} ${place.name}`,
      kind: `${place.detail} · ${locked ? 'locked, Enter unlocks' : 'not mounted, Enter mounts'}`,
      cls: 'off',
      title: place.device ?? '',
      action: () => act.mount(place),
    }];
  }
  if (place.kind === 'drive' && place.path !== '/') {
    const out = [{
      label: `● ${place.name}`,
      kind: place.detail || place.path,
      title: place.device ? `${place.path} (${place.device})` : place.path,
      action: () => act.open(place.path),
    }];
    if (place.device) {
      out.push({
        label: `⏏ ${place.removable ? 'Eject (safe to unplug after)' : 'Unmount'}`,
        cls: 'sub',
        action: () => act.eject(place),
      });
    }
    return out;
  }
  const kind = place.kind === 'drive' ? place.path : OTHER_NOTES[place.kind];
  return [{ label: place.name, ...(kind ? { kind } : {}), action: () => act.open(place.path) }];
}

/** Where the places menu of a panel opens from the keyboard: under its path field, 2 px down. */
export function placesPosition(pane) {
  const box = pane.el?.path?.getBoundingClientRect?.();
  return box ? { x: box.left, y: box.bottom + 2 } : { x: 0, y: 0 };
}

/** Opens `path` in the panel, which becomes the active one. */
function openIn(pane, path) {
  setActive(pane.id);
  return loadDir(pane, path);
}

/** The places menu of `pane` at window point `pos`, with the selectable item `index` highlighted. */
export async function showPlaces(pane, pos = placesPosition(pane), index = 0) {
  let places = [];
  try {
    const answer = await invoke('list_places');
    if (Array.isArray(answer)) places = answer;
  } catch (e) {
    toast(e, true);
  }
  const act = {
    open: (path) => openIn(pane, path),
    removeFavourite: (i) => {
      settings.favourites.splice(i, 1);
      saveState();
      return showPlaces(pane, pos, i);
    },
    toggleFavourite: () => {
      setActive(pane.id);
      return toggleFavourite();
    },
    mount: (place) => mountVolume(pane, place).catch((e) => toast(e, true)),
    eject: (place) => ejectVolume(place).catch((e) => toast(e, true)),
  };
  showMenu(placesMenuItems({ places, favourites: settings.favourites, folder: T(pane).path, act }), pos.x, pos.y);
  const down = { key: 'ArrowDown', preventDefault() {}, stopPropagation() {} };
  for (let i = 0; i <= index; i++) menuKey(down);
}

/** Adds the active panel's folder to the favourites, or removes it when it is one. */
export async function toggleFavourite() {
  const path = T(P()).path;
  const shown = tildePath(path, view.homeDir);
  const at = settings.favourites.findIndex((f) => f.path === path);
  if (at >= 0) {
    settings.favourites.splice(at, 1);
    saveState();
    toast(`Removed ${shown} from favourites`);
    return;
  }
  const typed = await ask('Add to favourites', `Name for ${shown}`, baseName(path));
  if (typed === null) return;
  const name = typed.trim() || path;
  settings.favourites.push({ name, path });
  saveState();
  toast(`Added ${shown} to favourites (Ctrl+D)`);
}

/**
 * Asks for the passphrase of an encrypted drive; null when cancelled. The field is emptied
 * as soon as the dialog closes, so the typed text does not stay in the page.
 */
export async function askPassphrase(place) {
  let dialog = null;
  const result = await modal({
    title: `Unlock ${place.name}`,
    body: `<label>${esc(`Passphrase for ${place.device}`)}<input type="password" name="v" autocomplete="off" spellcheck="false"></label>`,
    buttons: [
      { label: 'Cancel', value: null },
      { label: 'Unlock', value: 'ok', cls: 'primary' },
    ],
    onOpen(el) {
      dialog = el;
      el.querySelector('input[name="v"]').focus();
    },
  });
  const field = dialog?.querySelector('input[name="v"]');
  if (field) field.value = '';
  if (!result) return null;
  const passphrase = result.data.v;
  result.data.v = '';
  return passphrase;
}

/**
 * Mounts a drive that is not mounted (unlocking it first when encrypted) and opens it in the
 * panel. A refusal at any step stops there and is thrown as the back end's text.
 */
export async function mountVolume(pane, place) {
  let device = place.device;
  if (place.encrypted) {
    const passphrase = await askPassphrase(place);
    if (passphrase === null) return;
    toast(`Unlocking ${place.name}…`);
    device = await invoke('unlock_volume', { device, passphrase });
  }
  toast(`Mounting ${place.name}…`);
  const mountPoint = await invoke('mount_volume', { device });
  await openIn(pane, mountPoint);
}

/** True when `path` is the drive's folder or lies below it. */
export function onDrive(path, drive) {
  return path === drive || (drive === '/' ? path.startsWith('/') : path.startsWith(`${drive}/`));
}

/**
 * Unmounts or ejects a mounted drive. Panels showing a folder on it go home first and are
 * waited for, so that they do not keep the drive busy.
 */
export async function ejectVolume(place) {
  const moving = Object.values(panes).filter((pane) => onDrive(T(pane).path, place.path));
  await Promise.all(moving.map((pane) => loadDir(pane, '~')));
  await invoke('eject_volume', { device: place.device });
  toast(place.removable ? `${place.name} can be removed safely` : `Unmounted ${place.name}`);
}
