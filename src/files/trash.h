#pragma once
// Moving entries to the desktop Trash (the freedesktop.org Trash layout, through GIO).
// Every path's folder is resolved to its canonical form first, its last name kept, so a link goes to the
// Trash itself and not its target; the root, or a folder that cannot be resolved, fails
// the whole request before anything moves. Runs on a task thread.
#include <string>
#include <vector>

#include "core/result.h"

namespace dorvane::files {

// Moves the normalised paths, in order, to the Trash. Fails with
// "Error during a `trash` operation: {reason}"; what moved before a failure stays in the
// Trash.
Status trash_paths(const std::vector<std::string>& paths);

}  // namespace dorvane::files
