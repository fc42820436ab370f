#pragma once
// What the digest tests share: the byte pattern their reference vectors were made from
// (byte i is i mod 251) and digests written as lower-case hex.
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace dorvane::test {

inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

inline std::string hex(const std::vector<unsigned char>& d) {
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace dorvane::test
