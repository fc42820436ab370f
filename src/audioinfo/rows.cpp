/*
 * Cleans and appends the rows shown for an audio file, extracts text from fixed-width binary
 * fields, and writes the rows as JSON. Both push_info_field overloads pass through clean, so no
 * row with an empty value is added by them. fixed_text is stricter: it drops a whole field over
 * one bad character.
 */
#include "audioinfo/rows.h"

#include "core/utf8.h"
#include "system/text_trim.h"

namespace dorvane::audioinfo {
namespace {

// Returns a view into v's own memory. The second trim catches white space that the NULs had
// shielded: space, NUL, space, "abc" becomes "abc".
std::string_view clean(std::string_view v) {
  v = system::trim_white_space(v);
  while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
  return system::trim_white_space(v);
}

// Printable here: U+0020 and above except the C1 block U+007F..U+009F, plus TAB, LF, CR.
bool printable_utf8(std::string_view s) {
  // Steps by lead byte, which is sound only on valid UTF-8; fixed_text checks that first. C2 85 is
  // refused, C2 A0 passes.
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
      if (b == 0x7F) return false;
      ++i;
      continue;
    }
    // Two-byte sequences C2 80..C2 9F are U+0080..U+009F.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  return true;
}

}  // namespace

void push_info_field(InfoRows& rows, std::string_view section, std::string_view label, std::string&& value) {
  const std::string_view c = clean(value);
  if (c.empty()) return;
  // c is a part of value, so equal sizes mean nothing was trimmed and the string can be moved as
  // it is.
  if (c.size() != value.size()) value = std::string(c);
  rows.push_back(InfoRow{std::string(section), std::string(label), std::move(value)});
}

// A bare C string would fit both overloads equally well and not compile, hence the
// std::string_view around literals at the calls.
void push_info_field(InfoRows& rows, std::string_view section, std::string_view label, std::string_view value) {
  const std::string_view c = clean(value);
  if (c.empty()) return;
  rows.push_back(InfoRow{std::string(section), std::string(label), std::string(c)});
}

std::string fixed_text(const unsigned char* buf, std::size_t len, std::size_t start, std::size_t end) {
  // Clamping before the comparison lets callers pass offsets beyond the data: a start at or past
  // the end gives "".
  if (end > len) end = len;
  if (end <= start) return {};
  std::string_view field(reinterpret_cast<const char*>(buf) + start, end - start);
  // Cut before the checks, so that leftover bytes behind the terminator cannot spoil a good text.
  if (auto nul = field.find('\0'); nul != std::string_view::npos) field = field.substr(0, nul);
  if (!is_valid_utf8(field) || !printable_utf8(field)) return {};
  return std::string(system::trim_white_space(field));
}

Json serialize_info_rows(const InfoRows& rows) {
  Json out = Json::array();
  for (const InfoRow& r : rows) out.push_back(Json::array({r.section, r.label, r.value}));
  return out;
}

}  // namespace dorvane::audioinfo
