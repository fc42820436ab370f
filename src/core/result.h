#pragma once
// Errors travel as values. The error is the finished text that the page shows to the
// user unchanged, because those texts are part of the contract with the page.
// Plain values; any thread.
#include <expected>
#include <string>

namespace dorvane {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace dorvane
