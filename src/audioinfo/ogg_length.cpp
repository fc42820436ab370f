#include "audioinfo/ogg_length.h"

#include <cstring>
#include <string>
#include <string_view>

namespace dorvane::audioinfo {
namespace {

constexpr std::size_t kHeader = 27;
constexpr std::size_t kLargestPage = kHeader + 255 + 255 * 255;

std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // Ogg is little-endian, as is every machine we build for
}

std::int64_t le64(const char* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The whole length of the page starting at data[at], or 0 when its header is not complete
// in data or is no Ogg page header.
std::size_t page_length(std::string_view data, std::size_t at) {
  if (data.size() - at < kHeader || data.compare(at, 4, "OggS") != 0 || data[at + 4] != 0) return 0;
  const auto segments = static_cast<unsigned char>(data[at + 26]);
  if (data.size() - at < kHeader + segments) return 0;
  std::size_t body = 0;
  for (std::size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(data[at + kHeader + i]);
  return kHeader + segments + body;
}

Result<std::string> read_at(AudioSource& src, std::uint64_t pos, std::size_t len) {
  if (auto s = src.seek(pos); !s) return fail(std::move(s.error()));
  std::string buf(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    auto n = src.read(buf.data() + got, len - got);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  buf.resize(got);
  return buf;
}

}  // namespace

Result<std::optional<OggSpan>> read_ogg_span(AudioSource& src) {
  auto head = read_at(src, 0, kLargestPage);
  if (!head) return fail(std::move(head.error()));
  const std::string_view first(*head);
  const std::size_t first_len = page_length(first, 0);
  if (first_len == 0 || first_len > first.size()) return std::optional<OggSpan>{};
  OggSpan span;
  span.first_granule = le64(first.data() + 6);
  const std::uint32_t serial = le32(first.data() + 14);
  const std::size_t body = kHeader + static_cast<unsigned char>(first[26]);
  // OpusHead: magic, version, channels, then the pre-skip as 16 bits.
  if (first_len >= body + 12 && first.compare(body, 8, "OpusHead") == 0) {
    span.opus_pre_skip = static_cast<unsigned char>(first[body + 10]) |
                         (static_cast<unsigned>(static_cast<unsigned char>(first[body + 11])) << 8);
  }

  const std::uint64_t size = src.size();
  const std::uint64_t from = size > kLargestPage ? size - kLargestPage : 0;
  auto tail_read = read_at(src, from, static_cast<std::size_t>(size - from));
  if (!tail_read) return fail(std::move(tail_read.error()));
  const std::string_view tail(*tail_read);
  // The last page of our stream that is complete and says where it ends (-1: no packet ends
  // on it); pages of other streams multiplexed in are passed over.
  for (std::size_t at = tail.rfind("OggS"); at != std::string_view::npos; at = at == 0 ? std::string_view::npos : tail.rfind("OggS", at - 1)) {
    const std::size_t len = page_length(tail, at);
    if (len == 0 || len > tail.size() - at) continue;
    // A capture pattern inside a packet's data can look like a header; a real page ends
    // where the file or the next page begins.
    if (at + len != tail.size() && tail.compare(at + len, 4, "OggS") != 0) continue;
    if (le32(tail.data() + at + 14) != serial) continue;
    const std::int64_t granule = le64(tail.data() + at + 6);
    if (granule < 0) continue;
    span.last_granule = granule;
    return std::optional<OggSpan>(span);
  }
  return std::optional<OggSpan>{};
}

}  // namespace dorvane::audioinfo
