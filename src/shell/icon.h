#pragma once
// The window icon: the sizes drawn for it under icons/ (256, 128, 64, 48, 32 and 16 pixels
// square, the ones task bars, switchers and docks pick from), as built into the program;
// empty when the build had none.
// Constant data; any thread (the context is built on a thread of its own).
#include <cstdint>
#include <span>
#include <vector>

namespace dorvane::shell {

// Each size's PNG bytes, largest first.
std::vector<std::span<const uint8_t>> window_icon_pngs();

}  // namespace dorvane::shell
