#pragma once
// Archive listings and the process-wide cache of the four listings built last. A listing
// is one flat, unchangeable list shared by reference count: the members in the archive's
// order, then the folders the archive implies. Zip listings read only the central
// directory and each member's local header; tar listings stream the whole archive; single
// compressed files cost one 4-byte read (gzip) or one decoding pass; 7z, RAR and ISO
// archives are listed by the 7-Zip program. Runs on the caller's thread; the cache lock is
// held only to look up and to enter a slot, never while an archive is read. Failures are
// error texts and leave the cache as it was.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

// The members, and how many entries were left out because their names climb out of any
// folder they would be written to (climbs_out); those are refused, but said to be there.
struct ArchiveMembers : std::vector<ArchiveEntry> {
  std::uint64_t unsafe = 0;
};
using ArchiveListing = std::shared_ptr<const ArchiveMembers>;

inline constexpr std::size_t LISTING_CACHE_CAPACITY = 4;

// The listing of an archive file, from the cache when its path, size and modification
// time (whole seconds) match a slot, else read anew and entered as the newest slot.
Result<ArchiveListing> list_archive(const std::string& path);

// The listing from the cache alone, or none when the archive (by path, size and
// modification time) is not in it; never reads the archive.
std::optional<ArchiveListing> cached_listing(const std::string& path);

// Enters a listing built elsewhere (an extraction that read the whole archive) as the
// newest slot, under the size and modification time the archive had before it was read.
void remember_listing(const std::string& path, std::int64_t mtime, std::uint64_t size,
                      std::vector<ArchiveEntry> entries, std::uint64_t unsafe);

// The size of a member (folders match too); "{path} not found" when none matches.
Result<std::uint64_t> find_archive_member(const std::string& archive, std::string_view member);

// The members of one archive without the cache, implied folders included. The file's
// modification time is used as the time of a single compressed file's member. The entries
// left out as unsafe are counted into *unsafe when given.
Result<std::vector<ArchiveEntry>> build_listing(const std::string& path, std::int64_t file_mtime,
                                                std::uint64_t* unsafe = nullptr);

// Appends the folders that members lie in but that the list does not hold.
void append_implied_folders(std::vector<ArchiveEntry>& entries);

// Empties the cache (tests).
void clear_listing_cache();

}  // namespace dorvane::archive
