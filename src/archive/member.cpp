/*
 * Finds one archive member by name and returns its leading bytes, with one way of reading per
 * archive kind. In zip and tar archives the stored name is cleaned by sanitize_entry_path before
 * it is compared, while the wanted name only loses its outer slashes, so the caller must pass it
 * in cleaned form otherwise.
 */
#include "archive/member.h"

#include <optional>

#include "archive/byte_stream.h"
#include "archive/codecs.h"
#include "archive/kinds.h"
#include "archive/sevenzip.h"
#include "archive/tar_reader.h"
#include "archive/zip_reader.h"
#include "core/utf8.h"

namespace dorvane::archive {

std::string entry_not_found_error() { return "not found"; }

Result<std::string> read_archive_member(const std::string& archive, std::string_view inner, std::uint64_t limit) {
  std::string want(trim_slashes(inner));
  auto kind = archive_kind_of_path(archive);
  if (!kind) return fail("not an archive");
  switch (kind->tag) {
    case ArchiveKind::Zip: {
      auto zip = ZipArchive::open_file(archive);
      if (!zip) return fail(zip.error());
      for (const ZipMember& m : (*zip)->members()) {
        // A member stored as "./a//b.txt" cleans to "a/b.txt" and matches that wanted path; a
        // refused name matches nothing.
        auto path = sanitize_entry_path(zip_member_name(m));
        if (!path || *path != want) continue;
        auto in = (*zip)->open_member(m);
        if (!in) return fail(in.error());
        return read_up_to(**in, limit);
      }
      return fail(entry_not_found_error());
    }
    case ArchiveKind::Tar: {
      auto fd = open_archive_file(archive);
      if (!fd) return fail(fd.error());
      auto in = open_decompressor(std::move(*fd), kind->compression);
      if (!in) return fail(in.error());
      TarReader tar(**in);
      // A later member of a path supersedes an earlier one (extraction writes it last), so
      // the walk goes to the end and keeps the last match, one at a time.
      std::optional<std::string> found;
      for (;;) {
        auto e = tar.next();
        // An error after a match fails the call too, since a later member might have superseded
        // that match.
        if (!e) return fail(e.error());
        if (!*e) break;
        auto path = sanitize_entry_path((*e)->path);
        if (!path || *path != want) continue;
        // Frees the earlier match before the next is read, so two buffers of up to limit bytes are
        // not held together.
        found.reset();
        TarEntryReader content(tar);
        auto bytes = read_up_to(content, limit);
        if (!bytes) return fail(bytes.error());
        found = std::move(*bytes);
      }
      if (!found) return fail(entry_not_found_error());
      return std::move(*found);
    }
    case ArchiveKind::Single: {
      auto fd = open_archive_file(archive);
      if (!fd) return fail(fd.error());
      auto in = open_decompressor(std::move(*fd), kind->compression);
      if (!in) return fail(in.error());
      // There is just one stream to read, so the wanted name is not looked at.
      return read_up_to(**in, limit);
    }
    case ArchiveKind::SevenZip: return read_7z_member(archive, want, limit);
  }
  return fail("not an archive");
}

}  // namespace dorvane::archive
