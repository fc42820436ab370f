#pragma once
// What every command and background thread may reach of the running program. The objects
// pointed to are created once at start-up and never destroyed: detached job, watcher and
// audio threads may still run while main returns.
// Copied freely and read from any thread; each object says which threads may use it.
#include <string>
#include <vector>

namespace dorvane {

class EventSink;
class UiInvoker;
class TaskPool;
namespace jobs {
class Jobs;
}
namespace files {
class Watchers;
}

// The command line and working folder this process was started with: the page asks for
// the location they name once it has loaded. Arguments are kept as raw bytes.
struct LaunchInfo {
  std::vector<std::string> argv;
  std::string cwd;  // "/" when the working folder cannot be determined
};

struct AppHandle {
  EventSink* events = nullptr;
  UiInvoker* ui = nullptr;
  TaskPool* tasks = nullptr;
  jobs::Jobs* jobs = nullptr;
  files::Watchers* watchers = nullptr;
  const LaunchInfo* launch = nullptr;
};

}  // namespace dorvane
