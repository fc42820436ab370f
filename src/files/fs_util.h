#pragma once
// Small pieces shared by the listing and the file commands: the refusal of path texts that
// no system call can take (and the owned descriptor they all use).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unique_fd.h"

namespace dorvane::files {

// A path text from the page that holds a NUL byte would be cut short at that byte by
// every system call, so it would name another file than the one the user sees. Such a
// text is refused; this is the refusal text, or none for an acceptable path.
std::optional<std::string> nul_path_error(std::string_view path);

}  // namespace dorvane::files
