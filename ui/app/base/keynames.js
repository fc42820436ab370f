// Key names: how the page writes a key press, such as "C-S-F", "A-1", "S-Tab", "Space" or
// "C-+". The key map, the zoom keys and the palette all speak of keys by these names.

/**
 * The key value of each physical key (KeyboardEvent.code) that the key map and the zoom keys
 * use, as that key gives it without modifiers. WebKitGTK reports some presses with the key
 * value "Unidentified": Shift+Tab arrives as GTK's ISO_Left_Tab, which it does not name, with
 * the code "Tab". Such a press is named after its physical key.
 */
const CODE_KEYS = (() => {
  const keys = {
    Tab: 'Tab', Enter: 'Enter', NumpadEnter: 'Enter', Backspace: 'Backspace', Escape: 'Escape', Space: ' ',
    Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
    ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight',
    Backquote: '`', Backslash: '\\', Comma: ',', Minus: '-', Equal: '=',
    NumpadAdd: '+', NumpadSubtract: '-', NumpadMultiply: '*',
  };
  for (let n = 1; n <= 12; n++) keys[`F${n}`] = `F${n}`;
  for (let d = 0; d <= 9; d++) keys[`Digit${d}`] = String(d);
  for (const c of 'abcdefghijklmnopqrstuvwxyz') keys[`Key${c.toUpperCase()}`] = c;
  return Object.freeze(keys);
})();

/**
 * The key value of a keyboard event ("Tab", "a", "F5", "+"): the event's own, or for one the
 * web view could not name ("Unidentified"), its physical key's (CODE_KEYS). Handlers that ask
 * for a particular key use this instead of the event's key.
 */
export function keyOf(e) {
  const key = e.key ?? '';
  if (key !== 'Unidentified' && key !== '') return key;
  return Object.hasOwn(CODE_KEYS, e.code) ? CODE_KEYS[e.code] : key;
}

/** The key name of a keyboard event. */
export function keyName(e) {
  let key = keyOf(e);
  if (key === ' ' || key === 'Spacebar') key = 'Space';
  const single = [...key].length === 1;
  if (single) key = key.toUpperCase();
  // Shift is already part of a typed digit or punctuation mark (Ctrl+Shift+= arrives as "+"),
  // and of Space by convention; it only counts for letters and named keys.
  const shiftCounts = !(single && !/^[A-Z]$/.test(key)) && key !== 'Space';
  return (e.ctrlKey ? 'C-' : '') + (e.altKey ? 'A-' : '') + (e.shiftKey && shiftCounts ? 'S-' : '') + key;
}

/** The zoom keys, key name to zoom action: +1 in, -1 out, 0 back to 100 %. They work
 *  everywhere, fields and dialogs included, so they live beside the key map, not in it. */
export const ZOOM_KEYS = Object.freeze({ 'C-+': 1, 'C-=': 1, 'C--': -1, 'C-0': 0 });
