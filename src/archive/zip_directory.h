#pragma once
// Reading a zip's directory: finding the end of central directory record (and the ZIP64
// end record it may point to), and reading one central directory record at a time with
// the ZIP64 values applied. Member data is never read.
//
// Pure functions of the bytes they are given: usable from any thread. Failures are error
// texts starting with "invalid Zip archive: ", or the source's own read error.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/byte_stream.h"
#include "archive/zip_reader.h"
#include "core/result.h"

namespace dorvane::archive {

// Where the central directory is, as the end records say, ZIP64 values applied.
struct ZipEndRecords {
  std::uint64_t disk = 0;
  std::uint64_t central_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t central_size = 0;
  std::uint64_t central_offset = 0;
  // Where the end records begin: the central directory must end before this.
  std::uint64_t records_end = 0;
  bool zip64 = false;
};

// "invalid Zip archive: {what}".
std::string invalid_zip(std::string_view what);

// The end of central directory record: the last one in the file whose comment fits before
// the file's end.
Result<ZipEndRecords> find_end_record(RandomAccess& src);

// When a ZIP64 locator stands just before the end record, the ZIP64 end record it points
// to replaces the end record's values.
Status read_zip64_end(RandomAccess& src, ZipEndRecords& end);

// Reads the next central directory record from the directory's bytes into m, a member
// made fresh for it (filled in place: a listing of many thousand members spends nothing
// on moving them).
Status read_central_record(RangeReader& directory, ZipMember& m);

}  // namespace dorvane::archive
