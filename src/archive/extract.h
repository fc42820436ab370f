#pragma once
// Writing selected members of an archive into a folder on disk. Zip, tar and single
// compressed files are written member by member through our own readers; 7z, RAR and ISO
// archives are extracted by the 7-Zip program into a fresh temporary folder inside the
// destination and then moved into it.
//
// Nothing is ever written through a symbolic link: folders are opened one component at a
// time from the destination's descriptor without following links (and created there when
// missing), files are created exclusively without following links, a hard link's source
// must be a regular file reached without crossing a link, and links themselves are made
// only after every file. Member names were cleaned by sanitize_entry_path, so none climbs
// out of the destination. Permissions come from the archive masked with the umask.
//
// Runs on the caller's thread and takes no lock; the ProgressCallback is called there
// after every chunk written. The first error ends the call; what was written before it
// stays (callers extract into folders of their own and clean them up).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/progress.h"
#include "core/result.h"

namespace dorvane::archive {

inline constexpr std::string_view kSevenZipTempPrefix = ".dorvane-7z-";

// Whether a member path is chosen by the items (already trimmed of "/"): an empty item
// chooses everything, another chooses itself and everything below it.
bool selection_matches(const std::vector<std::string>& items, std::string_view member);

// A chosen member that could not be written while the others were: a tar hard link whose
// file is not in the archive (or is no file there).
struct ExtractFailure {
  std::string member;
  std::string text;
};

// Extracts the members chosen by items that lie below prefix (the prefix itself left
// out of the written paths) into dest, which is created when missing. A later member of
// a path supersedes an earlier one. A hard link whose file is not extracted with it (not
// chosen, or above the prefix) is written as a copy of that file's data, taken from the
// archive. Errors: the listing's, "not an archive", the archive reader's, the system's,
// "cancelled", and the 7-Zip texts; a member that cannot be read or written is named in
// front of the reader's or the system's text ("{member}: {text}", as in "{member}:
// refusing to write through a symbolic link"). Members that fail alone ("{member}: links
// to {path}, which is not a file in this archive") are added to failures after everything
// else was written; without a list, the first of them is the call's error.
Status run_extract(const std::string& archive, std::vector<std::string> items, std::string prefix,
                   const std::string& dest, const ProgressCallback& cb,
                   std::vector<ExtractFailure>* failures = nullptr);

// The member's path below the prefix (both trimmed of "/"), or none when it lies outside
// the prefix or is the prefix itself; with an empty prefix, the member path.
std::optional<std::string_view> member_below_prefix(std::string_view prefix, std::string_view member);

// A callback that lets the work run to its end.
bool ignore_progress(std::string_view, std::uint64_t);

}  // namespace dorvane::archive
