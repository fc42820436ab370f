#pragma once
// The application context: the program's configuration (identity, the window "main", the
// page, the icon) joined with the table of embedded page files. Built once at start-up, on
// a thread of its own with an 8 MiB stack, before any window exists.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace dorvane::app {

struct AppContext {
  shell::WindowSpec window;
  std::string page_uri;
  std::vector<std::span<const uint8_t>> icon_pngs;
};

// Fails when the embedded page is unusable (a file missing from the table, or a page that
// does not decode).
Result<AppContext> build_context();

// Runs build_context on its own thread and waits for it. The error is the whole line for
// standard error: "unable to create thread with 8MiB stack: {system error}" or
// "the generated application context failed during its creation: {reason}".
Result<AppContext> build_context_on_thread();

}  // namespace dorvane::app
