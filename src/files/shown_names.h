#pragma once
// Finding the file behind a name as the page shows it. A name that is not valid UTF-8
// reaches the page repaired, each bad sequence shown as U+FFFD (the listing's lossy_utf8),
// and comes back that way, naming no file on disk. The commands read every path argument
// through resolve_shown_path, so such a file can be opened, renamed, copied or deleted like
// any other.
//
// Any thread. A text without U+FFFD is given back without touching the disk, so the check
// costs nothing for ordinary names, also on the user-interface thread; otherwise the disk
// is read (one read of the folder for each component that holds U+FFFD).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::files {

// The path the page means by `text`:
// - `text` unchanged when it holds no U+FFFD or a NUL byte, or when no component needed
//   another name;
// - otherwise the normalised path in which, from the root down, each component that holds
//   U+FFFD is replaced by the one entry of its folder shown as it (a valid name shows as
//   itself, any other repaired). A component that no entry matches is kept as written, so
//   the command reports the missing file as it always did.
// Fails, naming the folder, when more than one entry of a folder shows as that name, a
// valid one among them or not: which one the user means cannot be known.
Result<std::string> resolve_shown_path(std::string_view text);

// The one entry of `dir` that the listing shows as `shown` (a valid name as itself, any
// other repaired); none when there is none or the folder cannot be read; fails when there
// are several.
Result<std::optional<std::string>> find_shown_entry(const std::string& dir, std::string_view shown);

}  // namespace dorvane::files
