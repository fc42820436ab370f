/*
 * Builds the dump in one pass, appending to a single string: for every 16 bytes put_offset writes
 * the offset, then the same bytes are walked twice, once for the hexadecimal cells and once for
 * the text column.
 */
#include "preview/hex_dump.h"

#include <cstddef>
#include <cstdint>

namespace dorvane::preview {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::string_view kBar = "\u2502";
constexpr std::string_view kDot = "\u00b7";

// Digits come out lowest first, so buf is read back in reverse: 0x1a0 is stored as "0a1" and
// written as "000001a0".
void put_offset(std::string& out, std::size_t offset) {
  char buf[16];
  int n = 0;
  // Runs at least once, so offset 0 still yields a digit.
  do {
    buf[n++] = kDigits[offset & 0xf];
    offset >>= 4;
  } while (offset != 0);
  for (int i = n; i < 8; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::string hex_dump(std::string_view bytes) {
  std::string out;
  // Rounds up: 20 bytes give 35 / 16 = 2 lines, the second with n = 4.
  const std::size_t lines = (bytes.size() + 15) / 16;
  // A full line is 78 characters, four of them (the bars and, at most, every character
  // cell) wider than one byte in UTF-8; reserve for the worst case once.
  out.reserve(lines * (8 + 2 + 48 + 1 + 1 + 3 + 16 * 2 + 3 + 1));
  for (std::size_t start = 0; start < bytes.size(); start += 16) {
    const std::size_t n = bytes.size() - start < 16 ? bytes.size() - start : 16;
    put_offset(out, start);
    out.append("  ");
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < n) {
        const auto b = static_cast<std::uint8_t>(bytes[start + i]);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
        out.push_back(' ');
      } else {
        // Blank cells keep the opening bar of a short last line in its column.
        out.append("   ");
      }
      if (i == 7) out.push_back(' ');
    }
    out.push_back(' ');
    out.append(kBar);
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[start + i]);
      // Bytes are judged singly, so a two-byte UTF-8 character shows as two dots.
      if (b >= 0x20 && b <= 0x7e) out.push_back(static_cast<char>(b));
      else out.append(kDot);
    }
    out.append(kBar);
    out.push_back('\n');
  }
  return out;
}

}  // namespace dorvane::preview
