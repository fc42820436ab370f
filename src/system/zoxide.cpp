/*
 * Runs zoxide, turns its scored lines into pairs of path and score, and renders those as JSON. The
 * output is made valid UTF-8 first, which the trimming relies on, and is then cut at line feeds. A
 * line without a readable score or an existing folder is dropped silently, while a score that is
 * not finite keeps its folder and becomes null in the JSON.
 */
#include "system/zoxide.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.h"
#include "system/process.h"
#include "system/text_trim.h"

namespace dorvane::system {
namespace {

constexpr size_t kMaxOutput = 64u << 20;

// Only a is lowered, and only its ASCII letters, so b must be passed in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A number in plain decimal notation (optional sign, digits with an optional fraction, an
// optional exponent), or inf, infinity or nan in any letter case. Hexadecimal floats and
// "nan(…)", which the C library would also take, are not numbers here.
std::optional<double> read_score(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." alone
  // does not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over after the number rejects the whole text, so "12x" is not read as 12.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  // from_chars does not take a leading "." or "+", which the grammar above allows.
  const std::string text = (s.front() == '.' ? "0" : "") + std::string(s);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as any decimal reader rounds them.
    const bool huge = text.find_first_of("eE") != std::string::npos && text[text.find_first_of("eE") + 1] != '-';
    v = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  // The sign was cut off before the digits were read, so it is put back here: "-2.5" is parsed as
  // 2.5 and then negated.
  return negative ? -v : v;
}

}  // namespace

std::optional<ZoxideDir> parse_zoxide_line(std::string_view line) {
  line = trim_white_space(line);
  // Trimming has removed any padding before the score, so the first blank ends it and later ones
  // stay in the path: "12.5 /srv/my files" gives 12.5 and "/srv/my files".
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto score = read_score(line.substr(0, blank));
  if (!score) return std::nullopt;
  std::string path(line.substr(blank + 1));
  struct stat st;
  // stat follows symbolic links, so a link to a folder passes, while a folder deleted since zoxide
  // recorded it is left out.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return ZoxideDir{std::move(path), std::isfinite(*score) ? score : std::nullopt};
}

std::vector<ZoxideDir> parse_zoxide_output(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::vector<ZoxideDir> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string_view line(text.data() + i, j - i);
    if (!line.empty() && line.back() == '\r' && j < text.size()) line.remove_suffix(1);
    if (auto d = parse_zoxide_line(line)) out.push_back(std::move(*d));
    // Steps over the line feed; after a last line without one, i lands past the end and the loop
    // stops.
    i = j + 1;
  }
  return out;
}

std::vector<ZoxideDir> zoxide_dirs() {
  Launch how{{"zoxide", "query", "--list", "--score"}, ChildStream::Null, ChildStream::Pipe, ChildStream::Pipe, ""};
  auto run = run_capture(std::move(how), std::nullopt, kMaxOutput);
  if (!run) return {};
  return parse_zoxide_output(run->out);
}

Json to_json(const std::vector<ZoxideDir>& dirs) {
  Json list = Json::array();
  for (const auto& [path, score] : dirs) list.push_back(Json::array({path, score ? Json(*score) : Json(nullptr)}));
  return list;
}

}  // namespace dorvane::system
