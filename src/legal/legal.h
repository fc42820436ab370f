#pragma once
// The built-in legal texts, the first-start disclaimer marker and the user guide.
//
// All of it runs on the user-interface thread, except open_user_guide, which waits for the
// opener and so runs on a task thread. Errors are the system's error text without a path
// ("Not a directory (os error 20)"), except those of the opener, passed on as it gives them.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::legal {

// "license": the program's licence; "licences": the notices, a blank line and the linked
// libraries' licences; "disclaimer": the disclaimer; "unknown text {which}" otherwise.
Result<std::string> legal_text(std::string_view which);

// True when the marker holds an unsigned 32-bit decimal number other than 0 (white space
// around it allowed). Never fails: every problem reads as not accepted.
bool disclaimer_accepted();
// Writes "1" into the marker, creating its folders.
Status accept_disclaimer();

// Writes the built-in guide to the cache folder when the copy there differs, then opens it
// (waiting a moment for the opener to fail, so it runs as a task).
Status open_user_guide();

// --- pieces, for the commands above and their tests --------------------------------------

// Where a file of ours lives. A folder under the user's configuration or cache folder is
// created as needed with mode 0777 before the umask, and files in it are opened like any
// file; the private fallback (no such folder) is the per-user folder of system/private_dir.h.
struct Spot {
  std::string dir;
  bool private_fallback = false;
};

// {config}/dorvane, or /tmp/dorvane-{uid} without a configuration folder.
Spot marker_spot(const std::optional<std::string>& config_dir);
// {cache}/dorvane, or {TMPDIR or /tmp}/dorvane-{uid} without a cache folder.
Spot guide_spot(const std::optional<std::string>& cache_dir);

inline constexpr std::string_view kMarkerName = "disclaimer-accepted";
// "dorvane-user-guide-{version}.pdf".
std::string guide_file_name();

// The marker's content rule: Unicode white space trimmed, then an optional "+" and ASCII
// digits only, at most 4294967295, and not 0.
bool marker_accepts(std::string_view content);

bool disclaimer_accepted_at(const Spot& spot);
Status accept_disclaimer_at(const Spot& spot);
// Writes the guide unless an identical copy is there; gives the copy's path.
Result<std::string> write_guide_copy(const Spot& spot);

}  // namespace dorvane::legal
