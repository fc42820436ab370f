#pragma once
// Path texts from the page and the command line, and where the user's folders are.
// Paths are byte strings. Nothing here touches the disk or keeps state; every lookup
// reads the environment (and, for the home folder, the account database) anew.
// Any thread (the account database is read with getpwuid_r). Nothing fails: a folder that
// cannot be determined is none.
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::files {

// An absolute, clean path: "~" and "~/" expand to the home folder ("/" when there is
// none), ".", ".." and empty components are resolved purely textually, never above "/".
// A relative text is taken relative to "/". Links are kept as written.
std::string normalize_path(std::string_view text);

// "%" plus two hexadecimal digits becomes that byte; the result is read as UTF-8 with
// invalid sequences replaced.
std::string decode_percent_escapes(std::string_view text);

// HOME when set and not empty, else the account database's home field when not empty.
std::optional<std::string> home_dir();
// XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME when absolute, else under the home folder.
std::optional<std::string> config_dir();
std::optional<std::string> data_dir();
std::optional<std::string> cache_dir();
// TMPDIR whenever it is set, even to the empty text; "/tmp" otherwise.
std::string temp_dir();

// The parent of a normalised path ("/" for "/x" and for "/") and its last name ("" for "/").
std::string parent_of(std::string_view normalized);
std::string_view last_name(std::string_view normalized);

// Joins a folder and a name with exactly one "/" between them.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace dorvane::files
