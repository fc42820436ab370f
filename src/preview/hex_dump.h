#pragma once
// The hexadecimal dump the viewer shows for binary files: one line per 16 bytes with the
// offset, the byte values in two groups of eight and the printable characters between
// bars. Pure text work, no state; any thread.
#include <string>
#include <string_view>

namespace dorvane::preview {

// Every line, the last included, ends with a line feed; no bytes give the empty text.
// Offsets are written with at least eight hexadecimal digits.
std::string hex_dump(std::string_view bytes);

}  // namespace dorvane::preview
