#pragma once
// The content test of find files: does a file hold the needle?
//
// The file is opened without following a link and without blocking, and only a regular
// file within SEARCH_CONTENT_MAX by the status of the opened descriptor is read: a FIFO,
// a device or a link swapped in after the folder was listed can neither hang the search
// nor flood it. Every mode streams the file through reused buffers, one read of kChunk at a
// time, and stops at the first occurrence; a needle with other characters has the text
// lower-cased piece by piece with the same result as the whole text at once. The cancelled
// flag is looked at between reads.
//
// One searcher belongs to one search thread.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::search {

inline constexpr uint64_t SEARCH_CONTENT_MAX = 64ull * 1024 * 1024;

enum class ContentMode : uint8_t {
  Bytes,       // case-sensitive: the bytes as they are
  AsciiLower,  // case-insensitive ASCII needle: A-Z lowered, every other byte as it is
  Unicode,     // case-insensitive needle with other characters: decoded and lower-cased
};

class ContentSearcher {
 public:
  // The needle as typed: kept as it is when case_sensitive, else lower-cased by the full
  // rules. An empty needle means no content test.
  ContentSearcher(std::string_view content, bool case_sensitive);

  bool empty() const { return m_needle.empty(); }
  ContentMode mode() const { return m_mode; }
  const std::string& needle() const { return m_needle; }

  // Whether the entry `name` of the open folder dir_fd is a regular file within the size
  // limit that holds the needle. Any failure (open, status, read), a cancel and a file
  // that grew past the limit give false.
  bool file_contains(int dir_fd, const char* name, const std::atomic<bool>& cancelled);

  // The same test over bytes already in memory (no size limit).
  bool bytes_contain(std::string_view bytes);

  // Bytes per read; a cancel waits for at most one read.
  static constexpr size_t kChunk = 1u << 20;

 private:
  bool stream(int fd, off_t size, const std::atomic<bool>& cancelled);
  bool lowered(int fd, off_t size, const std::atomic<bool>& cancelled);

  std::string m_needle;
  ContentMode m_mode = ContentMode::Bytes;
  std::vector<char> m_buf;
  std::string m_raw;
  std::string m_lower;
};

}  // namespace dorvane::search
