#pragma once
// The JSON type of everything that crosses the bridge. Key order is part of the wire
// contract with the page, so records are always built as ordered objects: plain
// nlohmann::json would sort their keys.
// A value belongs to one thread at a time. Text from outside is read through json_read.h,
// which never throws.
#include <nlohmann/json.hpp>

namespace dorvane {
using Json = nlohmann::ordered_json;
}
