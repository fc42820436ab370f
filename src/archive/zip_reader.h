#pragma once
// Our zip reader. Opening reads only the end records and the central directory (streamed
// through an 8 KiB buffer), never member data, so a 20,000-member archive costs one pass
// over its directory. Members are decoded one at a time as streams (stored, deflate, our
// own Deflate64, bzip2, LZMA, XZ, zstd, and PPMd through libarchive) and checked against
// their CRC-32 and declared size: a mismatch is an error, never silent corruption.
// A ZipArchive belongs to one thread at a time; every failure is an error text, most of
// them starting with "invalid Zip archive: " or "unsupported Zip archive: ".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/dos_time.h"
#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

// One central directory record, with ZIP64 values applied.
struct ZipMember {
  std::string raw_name;
  std::string extra;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attr = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

class ZipArchive {
 public:
  // Reads the end records and the whole central directory; no member data.
  static Result<std::unique_ptr<ZipArchive>> open(std::unique_ptr<RandomAccess> src);
  // The same for the zip file at path.
  static Result<std::unique_ptr<ZipArchive>> open_file(const std::string& path);

  const std::vector<ZipMember>& members() const { return m_members; }

  // Checks the member's local header and gives the offset of its (compressed) data.
  Result<std::uint64_t> data_offset(const ZipMember& m);

  // Checks every member's local header as data_offset does, without one read per member:
  // headers are visited in file order and neighbours are read together in large blocks.
  // The error is that of the first bad member in directory order.
  Status check_local_headers();

  // The member's decompressed content. The stream never yields more than the declared
  // size; reading it to its end checks the size and the CRC-32.
  Result<std::unique_ptr<ByteReader>> open_member(const ZipMember& m);

 private:
  explicit ZipArchive(std::unique_ptr<RandomAccess> src) : m_src(std::move(src)) {}
  // The member's header position with the stub shift applied, when 30 bytes fit there.
  Result<std::uint64_t> local_header_at(const ZipMember& m) const;
  // The checks on a local header's fixed 30 bytes read at `at`; gives the data offset.
  Result<std::uint64_t> data_offset_from(const ZipMember& m, std::uint64_t at, const char* header) const;
  std::unique_ptr<RandomAccess> m_src;
  std::uint64_t m_shift = 0;  // bytes prepended before the archive (self-extracting stubs)
  std::vector<ZipMember> m_members;
};

// The member's name as text: an Info-ZIP Unicode Path field whose CRC matches the stored
// name, else the stored bytes when they are UTF-8, else the bytes read as code page 437.
std::string zip_member_name(const ZipMember& m);

// The listing record of a member (path sanitised; absent when the name is refused).
std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m, LocalTimes& local);
std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m);

// Code page 437 to UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace dorvane::archive
