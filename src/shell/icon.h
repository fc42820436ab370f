#pragma once
// The window icon, icons/icon.png as built into the program (empty when the build had none).
#include <cstdint>
#include <span>

namespace dorvane::shell {

std::span<const uint8_t> window_icon_png();

}  // namespace dorvane::shell
