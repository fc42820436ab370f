#pragma once
// Reading JSON text that comes from outside the program: the page's bridge messages and
// the command-line tool's argument. Building a tree, and later copying, printing or
// freeing it, recurses once per nesting level, so a few hundred kilobytes of brackets
// would overflow the stack. This reader parses without recursion and never builds a value
// nested deeper than the limit: such a value is skipped (a null stands in its place) and
// the read is marked as too deep, so the caller can refuse it. Any thread; never throws.
#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace dorvane {

// How deeply a command's payload may nest. The page's own payloads nest three levels at
// most; this leaves ample room and keeps every later walk over the tree far from the stack.
inline constexpr size_t kMaxPayloadDepth = 256;

enum class JsonFault {
  none,
  invalid,   // not JSON; `value` is null
  too_deep,  // JSON, but some value nested deeper than the limit was left out
};

struct JsonRead {
  Json value;
  JsonFault fault = JsonFault::none;
};

// Reads one JSON text. `max_depth` counts arrays and objects: "[]" and "{}" are depth 1,
// a plain number or text depth 0.
JsonRead read_json(std::string_view text, size_t max_depth = kMaxPayloadDepth);

}  // namespace dorvane
