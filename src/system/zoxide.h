#pragma once
// Popular folders from zoxide: its scored list of the folders the user visits in a shell.
// Where zoxide is not installed the list is simply empty.
//
// Thread: a task thread, which waits for zoxide to end. Never fails: zoxide missing, failing
// or printing lines that cannot be read only shortens the list.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace dorvane::system {

// A path with its score; none for a score that is infinite or not a number.
using ZoxideDir = std::pair<std::string, std::optional<double>>;

// One line of "zoxide query --list --score": the score, a blank, the path. None when the
// line has no blank, its score does not read as a number or the path is not a folder.
std::optional<ZoxideDir> parse_zoxide_line(std::string_view line);

// Every usable line of zoxide's output, in order, duplicates kept.
std::vector<ZoxideDir> parse_zoxide_output(std::string_view output);

// Runs "zoxide query --list --score" with the null device as input and reads its output,
// whatever its exit status.
std::vector<ZoxideDir> zoxide_dirs();

// [[path, score or null], …]; a whole score keeps its ".0".
Json to_json(const std::vector<ZoxideDir>& dirs);

}  // namespace dorvane::system
