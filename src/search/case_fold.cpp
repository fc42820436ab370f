#include "search/case_fold.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace dorvane::search {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of lossy decoding at s[i]: the code point and the bytes it took. A maximal
// ill-formed subpart gives U+FFFD and its own length.
char32_t step(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0, cp = c & 0x0F;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2, cp = c & 0x0F;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F, cp = c & 0x0F;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90, cp = c & 0x07;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3, cp = c & 0x07;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F, cp = c & 0x07;
  } else {
    len = 1;
    return kReplacement;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char t = b(i + k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (t & 0x3F);
  }
  if (k == need + 1) {
    len = need + 1;
    return cp;
  }
  len = k;
  return kReplacement;
}

// Whether the bytes from s[i] to the end are the start of a well-formed sequence that the
// end cut short (rather than ill-formed already).
bool truncated(std::string_view s, size_t i) {
  size_t len = 1;
  const char32_t c = step(s, i, len);
  if (c != kReplacement || i + len < s.size()) return false;
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  return lead >= 0xC2 && lead <= 0xF4 && len <= need && s.size() - i < need + 1;
}

// Letters of no general letter category that still count as upper or lower case
// (ordinal indicators, modifier letters, Roman numerals, circled letters...).
bool other_cased(char32_t c) {
  static constexpr struct {
    char32_t lo, hi;
  } kRanges[] = {{0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},  {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
                 {0x0345, 0x0345},   {0x037A, 0x037A},   {0x1D2C, 0x1D6A},  {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
                 {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},  {0x2160, 0x217F}, {0x24B6, 0x24E9},
                 {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},  {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
                 {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189}};
  for (const auto& r : kRanges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER: return true;
    default: return other_cased(c);
  }
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x005E:
    case 0x0060:
    case 0x00A8:
    case 0x00AD:
    case 0x00AF:
    case 0x00B4:
    case 0x00B7:
    case 0x00B8:
    case 0x0387:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A: return true;
    default: break;
  }
  if (c < 0x80) return false;
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: return false;
  }
}

char32_t lower_simple(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(g_unichar_tolower(c));
}

char32_t upper_simple(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return static_cast<char32_t>(g_unichar_toupper(c));
}

bool turkic_i(char32_t c) { return c == 0x0130 || c == 0x0131; }

// What lower-casing needs of a code point below U+0800 (one or two bytes: the Latin,
// Greek, Cyrillic, Armenian, Hebrew and Arabic letters), worked out once.
struct TwoByte {
  char lower[3];  // UTF-8 (a lower-case form may take three bytes)
  uint8_t lower_len;
  bool ignorable;
  bool cased;
};

const TwoByte& two_byte(char32_t c) {
  static const std::array<TwoByte, 0x800> kTable = [] {
    std::array<TwoByte, 0x800> t{};
    std::string utf8;
    for (char32_t k = 0; k < t.size(); ++k) {
      utf8.clear();
      dorvane::append_utf8(utf8, lower_simple(k));
      TwoByte& e = t[k];
      e.lower_len = static_cast<uint8_t>(utf8.size());
      std::memcpy(e.lower, utf8.data(), utf8.size());
      e.ignorable = is_case_ignorable(k);
      e.cased = is_cased(k);
    }
    return t;
  }();
  return kTable[c];
}

}  // namespace

char32_t fold_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (turkic_i(c)) return c;
  // Going through the capital first joins the letters that share one capital (σ and ς,
  // s and ſ, μ and µ), and lower-casing the capital joins those whose capital is shared.
  const char32_t u = upper_simple(c);
  if (turkic_i(u)) return c;
  const char32_t l = lower_simple(u);
  return turkic_i(l) ? c : l;
}

bool fold_in_range(char32_t c, char32_t lo, char32_t hi) {
  const auto in = [&](char32_t x) { return x >= lo && x <= hi; };
  if (in(c)) return true;
  if (turkic_i(c)) return false;
  const char32_t variants[] = {lower_simple(c), upper_simple(c), lower_simple(upper_simple(c)),
                               upper_simple(lower_simple(c))};
  for (char32_t v : variants)
    if (!turkic_i(v) && in(v)) return true;
  return false;
}

void decode_lossy(std::string_view bytes, std::u32string& out) {
  out.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    out.push_back(step(bytes, i, len));
    i += len;
  }
}

bool is_ascii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

namespace {

// The end of the run of ASCII bytes that starts at s[i], eight bytes at a time.
size_t ascii_run_end(std::string_view s, size_t i) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (x & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// A-Z lowered from one buffer into another; a loop the compiler vectorises.
void lower_ascii(const char* __restrict from, char* __restrict to, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(from[k]);
    to[k] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26u ? c | 0x20 : c);
  }
}

}  // namespace

size_t LowerStream::feed(std::string_view s, std::string& out, bool at_end) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A run of ASCII at once: A-Z lowered, and of its bytes only the last that is not
      // case-ignorable says whether a cased letter came last.
      const size_t end = ascii_run_end(s, i);
      const size_t at = out.size();
      out.resize(at + (end - i));
      lower_ascii(s.data() + i, out.data() + at, end - i);
      for (size_t k = end; k > i; --k) {
        const unsigned char c = static_cast<unsigned char>(s[k - 1]);
        if (is_case_ignorable(c)) continue;
        m_after_cased = is_cased(c);
        break;
      }
      i = end;
      continue;
    }
    size_t len = 1;
    const char32_t c = step(s, i, len);
    // A sequence cut short by the end of this piece may be completed by the next one.
    if (!at_end && i + len >= s.size() && c == kReplacement && truncated(s, i)) return i;
    if (c == 0x0130) {
      out.append("i\xCC\x87");  // i with a combining dot above keeps the dot
    } else if (c == 0x03A3) {
      // Final when a cased letter comes before it and none after it, skipping the
      // case-ignorable marks and punctuation in between.
      bool cased_after = false;
      bool decided = false;
      size_t k = i + len;
      // The sigma the last call left waiting starts this piece: the case-ignorable run
      // after it that was looked at then is not looked at again, so a long run that comes
      // in many pieces costs its length once.
      if (i == 0 && m_sigma_run <= s.size() - k) k += m_sigma_run;
      m_sigma_run = 0;
      while (k < s.size()) {
        size_t l = 1;
        const char32_t n = step(s, k, l);
        if (!at_end && k + l >= s.size() && n == kReplacement && truncated(s, k)) break;
        if (is_case_ignorable(n)) {
          k += l;
          continue;
        }
        cased_after = is_cased(n);
        decided = true;
        break;
      }
      if (!decided && !at_end) {
        m_sigma_run = k - (i + len);
        return i;  // what follows it comes with the next piece
      }
      dorvane::append_utf8(out, m_after_cased && !cased_after ? 0x03C2 : 0x03C3);
    } else if (c < 0x800) {
      const TwoByte& t = two_byte(c);
      out.append(t.lower, t.lower_len);
      i += len;
      if (!t.ignorable) m_after_cased = t.cased;
      continue;
    } else {
      dorvane::append_utf8(out, lower_simple(c));
    }
    i += len;
    if (!is_case_ignorable(c)) m_after_cased = is_cased(c);
  }
  return i;
}

void append_lower_full(std::string_view s, std::string& out) {
  LowerStream lower;
  lower.feed(s, out, true);
}

std::string to_lower_full(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lower_full(bytes, out);
  return out;
}

}  // namespace dorvane::search
