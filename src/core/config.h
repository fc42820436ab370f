#pragma once
// The program's identity. The application identifier names the session-bus name and the
// web view's data folder, and the page origin keys the page's stored state: neither may
// ever change.
// Constants; any thread.
#include <string_view>

namespace dorvane {

inline constexpr std::string_view kProductName = "dorvane";
inline constexpr std::string_view kDisplayName = "Dorvane";
inline constexpr std::string_view kVersion = "0.16.1";
inline constexpr std::string_view kAppId = "org.dorvane.Dorvane";
// The identifier of installations before the rename; only the start-up migration uses it.
inline constexpr std::string_view kFormerAppId = "org.brevane.Brevane";
inline constexpr std::string_view kFormerProductName = "brevane";

}  // namespace dorvane
