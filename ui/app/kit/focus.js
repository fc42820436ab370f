// Handing the keys back to the panels.

/** Takes the keyboard focus away from fields and buttons so that keys reach the commands. */
export function focusPanels() {
  const el = document.activeElement;
  if (el && el !== document.body && typeof el.blur === 'function') el.blur();
}
