/*
 * Turns the tail and the directory bytes of a zip into plain numbers. A caller first finds the end
 * record, then lets the ZIP64 step overwrite its values, and only then knows where the central
 * directory lies and how many records to read. Records are read one after another from a single
 * stream, so each call must leave that stream at the start of the next record. ZIP64 values are
 * applied before a member is handed back.
 */
#include "archive/zip_directory.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "archive/zip_format.h"

namespace dorvane::archive {
namespace {

using namespace zip;

// ZIP64: the fields of the record set to all ones follow in this order in extra field 1;
// false when the field is missing or too short for them.
bool apply_zip64_extra(ZipMember& m, std::uint32_t disk_start) {
  const bool need64 = m.uncompressed_size == kZip64Marker32 || m.compressed_size == kZip64Marker32 ||
                      m.local_header_offset == kZip64Marker32 || disk_start == kZip64Marker16;
  if (!need64) return true;
  bool bad64 = false;
  bool seen = false;
  each_extra(m.extra, [&](std::uint16_t id, std::string_view d) {
    if (id != kExtraZip64 || seen) return;
    seen = true;
    // Takes the next 8 bytes only for a field that holds the marker, because the extra field
    // stores just those values, with no gaps for the others. With sizes 0xffffffff and 100 and
    // offset 0xffffffff, the first 8 bytes go to the uncompressed size and the next 8 to the
    // offset.
    auto take = [&](std::uint64_t& field) {
      if (field != kZip64Marker32) return;
      if (d.size() < 8) {
        bad64 = true;
        return;
      }
      field = le64(d.data());
      d.remove_prefix(8);
    };
    take(m.uncompressed_size);
    take(m.compressed_size);
    take(m.local_header_offset);
  });
  // Without the extra field, a marker in a size or the offset is an error, but one in the disk
  // number alone is let through.
  if (!seen)
    bad64 = m.uncompressed_size == kZip64Marker32 || m.compressed_size == kZip64Marker32 ||
            m.local_header_offset == kZip64Marker32;
  return !bad64;
}

}  // namespace

std::string invalid_zip(std::string_view what) { return fmt::format("invalid Zip archive: {}", what); }

Result<ZipEndRecords> find_end_record(RandomAccess& src) {
  const std::uint64_t size = src.size();
  if (size < eocd::kSize) return fail(invalid_zip("could not find central directory end"));
  const std::uint64_t window = std::min<std::uint64_t>(size, eocd::kSize + eocd::kMaxComment);
  std::string tail(static_cast<std::size_t>(window), '\0');
  if (auto st = read_exact_at(src, size - window, tail.data(), tail.size()); !st) return fail(st.error());
  std::optional<std::size_t> at;
  // Searches backwards, so the record nearest the end wins. In a 100-byte file i starts at 100 -
  // 22 = 78. The signature can also occur by chance inside a comment, so the comment length must
  // fit in the bytes that remain; bytes left over after the comment are accepted.
  for (std::size_t i = tail.size() - eocd::kSize + 1; i-- > 0;) {
    if (le32(tail.data() + i) == kEndSig &&
        tail.size() - i - eocd::kSize >= le16(tail.data() + i + eocd::kCommentLength)) {
      at = i;
      break;
    }
  }
  if (!at) return fail(invalid_zip("could not find central directory end"));
  const char* e = tail.data() + *at;
  ZipEndRecords end;
  end.disk = le16(e + eocd::kDisk);
  end.central_disk = le16(e + eocd::kCentralDisk);
  end.entries = le16(e + eocd::kEntries);
  end.central_size = le32(e + eocd::kCentralSize);
  end.central_offset = le32(e + eocd::kCentralOffset);
  // at is relative to the tail, so the tail's own position is added to get a file position.
  end.records_end = size - window + *at;
  return end;
}

Status read_zip64_end(RandomAccess& src, ZipEndRecords& end) {
  const std::uint64_t end_pos = end.records_end;
  if (end_pos < eocd64_locator::kSize) return {};
  char loc[eocd64_locator::kSize];
  if (auto st = read_exact_at(src, end_pos - eocd64_locator::kSize, loc, sizeof loc); !st) return st;
  // No locator means an ordinary zip: success, with the end record's values left as they were.
  if (le32(loc) != kEnd64LocatorSig) return {};
  const std::uint64_t size = src.size();
  const std::uint64_t e64_off = le64(loc + eocd64_locator::kEnd64Offset);
  char e64[eocd64::kSize];
  // Subtracting from size, once the offset is known not to exceed it, keeps a huge offset from
  // wrapping the sum.
  if (e64_off > size || size - e64_off < eocd64::kSize) return fail(invalid_zip("ZIP64 end record out of range"));
  if (auto st = read_exact_at(src, e64_off, e64, sizeof e64); !st) return st;
  if (le32(e64) != kEnd64Sig) return fail(invalid_zip("invalid ZIP64 end record"));
  end.disk = le32(e64 + eocd64::kDisk);
  end.central_disk = le32(e64 + eocd64::kCentralDisk);
  end.entries = le64(e64 + eocd64::kEntries);
  end.central_size = le64(e64 + eocd64::kCentralSize);
  end.central_offset = le64(e64 + eocd64::kCentralOffset);
  end.zip64 = true;
  // The directory must now end before the ZIP64 record, which stands ahead of the locator and the
  // end record.
  end.records_end = e64_off;
  return {};
}

Status read_central_record(RangeReader& directory, ZipMember& m) {
  char h[central::kSize];
  if (auto st = read_exact(directory, h, sizeof h, "central directory"); !st) return fail(invalid_zip(st.error()));
  if (le32(h) != kCentralSig) return fail(invalid_zip("invalid central directory header"));
  m.version_made_by = le16(h + central::kVersionMadeBy);
  m.flags = le16(h + central::kFlags);
  m.method = le16(h + central::kMethod);
  m.dos_time = le16(h + central::kTime);
  m.dos_date = le16(h + central::kDate);
  m.crc32 = le32(h + central::kCrc32);
  m.compressed_size = le32(h + central::kCompressedSize);
  m.uncompressed_size = le32(h + central::kUncompressedSize);
  const std::uint16_t name_len = le16(h + central::kNameLength);
  const std::uint16_t extra_len = le16(h + central::kExtraLength);
  const std::uint16_t comment_len = le16(h + central::kCommentLength);
  const std::uint32_t disk_start = le16(h + central::kDiskStart);
  m.external_attr = le32(h + central::kExternalAttributes);
  m.local_header_offset = le32(h + central::kLocalHeaderOffset);
  m.raw_name.resize(name_len);
  m.extra.resize(extra_len);
  if (auto st = read_exact(directory, m.raw_name.data(), name_len, "central directory"); !st)
    return fail(invalid_zip(st.error()));
  if (auto st = read_exact(directory, m.extra.data(), extra_len, "central directory"); !st)
    return fail(invalid_zip(st.error()));
  // The comment is not kept, but it must be passed over or the next record would be read from the
  // wrong place.
  if (auto st = directory.skip(comment_len); !st) return fail(invalid_zip("unexpected end of central directory"));
  // Comes last because it needs both the 32-bit values and the extra bytes read above.
  if (!apply_zip64_extra(m, disk_start)) return fail(invalid_zip("invalid ZIP64 extra field"));
  return {};
}

}  // namespace dorvane::archive
