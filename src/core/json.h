#pragma once
// The JSON type of everything that crosses the bridge. Key order is part of the wire
// contract with the page, so records are always built as ordered objects: plain
// nlohmann::json would sort their keys.
#include <nlohmann/json.hpp>

namespace dorvane {
using Json = nlohmann::ordered_json;
}
