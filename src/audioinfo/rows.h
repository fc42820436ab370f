#pragma once
// The further facts of an audio file: rows of (section, label, value) that the page groups
// under headings, the one routine that appends them (cleaning the value and dropping empty
// ones), and the reader of fixed-width text fields inside binary chunks. Pure functions,
// safe on any thread; nothing here fails.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace dorvane::audioinfo {

struct InfoRow {
  std::string section;
  std::string label;
  std::string value;
  bool operator==(const InfoRow&) const = default;
};

using InfoRows = std::vector<InfoRow>;

// Appends (section, label, value) unless the cleaned value is empty. Cleaning trims Unicode
// white space, then NUL characters, then white space again; the value must be valid UTF-8.
void push_info_field(InfoRows& rows, std::string_view section, std::string_view label, std::string&& value);
void push_info_field(InfoRows& rows, std::string_view section, std::string_view label, std::string_view value);

// The text of a fixed-width field buf[start, end): up to the first NUL, only when it is
// valid UTF-8 of printable characters (tab, LF and CR allowed), trimmed; else "".
std::string fixed_text(const unsigned char* buf, std::size_t len, std::size_t start, std::size_t end);
inline std::string fixed_text(std::string_view buf, std::size_t start, std::size_t end) {
  return fixed_text(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), start, end);
}

// The rows as the page reads them: an array of [section, label, value] arrays.
Json serialize_info_rows(const InfoRows& rows);

}  // namespace dorvane::audioinfo
