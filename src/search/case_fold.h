#pragma once
// Letter case for find files. Two different needs:
//  - names are compared case-insensitively code point by code point (`fold_char`): each
//    code point maps to one representative of the letters that differ from it only by
//    case (Σ, σ and ς alike; K and the Kelvin sign alike), so "?" still stands for one
//    character;
//  - the content needle and the file text are lower-cased by the full rules
//    (`to_lower_full`): İ becomes "i̇" (two code points) and a capital sigma becomes a
//    final or a medial small sigma by the letters around it.
// Both take an ASCII fast path. Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::search {

// The case-insensitive representative of one code point. Dotted capital I (U+0130) and
// dotless small i (U+0131) stay apart from "i" and "I", as in the Unicode simple folding.
char32_t fold_char(char32_t c);

// True when any member of c's case class lies in [lo, hi]: a character class compared
// without regard to case.
bool fold_in_range(char32_t c, char32_t lo, char32_t hi);

// The code points of UTF-8 bytes, every maximal ill-formed subpart read as one U+FFFD.
void decode_lossy(std::string_view bytes, std::u32string& out);

// Lower-cases UTF-8 text that arrives in pieces, with the same result as lower-casing the
// whole text at once: a sequence split between two pieces, and a capital sigma whose
// following letters are still to come, wait for the next piece.
class LowerStream {
 public:
  // Appends the lower-case form of what of `piece` can be decided now and answers how many
  // bytes of it were used; the caller hands the rest again, unchanged, in front of the next
  // piece. With at_end, everything is used (a sequence cut short by the end becomes U+FFFD).
  // A text fed in pieces costs its length once, however long a sigma waits.
  size_t feed(std::string_view piece, std::string& out, bool at_end);

 private:
  bool m_after_cased = false;  // the last code point that is not case-ignorable was cased
  size_t m_sigma_run = 0;      // bytes after a waiting sigma already known to be case-ignorable
};

// Appends the lower-case form of UTF-8 bytes (ill-formed parts as U+FFFD) to out.
void append_lower_full(std::string_view bytes, std::string& out);
std::string to_lower_full(std::string_view bytes);

bool is_ascii(std::string_view bytes);

}  // namespace dorvane::search
