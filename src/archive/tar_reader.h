#pragma once
// Our tar reader: GNU and ustar headers, GNU long names and link names, PAX extended
// headers ("path", "linkpath", "size" and the GNU sparse keys) and GNU sparse files in
// both the old header form (with its extension blocks) and the PAX forms. It streams over
// a ByteReader: an entry's data is read or passed over, never held, and a plain tar file
// is passed over by seeking. One thread at a time; a damaged or truncated header is an
// error text from next(), and the walk cannot go on after it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

struct TarEntry {
  char type = '0';                    // the header's type flag ('S' also for PAX sparse files)
  std::string path;                   // bytes: long name, else PAX path, else prefix/name
  std::string link;                   // bytes: long link name, else PAX linkpath, else the field
  std::optional<std::uint32_t> mode;  // the raw octal mode field, unmasked
  std::optional<std::int64_t> mtime;  // the header's field (octal or base-256)
  std::uint64_t size = 0;             // content size: PAX size, else the header's; sparse: real size
  std::uint64_t stored_size = 0;      // bytes of data stored after the header
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse;  // (offset, length) of stored runs
  bool sparse_file = false;
};

class TarReader {
 public:
  explicit TarReader(ByteReader& in) : m_in(in) {}

  // The next entry, with the extended records before it applied; none at the end of the
  // archive (a zero block, or the end of the stream at a header boundary).
  Result<std::optional<TarEntry>> next();

  // The current entry's content: regular, contiguous and sparse files (holes read as
  // zeros); every other type reads as no bytes.
  Result<std::size_t> read(char* buf, std::size_t len);

 private:
  Status skip_rest();
  Result<std::string> read_extended(std::uint64_t size);

  ByteReader& m_in;
  bool m_ended = false;
  bool m_has_content = false;
  TarEntry m_cur;
  std::uint64_t m_data_left = 0;  // stored bytes of the entry not consumed yet
  std::uint64_t m_padding = 0;    // zero bytes after the data up to the block boundary
  std::uint64_t m_logical = 0;    // position in the entry's content
  std::size_t m_run = 0;          // current sparse run
};

// Reads an entry's content through the reader as a ByteReader (borrowed).
class TarEntryReader final : public ByteReader {
 public:
  explicit TarEntryReader(TarReader& r) : m_r(r) {}
  Result<std::size_t> read(char* buf, std::size_t len) override { return m_r.read(buf, len); }

 private:
  TarReader& m_r;
};

// The listing record of an entry, or none when its type is not listed (devices, named
// pipes, volume labels, vendor types) or its path is refused. Regular, contiguous and
// sparse files, folders and both kinds of link are listed.
std::optional<ArchiveEntry> tar_listing_entry(const TarEntry& e);

// Whether an entry of a listed type is left out for a path that climbs out (climbs_out).
bool tar_entry_unsafe(const TarEntry& e);

// The header checksum over 512 bytes; true when it matches (unsigned or signed sum).
bool tar_checksum_ok(const char* block);

}  // namespace dorvane::archive
