#pragma once
// Opening the folder of a Spot and the files in it, for the marker and the guide copy.
// Runs on the caller's thread: the user-interface thread for the disclaimer marker, a task
// thread for the guide. Failures are the system's text without a path (open_spot) or -1 with
// errno set (open_in_spot).
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "legal/legal.h"

namespace dorvane::legal {

// The folder, created first when `create` (with its parents for an ordinary folder).
Result<UniqueFd> open_spot(const Spot& spot, bool create);

// Opens a file in the folder. Never blocks on a FIFO; in the private fallback, a link at
// the name is refused (ELOOP) rather than followed. Gives -1 with errno set on failure.
int open_in_spot(const Spot& spot, int dir_fd, std::string_view name, int flags);

}  // namespace dorvane::legal
