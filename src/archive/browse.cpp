/*
 * Answers folder questions by scanning the archive's flat list of entry paths, comparing path text
 * instead of walking a tree. Both functions first trim the slashes around the inner path, and an
 * empty one then stands for the archive's root.
 */
#include "archive/browse.h"

#include <fmt/format.h>

#include "archive/listing.h"
#include "core/utf8.h"

namespace dorvane::archive {

Result<files::DirListing> list_archive_dir(const std::string& path, const ArchivePath& where, bool show_hidden) {
  const std::string archive_text = lossy_utf8(where.archive);
  auto listing = list_archive(where.archive);
  if (!listing) return fail(fmt::format("{}: {}", archive_text, listing.error()));
  const std::string_view inner = trim_slashes(where.inner);
  // The root is accepted without a look-up. Any other folder needs a directory entry with exactly
  // this path, so an empty folder gives an empty listing while a file's path fails.
  if (!inner.empty()) {
    bool found = false;
    for (const ArchiveEntry& e : **listing)
      if (e.is_dir && e.path == inner) {
        found = true;
        break;
      }
    if (!found) return fail(fmt::format("{}: {} isn't a folder in {}", archive_text, inner, archive_text));
  }
  files::DirListing out;
  out.path = lossy_utf8(path);
  out.archive = archive_text;
  out.unsafe = (*listing)->unsafe;
  for (const ArchiveEntry& e : **listing) {
    // For a/b/c.txt the parent is a/b and the name c.txt; a path without a slash has an empty
    // parent, which matches the root.
    const auto slash = e.path.rfind('/');
    const std::string_view parent = slash == std::string::npos ? std::string_view()
                                                               : std::string_view(e.path).substr(0, slash);
    if (parent != inner) continue;
    std::string_view name = slash == std::string::npos ? std::string_view(e.path)
                                                       : std::string_view(e.path).substr(slash + 1);
    if (!show_hidden && name.starts_with('.')) continue;
    out.entries.push_back(files::DirEntry{std::string(name), e.is_dir, e.link.has_value(), e.size, e.mtime, e.mode});
  }
  return out;
}

files::DirSize archive_dir_size(const ArchivePath& where) {
  files::DirSize s;
  auto listing = list_archive(where.archive);
  if (!listing) return s;
  const std::string_view inner = trim_slashes(where.inner);
  for (const ArchiveEntry& e : **listing) {
    // The slash test keeps similar names out: for inner doc, doc/a.txt counts, but docs/a.txt and
    // doc itself do not.
    if (!inner.empty() && !(e.path.size() > inner.size() && e.path.starts_with(inner) && e.path[inner.size()] == '/'))
      continue;
    if (e.is_dir) {
      ++s.dirs;
    } else {
      ++s.files;
      s.bytes += e.size;
    }
  }
  return s;
}

}  // namespace dorvane::archive
