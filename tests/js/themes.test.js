import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { THEMES, themeId } from '../../ui/app/base/themes.js';

const stylesDir = new URL('../../ui/styles/', import.meta.url);
const themesCss = readFileSync(new URL('themes.css', stylesDir), 'utf8');

// The variables every theme sets (--on-danger is optional).
const VARS = [
  '--bg', '--bg-pane', '--bg-alt', '--bg-elev', '--hover', '--border', '--text', '--muted', '--accent',
  '--on-accent', '--ok', '--danger', '--selected', '--link',
  '--fc-red', '--fc-orange', '--fc-green', '--fc-cyan', '--fc-blue', '--fc-purple', '--fc-pink',
];

function blocks(css) {
  // selector text -> declarations, for the flat blocks of themes.css
  const out = [];
  for (const m of css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const decls = Object.fromEntries(
      [...m[2].matchAll(/([-\w]+)\s*:\s*([^;]+);/g)].map((d) => [d[1], d[2].trim()]),
    );
    out.push({ selector: m[1].replace(/@media[^{]*\{/, '').trim(), decls });
  }
  return out;
}

test('eleven themes in their fixed order', () => {
  assert.deepEqual(THEMES.map((t) => t.id), [
    'system', 'dracula', 'catppuccin-mocha', 'catppuccin-latte', 'tokyo-night', 'gruvbox-dark',
    'one-dark-pro', 'rose-pine', 'kanagawa', 'everforest-dark', 'solarized-dark',
  ]);
  assert.equal(THEMES.find((t) => t.id === 'rose-pine').label, 'Rosé Pine');
  assert.equal(THEMES[0].label, 'System (Mint light or dark)');
});

test('themeId falls back to system for unknown ids', () => {
  for (const id of THEMES.map((t) => t.id)) assert.equal(themeId(id), id);
  for (const id of ['', 'Dracula', 'nord', undefined, null, 3, 'constructor', '__proto__']) {
    assert.equal(themeId(id), 'system', String(id));
  }
});

test('every theme has one complete block in the style sheet, and no block is unknown', () => {
  const all = blocks(themesCss);
  const named = all.filter((b) => /^\[data-theme="[^"]+"\]$/.test(b.selector));
  const ids = named.map((b) => b.selector.match(/"(.+)"/)[1]);
  assert.deepEqual(ids.sort(), THEMES.map((t) => t.id).filter((id) => id !== 'system').sort());
  const system = all.filter((b) => b.selector.includes('[data-theme="system"]'));
  assert.equal(system.length, 2, 'a dark and a light set for system');
  for (const b of [...named, ...system]) {
    for (const v of VARS) assert.match(b.decls[v] ?? '', /^#[0-9a-f]{6}$/, `${b.selector} ${v}`);
    assert.match(b.decls['color-scheme'], /^(dark|light)$/, b.selector);
  }
  const onDanger = all.filter((b) => b.decls['--on-danger']).map((b) => b.selector);
  assert.deepEqual(onDanger, ['[data-theme="solarized-dark"]']);
  // A few values checked against the design, one per column group.
  const by = (sel) => all.find((b) => b.selector === sel).decls;
  assert.equal(system[0].decls['--bg-pane'], '#23272e');
  assert.equal(system[1].decls['--bg-pane'], '#ffffff');
  assert.equal(system[1].decls['color-scheme'], 'light');
  assert.equal(by('[data-theme="catppuccin-latte"]')['color-scheme'], 'light');
  assert.equal(by('[data-theme="kanagawa"]')['--accent'], '#7e9cd8');
  assert.equal(by('[data-theme="solarized-dark"]')['--on-danger'], '#00232c');
});

test('derived variables are set on the root and on every themed element', () => {
  const derived = blocks(themesCss).find((b) => b.decls['--accent-soft']);
  assert.equal(derived.selector.replace(/\s+/g, ' '), ':root, [data-theme]');
  assert.equal(derived.decls['--accent-soft'], 'color-mix(in srgb, var(--accent) 22%, transparent)');
  assert.equal(derived.decls['--dir'], 'var(--text)');
  // After the named blocks, so they cannot be overridden by a theme's own values.
  assert.ok(themesCss.lastIndexOf('--accent-soft') > themesCss.lastIndexOf('[data-theme="solarized-dark"]'));
});

test('no literal colour outside the theme blocks', () => {
  // Allowed outside themes.css: black shadows and backdrop, and the checkerboard grey.
  const allowed = /^(rgba\(0, 0, 0, 0?\.\d+\)|#8884)$/;
  const literal = /#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([^)]*\)|(?<![-\w])(?:white|black|red|green|blue|yellow|orange|gray|grey|silver|purple|pink|cyan|magenta)(?![-\w])/g;
  const files = readdirSync(stylesDir).filter((f) => f.endsWith('.css') && f !== 'themes.css');
  assert.ok(files.length >= 3, 'the layout sheets are present');
  const found = [];
  for (const f of files) {
    const css = readFileSync(new URL(f, stylesDir), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const m of css.matchAll(literal)) if (!allowed.test(m[0])) found.push(`${f}: ${m[0]}`);
  }
  assert.deepEqual(found, []);
});
