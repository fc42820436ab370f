#pragma once
// Work folders of an extraction: hidden folders of ours, made fresh inside or beside a
// destination, whose content is moved into place when the work is done and which are then
// removed. Moving never follows a link standing in the destination: folders on both sides
// are merged, anything else is renamed onto the name.
//
// Runs on the caller's thread and takes no lock. Failures are the system's error texts;
// a move that fails part way leaves what was moved before it where it went.
#include <string>
#include <string_view>

#include "archive/dest_tree.h"
#include "core/result.h"

namespace dorvane::archive {

// mkdir -p for a folder the caller chose (links followed: it is the caller's own path);
// 0 or the errno of the step that failed.
int make_dirs(const std::string& path);

// Moves the entries of the folder src into the folder dst, merging folders found on both
// sides (their own status, links not followed) and renaming everything else onto dst's
// name. A folder in made (none when null) that is still empty is replaced by the moved
// folder whole.
Status move_entries(int src, int dst, const MadeFolders* made);

// Moves the content of source into dest: folders on both sides (their own status, links
// not followed) are merged, everything else is renamed onto dest's name. A link standing
// in dest is replaced, never entered.
Status move_extracted(const std::string& source, const std::string& dest);

// Removes a folder of ours with everything in it, never following a link; failures are
// ignored (the folder is hidden and holds nothing of the user's).
void remove_work_folder(const std::string& path);

// Makes a new, empty folder "{parent}/{prefix}{random}" (mode 0700, never one that was
// there before), creating parent and its missing ancestors first.
Result<std::string> make_unique_folder(const std::string& parent, std::string_view prefix);

}  // namespace dorvane::archive
