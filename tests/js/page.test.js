// The built page and the artwork as shipped: what the security policy and the shell rely on.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('../../', import.meta.url).pathname;
const dist = process.env.DORVANE_PAGE_DIST;
const built = (name) => readFileSync(join(dist, name), 'utf8');
const needsBuild = { skip: dist && existsSync(join(dist ?? '', 'app.js')) ? false : 'DORVANE_PAGE_DIST not set or page not built (run through ctest)' };

function pngHeader(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', path);
  assert.equal(b.subarray(12, 16).toString('latin1'), 'IHDR', path);
  return { w: b.readUInt32BE(16), h: b.readUInt32BE(20), depth: b[24], colorType: b[25] };
}

test('app.js and audio-worker.js are classic scripts without code built from text', needsBuild, () => {
  for (const name of ['app.js', 'audio-worker.js']) {
    const js = built(name);
    assert.match(js, /^(\/\/[^\n]*\n|\s)*\(\(\) => \{/, `${name} is one immediately run function`);
    assert.doesNotMatch(js, /\beval\s*\(|new Function\s*\(|\bimport\s*\(|^\s*(import|export)\s/m, name);
    assert.doesNotMatch(js, /sourceMappingURL/, name);
    // Only the bridge module may reach the shell's global.
  }
  const app = built('app.js');
  assert.equal(app.match(/__dorvane\b/g)?.length, 1, 'the shell global is named in one place only');
});

test('style.css is one sheet with every part joined in', needsBuild, () => {
  const css = built('style.css');
  assert.doesNotMatch(css, /@import/);
  for (const marker of ['[data-theme=solarized-dark]', '#toolbar', '.row.cursor', '.job .bar', '.dialog.wide', '.audio-meta']) {
    assert.ok(css.includes(marker), marker);
  }
});

test('index.html: the fixed skeleton, no inline script or handlers, app.js last', () => {
  const html = readFileSync(join(root, 'ui/index.html'), 'utf8');
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(ids, [
    'toolbar', 'btn-hidden', 'panes', 'pane-left', 'splitter', 'pane-right', 'cmdline', 'cmd-path',
    'cmd-input', 'fkeys', 'jobs', 'toasts', 'modal-root',
  ]);
  const cmds = [...html.matchAll(/data-cmd="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(cmds, [
    'refresh', 'toggleHidden', 'back', 'forward', 'parent', 'home', 'search', 'multiRename', 'compare',
    'quickView', 'swap', 'terminal', 'preferences', 'help',
    'view', 'edit', 'copy', 'move', 'mkdir', 'delete', 'terminal', 'quit',
  ]);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event attributes');
  assert.doesNotMatch(html, /<style|style="/i, 'no inline style in the skeleton');
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0][0], '<script src="app.js"></script>');
  assert.match(html, /<script src="app.js"><\/script>\s*<\/body>/);
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<meta charset="utf-8">/);
  assert.match(html, /<title>Dorvane<\/title>/);
  assert.match(html, /<link rel="stylesheet" href="style.css">/);
});

test('icons: 512 px RGBA window icon and the eight sized icons', () => {
  const sizes = [['icon.png', 512], ...[16, 22, 24, 32, 48, 64, 128, 256].map((s) => [`${s}x${s}.png`, s])];
  for (const [name, size] of sizes) {
    assert.deepEqual(pngHeader(join(root, 'icons', name)), { w: size, h: size, depth: 8, colorType: 6 }, name);
  }
});

test('About images: 560×340 and 1120×680, 8-bit RGB', () => {
  assert.deepEqual(pngHeader(join(root, 'ui/about-splash.png')), { w: 560, h: 340, depth: 8, colorType: 2 });
  assert.deepEqual(pngHeader(join(root, 'ui/about-splash@2x.png')), { w: 1120, h: 680, depth: 8, colorType: 2 });
});
