// The mask language shared by selection by mask, the file colours and the panel filter:
// "*" any run of characters, "?" one character, [a-z] groups, whole names, case ignored.

const NOTHING = /(?!)/;

// Characters that have a meaning in a regular expression but match themselves in a mask.
// "-" means something only inside a group, where it is handled apart; outside one, an escaped
// "-" is an error in a Unicode-mode expression.
const escapeChar = (c) => ('\\^$.*+?()[]{}|/'.includes(c) ? `\\${c}` : c);

/** The regular-expression source of one mask part, or null when it forms no valid pattern. */
function partSource(part) {
  let src = '';
  for (let i = 0; i < part.length; i++) {
    const c = part[i];
    if (c === '*') src += '[\\s\\S]*';
    else if (c === '?') src += '[\\s\\S]';
    else if (c === '[') {
      const close = part.indexOf(']', i + 1);
      if (close < 0) return null; // an unclosed group: the part matches nothing
      // Inside a group only "-" keeps its meaning (ranges); "^" and "\" are plain characters.
      let group = '';
      for (const g of part.slice(i + 1, close)) group += g === '-' ? '-' : escapeChar(g);
      src += `[${group}]`;
      i = close;
    } else src += escapeChar(c);
  }
  return src;
}

/** The parts of a mask list: split at ";" and ",", trimmed, empty ones dropped. */
export function maskParts(list) {
  return String(list ?? '')
    .split(/[;,]/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/**
 * A matcher (`.test(name)`) for a mask list. A part that forms no valid pattern (an unclosed
 * bracket group, a reversed range) matches no name; the other parts still work.
 */
export function globToRegex(list) {
  const sources = [];
  for (let part of maskParts(list)) {
    if (part === '*.*') part = '*';
    const src = partSource(part);
    if (src === null) continue;
    try {
      new RegExp(src, 'u');
      sources.push(src);
    } catch {
      // a reversed range or similar: leave the part out
    }
  }
  if (sources.length === 0) return NOTHING;
  return new RegExp(`^(?:${sources.join('|')})$`, 'iu');
}

/**
 * The file-ending reading of a mask list: a part with a wildcard is taken as written, ".iso"
 * means "*.iso", and a plain word "iso" means the name itself or "*.iso".
 */
export function colorMaskRegex(mask) {
  const parts = [];
  for (const part of maskParts(mask)) {
    if (/[*?]/.test(part)) parts.push(part);
    else if (part.startsWith('.')) parts.push(`*${part}`);
    else parts.push(part, `*.${part}`);
  }
  return globToRegex(parts.join(';'));
}

/** The filter text cut at blanks, commas and semicolons. */
export function filterTokens(text) {
  return String(text ?? '')
    .split(/[\s,;]+/)
    .filter((t) => t !== '');
}

/** The matcher of a filter by file types. */
export function filterRegex(text) {
  return colorMaskRegex(filterTokens(text).join(';'));
}

/** The extension a filter token stands for, in lower case. */
export function tokenExt(token) {
  return String(token).replace(/^\*?\./, '').toLowerCase();
}

/** The matcher of a filter by name: the text anywhere in the name, "*" and "?" as wildcards. */
export function nameRegex(text) {
  let src = '';
  for (const c of String(text ?? '').trim()) {
    if (c === '*') src += '[\\s\\S]*';
    else if (c === '?') src += '[\\s\\S]';
    else src += escapeChar(c);
  }
  return new RegExp(src, 'iu');
}
