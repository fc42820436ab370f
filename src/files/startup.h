#pragma once
// The location named on a command line: the folder to show and the entry to put the
// cursor on. Used for the first launch (asked by the page) and for second launches.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"

namespace dorvane::files {

struct StartupLocation {
  std::string dir;
  std::optional<std::string> focus;
};

// argv with the program name first; cwd as the launch's working folder ("" when unknown).
std::optional<StartupLocation> location_from_args(const std::vector<std::string>& argv, std::string_view cwd);

// {"dir":..., "focus":...} with dir first.
Json to_json(const StartupLocation& loc);

// A second launch handed over its argv and cwd: raise the window (on the UI thread) and,
// when the arguments name a location, emit "open-path" with it.
void handle_second_instance(const AppHandle& app, const std::vector<std::string>& argv, std::string_view cwd,
                            std::function<void()> raise_window);

}  // namespace dorvane::files
