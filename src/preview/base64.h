#pragma once
// Base64 in the standard alphabet with "=" padding (RFC 4648), for the data URLs of image
// previews. Pure, any thread; nothing fails.
#include <cstddef>
#include <string>
#include <string_view>

namespace dorvane::preview {

// The length of the Base64 text of n bytes.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

std::string base64_encode(std::string_view bytes);

// Appends the Base64 text of bytes to out, growing it at most once.
void base64_append(std::string& out, std::string_view bytes);

// Writes the Base64 text of bytes at dst (base64_length(bytes.size()) characters, no
// terminator) and returns the end of what it wrote. Bytes given in pieces whose sizes are
// multiples of three, the last piece aside, give the same text as in one piece.
char* base64_write(char* dst, std::string_view bytes);

}  // namespace dorvane::preview
