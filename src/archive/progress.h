#pragma once
// The callback through which packing and extraction report the current entry and the
// cumulative bytes; answering false cancels the work, which then ends with "cancelled".
// Called on the thread that does the work.
#include <cstdint>
#include <functional>
#include <string_view>

namespace dorvane::archive {

using ProgressCallback = std::function<bool(std::string_view current, std::uint64_t bytes_done)>;

}  // namespace dorvane::archive
