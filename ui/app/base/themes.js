// The built-in colour themes. Their values live in the style sheet (styles/themes.css), one
// block per id selected by the data-theme attribute; this module only names them and switches.
import { settings } from './settings.js';
import { themeChanged } from './events.js';

/** The themes in the order Preferences shows them. */
export const THEMES = Object.freeze([
  { id: 'system', label: 'System (Mint light or dark)' },
  { id: 'dracula', label: 'Dracula' },
  { id: 'catppuccin-mocha', label: 'Catppuccin Mocha' },
  { id: 'catppuccin-latte', label: 'Catppuccin Latte' },
  { id: 'tokyo-night', label: 'Tokyo Night' },
  { id: 'gruvbox-dark', label: 'Gruvbox Dark' },
  { id: 'one-dark-pro', label: 'One Dark Pro' },
  { id: 'rose-pine', label: 'Rosé Pine' },
  { id: 'kanagawa', label: 'Kanagawa' },
  { id: 'everforest-dark', label: 'Everforest Dark' },
  { id: 'solarized-dark', label: 'Solarized Dark' },
]);

/** `id` when it names a built-in theme, else "system". */
export function themeId(id) {
  return THEMES.some((t) => t.id === id) ? id : 'system';
}

/**
 * Makes `id` the page's theme (an unknown id gives "system"). The style sheet recolours
 * everything at once; canvases are drawn again because they read colours only when drawing.
 * Callers write the state.
 */
export function applyTheme(id, root = document.documentElement) {
  settings.theme = themeId(id);
  root.dataset.theme = settings.theme;
  themeChanged.emit();
}
