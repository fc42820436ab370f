#pragma once
// What counts as an archive and how a path runs through one. An archive is recognised by
// its file name alone; split_archive_path reads file status (one query per level it walks
// up) but never an archive's content. Pure functions apart from that; safe on any thread;
// none of them reports an error, an absent result is the only other outcome.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::archive {

enum class StreamCompression { Uncompressed, Gzip, Bzip2, Xz, Zstd };

struct ArchiveKind {
  enum Tag { Zip, Tar, Single, SevenZip } tag;
  StreamCompression compression = StreamCompression::Uncompressed;  // Tar and Single only
  bool operator==(const ArchiveKind&) const = default;
};

// A path that runs through an archive file: the archive's own (unresolved) path and the
// member path below it, "/"-separated, no "/" at either end, "" for the archive itself.
struct ArchivePath {
  std::string archive;
  std::string inner;
  bool operator==(const ArchivePath&) const = default;
};

// One listed member of an archive.
struct ArchiveEntry {
  std::string path;                 // cleaned by sanitize_entry_path (Single: see strip_last_extension)
  std::optional<std::string> link;  // symbolic link target, or a tar hard link's member path
  std::uint64_t size = 0;           // uncompressed bytes
  std::int64_t mtime = 0;           // seconds since 1970, 0 when unknown
  std::uint32_t mode = 0;           // st_mode form: type and permission bits
  bool is_dir = false;
  bool is_hardlink = false;
  bool operator==(const ArchiveEntry&) const = default;
};

// The kind of a file name (a last path component, never a whole path), or none.
std::optional<ArchiveKind> archive_kind(std::string_view name);

// The kind of the last component of a path, taken as text with invalid UTF-8 replaced.
std::optional<ArchiveKind> archive_kind_of_path(std::string_view path);

// Walks up from an absolute, normalised path to its first ancestor whose status can be read
// (links followed); a non-folder with an archive name there makes the path an archive path.
std::optional<ArchivePath> split_archive_path(std::string_view path);

// The text before the last "."; the whole name without a "."; "" for ".gz". Case is kept.
std::string strip_last_extension(std::string_view name);

// Cleans a member name read from an archive: "/" is the only separator, empty and "."
// components vanish, any ".." refuses the member, invalid UTF-8 is replaced per component.
// Absent when the member is refused (or nothing remains). This is the one guard against
// member names that would climb out of a destination.
std::optional<std::string> sanitize_entry_path(std::string_view name);

// Whether a member name holds a ".." component: refused above as unsafe, where a name of
// nothing but "/" and "." (the archive's top itself) is refused only for naming nothing.
bool climbs_out(std::string_view name);

// The member path with every leading and trailing "/" removed.
std::string_view trim_slashes(std::string_view path);

}  // namespace dorvane::archive
