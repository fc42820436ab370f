#pragma once
// Our ZIP writer. Entries are written one after another into a file we created ourselves
// (so no data descriptors: each local header is patched with the CRC-32 and sizes once
// its data is written), with Unix as the creating system and the Unix mode in the upper
// half of the external attributes. Files are deflated at level 6; folders and symbolic
// links (whose content is the link's target text) are stored. ZIP64 fields are written
// where a size, an offset or the entry count needs them; a local header that turns out to
// need them after all (a file that grew while it was read, or that deflate made larger)
// is rewritten with them. A second entry of the same name fails the packing.
//
// Memory stays small on archives of millions of entries: the central directory is kept in
// memory only up to a bound and otherwise goes to an unnamed temporary file, and names are
// remembered as 64-bit hashes for the duplicate check. One writer belongs to one thread.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pack_output.h"
#include "archive/pack_reader.h"
#include "core/result.h"

namespace dorvane::archive {

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  bool operator==(const DosTime&) const = default;
};

// The MS-DOS date and time of a modification time, from local time with the year clamped
// to 1980..2107 (month, day and time of day kept, seconds limited to 58). None when the
// local time cannot be formed or the day does not exist in the clamped year.
std::optional<DosTime> dos_time_of(std::int64_t mtime);

// The time given to entries whose own time has no MS-DOS form: `now` in UTC, or
// 1980-01-01 00:00:00 when that has none either.
DosTime default_dos_time(std::time_t now);

class ZipWriter {
 public:
  // out: the archive file. spill_dir: where an unnamed temporary file for a large central
  // directory may be made (its folder's descriptor); -1 keeps everything in memory.
  ZipWriter(FileSink& out, int spill_dir_fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Names are UTF-8; a folder's name gets its "/" here.
  Status add_dir(std::string_view name, std::uint32_t mode, std::int64_t mtime);
  Status add_symlink(std::string_view name, std::string_view target, std::uint32_t mode, std::int64_t mtime);
  // Deflates the file read from in (at its start) in chunks of at most 256 KiB; after each
  // chunk calls progress with the bytes of this file read so far, and stops with
  // "cancelled" when it answers false. stat_size, the size the file had when it was opened,
  // decides whether ZIP64 is asked for; a file that ends before it fails the entry.
  Status add_file(std::string_view name, FileSource& in, std::uint64_t stat_size, std::uint32_t mode,
                  std::int64_t mtime, const std::function<bool(std::uint64_t)>& progress);
  // Writes the central directory and the end records, then finishes the file sink.
  Status finish();

  std::uint64_t entries() const { return m_entries; }

 private:
  struct Header;
  Status begin_entry(std::string_view name);
  Status write_local(const Header& h, std::string_view name, bool zip64);
  Status add_central(const Header& h, std::string_view name);
  Status spill_central();
  Result<bool> name_taken(std::string_view name, std::uint64_t hash);
  void remember_name(std::uint64_t hash, std::uint64_t cd_offset);

  FileSink& m_out;
  int m_spill_dir;
  int m_spill = -1;
  std::string m_cd;                // central directory records not yet spilled
  std::uint64_t m_cd_spilled = 0;  // bytes of them in the spill file
  std::uint64_t m_entries = 0;
  DosTime m_default_time;
  // Open-addressed table of (name hash, central record offset); hash 0 marks a free slot.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_names;
  std::uint64_t m_names_used = 0;
  std::unique_ptr<char[]> m_in, m_zout;
  struct Deflater;
  std::unique_ptr<Deflater> m_deflate;
};

}  // namespace dorvane::archive
