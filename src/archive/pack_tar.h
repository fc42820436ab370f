#pragma once
// Our tar writer: GNU headers (magic "ustar " and version " \0") with the whole mode word
// (type bits included) in the mode field, numeric owner and group, empty owner and group
// names and device numbers 0; GNU base-256 for numbers too large for octal, and GNU
// long-name ('L') and long-link ('K') records ahead of an entry whose name or link target
// does not fit in 100 bytes. Folders carry no "/" after their name. Writes into any
// ByteSink (the gzip, xz or zstd encoder); one writer belongs to one thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/pack_output.h"
#include "archive/pack_reader.h"
#include "core/result.h"

namespace dorvane::archive {

struct TarFields {
  std::string_view name;
  std::string_view link;  // symbolic link target (raw bytes)
  std::uint32_t mode = 0;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link
};

// One 512-byte header; name and link are cut at 100 bytes (the long records carry them).
std::array<char, 512> tar_header(const TarFields& f);

class TarWriter {
 public:
  explicit TarWriter(ByteSink& out) : m_out(out) {}
  // A folder or link: its header (and long records) alone.
  Status add_entry(const TarFields& f);
  // A regular file of f.size bytes read from in; for every 8 KiB of it (and once more at
  // the end) progress is called with the bytes read so far and stops the copy with
  // "cancelled" when it answers false. A file that grew is copied up to f.size; one that
  // shrank fails, since the header already promised its size.
  Status add_file(const TarFields& f, FileSource& in, const std::function<bool(std::uint64_t)>& progress);
  // The two zero blocks, then the sink's own end.
  Status finish();

 private:
  Status write_headers(const TarFields& f);
  ByteSink& m_out;
  std::unique_ptr<char[]> m_buf;
};

}  // namespace dorvane::archive
