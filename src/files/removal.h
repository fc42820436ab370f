#pragma once
// Permanent removal. A folder is removed with everything inside it by walking its tree by
// descriptors (see dir_walker.h): entries are unlinked relative to their folder's
// descriptor and folders are opened with O_NOFOLLOW, so a symbolic link, even one swapped
// in for a folder while the removal runs, is removed as a link and its target is never
// touched. Runs on a task thread.
#include <functional>
#include <string>

#include "core/result.h"
#include "files/dir_walker.h"

namespace dorvane::files {

// Called before each step of the walk is acted on; lets tests change the tree mid-walk.
using RemovalObserver = std::function<void(const WalkStep&)>;

// Removes the entry at the normalised path (a real folder with its contents, anything
// else by itself). Fails with "{path}: {system error}" at the first removal that fails;
// what was removed before stays removed.
Status remove_permanently(const std::string& path, const RemovalObserver& observer = {}, size_t max_open = 48);

}  // namespace dorvane::files
