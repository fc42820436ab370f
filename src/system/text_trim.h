#pragma once
// Trimming by Unicode's White_Space property, for values read from files and other
// programs (the desktop's terminal setting, the disclaimer marker). The input must be
// valid UTF-8; the result is a view into it.
// Pure; any thread; never fails.
#include <string_view>
#include <vector>

namespace dorvane::system {

std::string_view trim_white_space(std::string_view text);

// The pieces between runs of white space, none of them empty ("  a \u3000b " gives a, b).
std::vector<std::string_view> split_white_space(std::string_view text);

// Removes every occurrence of c at both ends ("''x''" gives "x").
std::string_view trim_char(std::string_view text, char c);

}  // namespace dorvane::system
