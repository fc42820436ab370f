#pragma once
// Texts of failed system calls: "{description} (os error {n})", in English whatever the
// user's locale, and "{path}: " in front where the path matters. Thread-safe.
#include <string>
#include <string_view>

namespace dorvane {

// "No such file or directory (os error 2)".
std::string sys_error_text(int err);

// "/x/y: No such file or directory (os error 2)". The path bytes are repaired to UTF-8.
std::string path_error_text(std::string_view path, int err);

// Why a path text holding a NUL byte is refused: every system call would take it as ending
// at that byte, so it would name another file than the one asked for.
inline constexpr const char* kNulInPathText = "the path holds a NUL byte, which no file name can contain";

}  // namespace dorvane
