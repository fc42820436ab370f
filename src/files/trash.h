#pragma once
// Moving entries to the desktop Trash (the freedesktop.org Trash layout, through GIO).
// Every path's folder is resolved to its canonical form first, its last name kept, so a link goes to the
// Trash itself and not its target; the root, or a folder that cannot be resolved, fails
// the whole request before anything moves. What already lies in a Trash's files folder is
// not trashed again but deleted for good, with its deletion record. Runs on a task thread.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace dorvane::files {

// Moves the normalised paths, in order, to the Trash. Fails with
// "Error during a `trash` operation: {reason}"; what moved before a failure stays in the
// Trash.
Status trash_paths(const std::vector<std::string>& paths);

// An entry found below the files folder of a Trash: the home Trash, or a volume's
// "{top}/.Trash-{uid}" or "{top}/.Trash/{uid}" at the top of its file system.
struct TrashedEntry {
  // The deletion record ("{trash}/info/{name}.trashinfo") of an entry that lies directly in
  // the files folder; empty for one further down, which has none of its own.
  std::string record;
};

// Where the entry at the normalised path lies in a Trash (its folder resolved to its
// canonical form, its last name kept); none when it lies in no Trash or its folder cannot
// be resolved.
std::optional<TrashedEntry> trashed_entry_at(const std::string& path);

// Removes the entry's deletion record, if it has one; a record already gone is no failure.
// Fails with "{record}: {system error}".
Status forget_trash_record(const TrashedEntry& entry);

}  // namespace dorvane::files
