#pragma once
// File-name patterns of find files: the text the user typed, split at ";", each piece
// compiled into a glob, the globs matched as one set (a name matches when any glob does).
//
// Syntax: "*" any run of characters, "?" one character, "[...]" a class (negated by a
// leading "!" or "^", "a-z" ranges, "\" literal inside), "{a,b}" alternatives (not
// nested), "\" escapes the next character, "**" only as a whole path component. A piece
// without "*", "?" and "[" is wrapped as "*piece*", so a plain word finds every name that
// holds it. Case-insensitive matching compares code points by their case class, with an
// ASCII fast path.
//
// Compiling fails with "error parsing glob '{piece}': {description}", and a set that
// stands for too many or too large globs with a text of its own. Matching is not
// thread-safe (one scratch buffer per set): each search owns its own set.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace dorvane::search {

struct GlobToken {
  enum class Kind : uint8_t { Literal, Any, Star, Class };
  Kind kind = Kind::Literal;
  bool negated = false;
  char32_t c = 0;  // Literal: the code point (its case representative when matching ignores case)
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
};

// Alternatives are expanded when a glob is compiled: one glob may stand for several
// token runs. At most this many runs in one set,
inline constexpr size_t kMaxGlobRuns = 10000;
// and at most this many characters in all its runs together (a class counts one more for
// each of its ranges): a few long alternatives times a few short groups stay within the
// count yet would write out to gigabytes.
inline constexpr size_t kMaxGlobSize = 1000000;

class GlobSet {
 public:
  // Splits, trims (Unicode white space), wraps and compiles every piece. No piece left
  // means one glob "*".
  static Result<GlobSet> compile(std::string_view patterns, bool case_sensitive);

  // The name as raw bytes; ill-formed UTF-8 is read as U+FFFD.
  bool matches(std::string_view name) const;

  // The pieces as handed to the glob compiler (trimmed, wrapped).
  const std::vector<std::string>& pieces() const { return m_pieces; }

 private:
  bool match_run(const std::vector<GlobToken>& run, const std::u32string& name) const;

  bool m_case_sensitive = false;
  bool m_all = false;
  std::vector<std::string> m_pieces;
  std::vector<std::vector<GlobToken>> m_runs;
  mutable std::u32string m_scratch;
};

// The pieces of a pattern text: split at ";", trimmed of Unicode white space at both
// ends, empty ones dropped, wildcard-free ones wrapped in "*".
std::vector<std::string> split_patterns(std::string_view patterns);

}  // namespace dorvane::search
