#pragma once
// Opening a path that must be a regular file, for readers that are handed any path: the open
// does not wait (a named pipe would otherwise hold the thread until some other program writes
// to it), and the descriptor's own status decides, so a file swapped for something else after
// an earlier look cannot slip through. Any thread.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace dorvane {

struct RegularFile {
  UniqueFd fd;         // read-only, close-on-exec, blocking as usual
  std::uint64_t size;  // as the status said when opened
};

// Opens `path` read-only. A NUL in the path fails with the EINVAL text, a folder with the
// EISDIR text, anything else that is not a regular file with `not_regular(mode)`; other
// failures are the system's text.
Result<RegularFile> open_regular_file(const std::string& path,
                                      const std::function<std::string(mode_t mode)>& not_regular);

}  // namespace dorvane
