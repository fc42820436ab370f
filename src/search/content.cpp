#include "search/content.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/unique_fd.h"
#include "search/case_fold.h"

namespace dorvane::search {
namespace {

// "A" to "Z" become "a" to "z", every other byte stays. Eight bytes at a time: in each byte,
// the high bit of (low seven bits + 0x3F) says ">= 'A'", of (low seven bits + 0x25) says
// "> 'Z'", and a byte with its own high bit set is no ASCII letter at all.
void ascii_lower(char* p, size_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    const uint64_t low = x & ~kHigh;
    const uint64_t upper = (low + 0x3F3F3F3F3F3F3F3Full) & ~(low + 0x2525252525252525ull) & ~x & kHigh;
    x |= upper >> 2;
    std::memcpy(p + i, &x, 8);
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
  }
}

bool contains(const char* hay, size_t n, const std::string& needle) {
  return ::memmem(hay, n, needle.data(), needle.size()) != nullptr;
}

// read() that retries on EINTR; -1 with errno otherwise.
ssize_t read_some(int fd, char* p, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, p, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

ContentSearcher::ContentSearcher(std::string_view content, bool case_sensitive) {
  if (case_sensitive) {
    m_needle = std::string(content);
    m_mode = ContentMode::Bytes;
  } else if (is_ascii(content)) {
    m_needle = std::string(content);
    ascii_lower(m_needle.data(), m_needle.size());
    m_mode = ContentMode::AsciiLower;
  } else {
    m_needle = to_lower_full(content);
    m_mode = ContentMode::Unicode;
  }
}

bool ContentSearcher::bytes_contain(std::string_view bytes) {
  switch (m_mode) {
    case ContentMode::Bytes: return contains(bytes.data(), bytes.size(), m_needle);
    case ContentMode::AsciiLower:
      m_buf.assign(bytes.begin(), bytes.end());
      ascii_lower(m_buf.data(), m_buf.size());
      return contains(m_buf.data(), m_buf.size(), m_needle);
    case ContentMode::Unicode:
      m_lower.clear();
      append_lower_full(bytes, m_lower);
      return contains(m_lower.data(), m_lower.size(), m_needle);
  }
  return false;
}

bool ContentSearcher::file_contains(int dir_fd, const char* name, const std::atomic<bool>& cancelled) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > SEARCH_CONTENT_MAX) return false;
  return m_mode == ContentMode::Unicode ? lowered(fd.get(), st.st_size, cancelled)
                                        : stream(fd.get(), st.st_size, cancelled);
}

bool ContentSearcher::stream(int fd, off_t size, const std::atomic<bool>& cancelled) {
  const size_t keep = m_needle.size() - 1;  // bytes carried over so a match across two reads is seen
  if (m_buf.size() < kChunk + keep) m_buf.resize(kChunk + keep);
  char* const base = m_buf.data();
  size_t held = 0;     // carried-over bytes at the start of the buffer
  uint64_t total = 0;  // bytes read from the file
  for (;;) {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    const ssize_t r = read_some(fd, base + held, kChunk);
    if (r < 0) return false;
    if (r == 0) return false;
    total += static_cast<uint64_t>(r);
    // A file that grew past the limit after its status was read is not searched, as
    // one that was too large from the start.
    if (total > SEARCH_CONTENT_MAX) return false;
    if (m_mode == ContentMode::AsciiLower) ascii_lower(base + held, static_cast<size_t>(r));
    const size_t n = held + static_cast<size_t>(r);
    if (contains(base, n, m_needle)) return true;
    // The status said how long the file is; once that much was read, the read that would
    // only answer its end is spared. Files that report no size (/proc) are read to the end.
    if (size > 0 && total >= static_cast<uint64_t>(size)) return false;
    held = n < keep ? n : keep;
    ::memmove(base, base + n - held, held);
  }
}

bool ContentSearcher::lowered(int fd, off_t size, const std::atomic<bool>& cancelled) {
  const size_t keep = m_needle.size() - 1;
  LowerStream lower;
  m_raw.clear();    // bytes read and not yet lower-cased (a split sequence, a pending sigma)
  m_lower.clear();  // lower-cased text not yet searched, after the carried-over tail
  size_t held = 0;
  uint64_t total = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    if (m_buf.size() < kChunk) m_buf.resize(kChunk);
    const ssize_t r = read_some(fd, m_buf.data(), kChunk);
    if (r < 0) return false;
    total += static_cast<uint64_t>(r);
    if (total > SEARCH_CONTENT_MAX) return false;
    const bool at_end = r == 0 || (size > 0 && total >= static_cast<uint64_t>(size));
    m_raw.append(m_buf.data(), static_cast<size_t>(r));
    const size_t used = lower.feed(m_raw, m_lower, at_end);
    m_raw.erase(0, used);
    if (m_lower.size() > held && contains(m_lower.data(), m_lower.size(), m_needle)) return true;
    if (at_end) return false;
    held = m_lower.size() < keep ? m_lower.size() : keep;
    m_lower.erase(0, m_lower.size() - held);
  }
}

}  // namespace dorvane::search
