// The user's settings and the stored state, as pure functions over plain objects and a
// storage object (localStorage in the page, a Map-backed fake in tests).

/** Where the state lives now, and where the program kept it under its former name. */
export const STORE_KEY = 'dorvane-state';
export const LEGACY_STORE_KEY = 'brevane-state';

export const SORT_KEYS = ['name', 'ext', 'size', 'date'];
export const DEFAULT_SORT = Object.freeze({ key: 'name', desc: false });

/** A fresh settings object with every default, in the order the keys are written. */
export function defaultSettings() {
  return {
    showHidden: false,
    conflict: 'older',
    verify: '',
    selectMask: '*.*',
    search: '*',
    theme: 'system',
    zoom: 1,
    extInName: false,
    audioLoop: false,
    audioAutoplay: false,
    split: 0.5,
    favourites: [],
    terminal: '',
    visits: {},
    popularHidden: [],
    cursorPhase: true,
    phaseSpeed: 0.9,
    cursorWidth: 1,
    fileColors: [],
  };
}

/** The one live settings object of the page; modules read and change it in place. */
export const settings = defaultSettings();

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * The stored object: the text under STORE_KEY, or under the former key only while the new
 * key does not exist at all. Missing, unreadable, unparsable or empty gives {}; so does a
 * value that is not an object, since nothing could be restored from it.
 */
export function loadStore(storage) {
  try {
    let text = storage.getItem(STORE_KEY);
    if (text === null) text = storage.getItem(LEGACY_STORE_KEY);
    if (text === null) return {};
    const value = JSON.parse(text);
    return isPlainObject(value) ? value : {};
  } catch {
    return {};
  }
}

/**
 * Settings from the stored object over the defaults: stored values win, keys not stored keep
 * their defaults, and stored keys this page does not know are kept (after the known ones) so
 * that they are written back. The four collections are repaired when they have the wrong type.
 */
export function mergeSettings(stored) {
  const out = defaultSettings();
  if (isPlainObject(stored?.settings)) Object.assign(out, stored.settings);
  for (const key of ['fileColors', 'favourites', 'popularHidden']) {
    if (!Array.isArray(out[key])) out[key] = [];
  }
  if (!isPlainObject(out.visits)) out.visits = {};
  return out;
}

/** Replaces the contents of the live `target` by `source`, keeping its identity. */
export function replaceSettings(target, source) {
  for (const key of Object.keys(target)) delete target[key];
  Object.assign(target, source);
}

function restoreSort(sort) {
  if (isPlainObject(sort) && SORT_KEYS.includes(sort.key)) {
    return { key: sort.key, desc: sort.desc === true };
  }
  return { ...DEFAULT_SORT };
}

/**
 * One panel's tabs from its stored record: {tabs: [{path, sort, pinned, jump}], cur}. A
 * missing or empty list gives one tab at "~" sorted by name; `cur` is limited to the tabs.
 * Damaged fields of a tab fall back to what a new tab would have.
 */
export function restoreTabs(storedPane) {
  const list = Array.isArray(storedPane?.tabs) ? storedPane.tabs.filter(isPlainObject) : [];
  const tabs = list.map((t) => ({
    path: typeof t.path === 'string' && t.path !== '' ? t.path : '~',
    sort: restoreSort(t.sort),
    pinned: t.pinned === true,
    jump: typeof t.jump === 'string' ? t.jump : '',
  }));
  if (tabs.length === 0) tabs.push({ path: '~', sort: { ...DEFAULT_SORT }, pinned: false, jump: '' });
  const cur = Number.isInteger(storedPane?.cur) ? storedPane.cur : 0;
  return { tabs, cur: Math.min(Math.max(cur, 0), tabs.length - 1) };
}

/** The active panel from the stored object: "right" only when it says so. */
export function activeFrom(stored) {
  return stored?.active === 'right' ? 'right' : 'left';
}

function tabRecord(tab) {
  const rec = { path: tab.path, sort: { key: tab.sort.key, desc: tab.sort.desc } };
  if (tab.pinned) rec.pinned = true;
  if (tab.jump) rec.jump = tab.jump;
  return rec;
}

/** The object written to storage, with its keys in their fixed order. */
export function buildPersisted(currentSettings, active, panes) {
  const pane = (p) => ({ cur: p.cur, tabs: p.tabs.map(tabRecord) });
  return {
    settings: currentSettings,
    active,
    panes: { left: pane(panes.left), right: pane(panes.right) },
  };
}

/** Writes the state under STORE_KEY; a storage that refuses (full, disabled) is ignored. */
export function writeStore(storage, persisted) {
  try {
    storage.setItem(STORE_KEY, JSON.stringify(persisted));
    return true;
  } catch {
    return false;
  }
}
