#pragma once
// Writing JSON text directly, for answers too large to build as a JSON tree first (a
// listing of a million entries). The input must be valid UTF-8.
// Pure; any thread; never fails.
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane {

// Appends s as a JSON string literal, quotes included, escaping '"', '\\' and the
// control characters; everything else is copied as it is.
void append_json_string(std::string& out, std::string_view s);

}  // namespace dorvane
