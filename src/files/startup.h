#pragma once
// The location named on a command line: the folder to show and the entry to put the
// cursor on. Used for the first launch (asked by the page) and for second launches.
//
// The page's startup_path reads the first launch's location on the user-interface thread;
// handle_second_instance runs on the session bus's thread (shell/single_instance.h) and
// posts the raise to the user-interface thread. Nothing fails: a command line that names no
// folder gives none, and a raise or an event that cannot be sent is forgotten.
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
