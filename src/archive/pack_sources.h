#pragma once
// What a packing takes in: the walk over the sources that gives every item its archive
// name. Each source is named relative to its own parent folder; below it the walk goes
// depth first, a folder before its contents, in the order the file system lists them, and
// follows no symbolic link (a source that is itself a link to a folder is the link item
// and then that folder's contents under the link's name). Whatever cannot be read is left
// out without an error: a missing source, an entry whose type cannot be read, the contents
// of a folder that cannot be listed (the folder itself stays an item).
//
// The walk streams: it holds one open folder per level (bounded) and never the whole item
// list, so packing a million files needs no memory per file here. Runs on the caller's
// thread.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::archive {

// One item as the walk meets it. dir_fd and name_in_dir name it relative to its open
// parent folder (dir_fd is AT_FDCWD and name_in_dir the whole path for a source); both
// are valid only during the visit.
struct PackItemRef {
  const std::string& path;  // on disk, raw bytes
  const std::string& name;  // archive name, UTF-8 ("/"-separated, no leading "/")
  int dir_fd;
  const char* name_in_dir;
  // The folder listed it as a regular file (a hint: it may have changed since).
  bool listed_regular = false;
};

// Calls visit for every item in order; a visit answering false stops the walk.
void walk_pack_sources(const std::vector<std::string>& sources, const std::function<bool(const PackItemRef&)>& visit);

struct PackItem {
  std::string path;
  std::string name;
  bool operator==(const PackItem&) const = default;
};

// The whole item list (the 7z total and tests use it; packing itself streams).
std::vector<PackItem> pack_sources(const std::vector<std::string>& sources);

// The totals a pack job shows: every entry below the sources that is not a folder counts
// one file and its size (links by their own size; entries whose status cannot be read
// count as files of size 0). A source that is a link to a folder is entered.
struct PackTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
PackTotals count_pack_totals(const std::vector<std::string>& sources);

}  // namespace dorvane::archive
