#include "preview/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace dorvane::preview {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, as they lie in memory: a data URL runs to
// 53 MiB, and two characters per lookup take half the steps of one.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
  std::array<std::uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v) {
    const char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    std::uint16_t pair = 0;
    // Bytes in memory order whatever the machine's byte order.
    if constexpr (std::endian::native == std::endian::little)
      pair = static_cast<std::uint16_t>(static_cast<unsigned char>(two[0]) | static_cast<unsigned char>(two[1]) << 8);
    else
      pair = static_cast<std::uint16_t>(static_cast<unsigned char>(two[0]) << 8 | static_cast<unsigned char>(two[1]));
    t[v] = pair;
  }
  return t;
}();

}  // namespace

char* base64_write(char* dst, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Six bytes become eight characters: one 8-byte load (two bytes of it unused, so only
  // while eight are there to read) and four lookups.
  for (; i + 8 <= n; i += 6) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    const std::uint64_t v = w >> 16;
    const std::uint16_t quad[4] = {kPairs[v >> 36], kPairs[(v >> 24) & 0xfff], kPairs[(v >> 12) & 0xfff],
                                   kPairs[v & 0xfff]};
    std::memcpy(dst, quad, 8);
    dst += 8;
  }
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    const std::uint16_t two[2] = {kPairs[v >> 12], kPairs[v & 0xfff]};
    std::memcpy(dst, two, 4);
    dst += 4;
  }
  const std::size_t rest = n - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
  return dst;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + base64_length(bytes.size()), [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(base64_write(buf + old, bytes) - buf);
  });
}

}  // namespace dorvane::preview
