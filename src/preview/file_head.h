#pragma once
// The first bytes of a file for a preview: a file on disk or an archive member, never more
// than the caller's limit. Runs on the calling (task) thread and blocks it on the disk;
// no shared state. Failures are texts without the path: the system's
// ("{description} (os error {n})"), the archive reader's, or the refusal of a file that is
// not a regular one.
//
// Only regular files are read. A named pipe, socket or device is refused right after it
// is opened (without waiting for a writer) and before anything is read, so a preview can
// never hang a task thread or read without end; a folder fails with the system's text for
// reading one.
#include <cstdint>
#include <optional>
#include <string>

#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::preview {

// With an archive path, the member's first bytes through the archive reader; otherwise the
// file at path, links followed.
Result<std::string> read_file_head(const std::optional<archive::ArchivePath>& inside, const std::string& path,
                                   std::uint64_t limit);

// Appends the Base64 text of what read_file_head gives (the same bytes, the same failures)
// to out, encoding a file on disk as it is read, a small buffer at a time, so that no copy
// of its bytes is held beside the text. `expected` (the size the status gave) sizes out
// once; a file that turns out longer grows it. On failure out is left as it was.
Status append_file_base64(std::string& out, const std::optional<archive::ArchivePath>& inside, const std::string& path,
                          std::uint64_t limit, std::uint64_t expected);

// The refusal of a file that is not a regular file or a folder, by its type bits.
std::string not_regular_error(unsigned mode);

}  // namespace dorvane::preview
