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

class RestReaders;

class TarWriter {
 public:
  explicit TarWriter(ByteSink& out);
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;
  // A folder or link: its header (and long records) alone.
  Status add_entry(const TarFields& f);
  // A regular file of f.size bytes read from in; for every 8 KiB of it (and once more at
  // the end) progress is called with the bytes read so far and stops the copy with
  // "cancelled" when it answers false. A file that grew is copied up to f.size; one that
  // shrank fails, since the header already promised its size. The long rest of a file
  // that the source reads from its descriptor is read on a few threads at once, straight
  // into pieces the sink lends; the bytes, their order and the reports are the same.
  Status add_file(const TarFields& f, FileSource& in, const std::function<bool(std::uint64_t)>& progress);
  // The two zero blocks, then the sink's own end.
  Status finish();

 private:
  Status write_headers(const TarFields& f);
  // Reads the rest of the file from fd (at `at`, the file's byte `done`) on the reader
  // threads into pieces the sink lends, and gives them back in order; done ends at f.size.
  Status read_rest(const TarFields& f, int fd, std::uint64_t at, std::uint64_t& done, IoBuffer first, std::size_t piece,
                   const std::function<bool(std::uint64_t)>& progress);
  ByteSink& m_out;
  IoBuffer m_buf;
  std::unique_ptr<RestReaders> m_readers;  // made for the first long file
};

}  // namespace dorvane::archive
