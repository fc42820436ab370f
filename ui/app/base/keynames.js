// Key names: how the page writes a key press, such as "C-S-F", "A-1", "S-Tab", "Space" or
// "C-+". The key map, the zoom keys and the palette all speak of keys by these names.

/** The key name of a keyboard event. */
export function keyName(e) {
  let key = e.key;
  if (key === ' ' || key === 'Spacebar') key = 'Space';
  const single = [...key].length === 1;
  if (single) key = key.toUpperCase();
  // Shift is already part of a typed digit or punctuation mark (Ctrl+Shift+= arrives as "+"),
  // and of Space by convention; it only counts for letters and named keys.
  const shiftCounts = !(single && !/^[A-Z]$/.test(key)) && key !== 'Space';
  return (e.ctrlKey ? 'C-' : '') + (e.altKey ? 'A-' : '') + (e.shiftKey && shiftCounts ? 'S-' : '') + key;
}
