// The matchers of a tab's filter: which names a name filter or a type filter keeps. A plain
// ASCII text gets a matcher that answers as the filter's regular expression does, only far
// faster, and carries what the view's search over a whole listing needs (its text or its
// types, and the expression for the names it leaves to it); any other text is matched by the
// expression itself.
import { filterRegex, filterTokens, nameRegex } from '../base/mask.js';

/** Whether `name` is all ASCII. */
export function isAscii(name) {
  for (let i = 0; i < name.length; i++) if (name.charCodeAt(i) > 0x7f) return false;
  return true;
}

/**
 * Whether the ASCII name `name` holds `needle` (lower-case ASCII codes) in any letter case:
 * 1 or 0; -1 when the name has other characters, which only the expression can judge.
 */
function asciiHolds(name, needle) {
  const n = name.length;
  const m = needle.length;
  if (!isAscii(name)) return -1;
  outer: for (let i = 0; i + m <= n; i++) {
    for (let j = 0; j < m; j++) {
      let c = name.charCodeAt(i + j);
      if (c >= 0x41 && c <= 0x5a) c += 0x20;
      if (c !== needle[j]) continue outer;
    }
    return 1;
  }
  return 0;
}

/**
 * The name filter's matcher for a plain ASCII text (no wildcards): the same answers as its
 * regular expression, which ignores case the Unicode way and runs far slower. An ASCII name
 * is searched for the text in either case of its letters; a name with other characters is
 * left to the expression (a few of them fold to ASCII letters, as the Kelvin sign to "k").
 */
export function plainNameMatcher(text) {
  const plain = String(text ?? '').trim();
  if (plain === '' || /[*?\n]/.test(plain) || /[\u0080-\uffff]/.test(plain)) return null;
  const needle = Array.from(plain.toLowerCase(), (c) => c.charCodeAt(0));
  const regex = nameRegex(plain);
  return {
    plain: plain.toLowerCase(),
    regex,
    test: (name) => {
      const r = asciiHolds(name, needle);
      return r < 0 ? regex.test(name) : r === 1;
    },
  };
}

/**
 * The type filter's matcher when every token is plain ASCII (no "*", "?" or "[" group):
 * the same answers as its regular expression. A token "iso" takes the name "iso" itself and
 * names ending in ".iso", a token ".iso" names ending in ".iso", in any letter case. As with
 * names, a name with other than ASCII characters is left to the expression.
 */
export function plainTypeMatcher(text) {
  const tokens = filterTokens(text);
  if (tokens.length === 0 || tokens.some((t) => /[*?[]/.test(t) || /[\u0080-\uffff]/.test(t))) return null;
  const lower = tokens.map((t) => t.toLowerCase());
  const types = {
    wholes: lower.filter((t) => !t.startsWith('.')),
    endings: lower.map((t) => (t.startsWith('.') ? t : `.${t}`)),
  };
  const regex = filterRegex(text);
  return {
    types,
    regex,
    test: (name) => {
      if (!isAscii(name)) return regex.test(name);
      const low = name.toLowerCase();
      return types.wholes.includes(low) || types.endings.some((e) => low.endsWith(e));
    },
  };
}

/** The matcher of a tab's filter, or null for none. */
export function filterMatcher(tab) {
  const text = tab.filter ?? '';
  if (text === '') return null;
  if (tab.filterMode !== 'name') return plainTypeMatcher(text) ?? filterRegex(text);
  return plainNameMatcher(text) ?? nameRegex(text);
}

/** Whether an entry stays in the view under `matcher` and `mode`. */
export function passesFilter(entry, matcher, mode) {
  if (!matcher) return true;
  if (entry.isDir && mode !== 'name') return true;
  return matcher.test(entry.name);
}
