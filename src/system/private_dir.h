#pragma once
// The per-user folder used where a file would otherwise land in a shared temporary
// folder (no configuration or cache folder). In a shared folder another user could plant
// a folder or a link under our name and have us write through it, so the folder is
// "dorvane-{uid}", created with mode 0700, opened without following links, and used only
// when it is a real folder owned by this user with mode 0700. Files inside it are opened
// relative to its descriptor with O_NOFOLLOW.
//
// Runs on the caller's thread and keeps no state: the user-interface thread for the
// disclaimer marker, a task thread for the user guide and the member cache. Errors are
// finished texts.
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace dorvane::system {

// "{base}/dorvane-{uid}".
std::string private_dir_in(std::string_view base);

// The base of temporary fallbacks: TMPDIR when it is an absolute path, else "/tmp". An
// empty or relative TMPDIR would put the files wherever the working folder happens to be.
std::string private_temp_base();

// Opens the folder (creating it first when `create`), checking that it is ours, not a
// link and mode 0700. Errors are finished texts.
Result<UniqueFd> open_private_dir(const std::string& path, bool create);

}  // namespace dorvane::system
