#pragma once
// Folder watching: one watcher per panel, each with its own inotify instance and thread;
// any change in the watched folder other than a pure access emits "dir-changed" with the
// panel's id.
//
// watch_dir runs on the user-interface thread (watch_dir is a UI command) under the
// watchers' lock; each watcher's reports arrive on that watcher's own thread. A watch that
// cannot be made fails with the watcher's text (watcher.h).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"
#include "files/watcher.h"

namespace dorvane::files {

class Watchers {
 public:
  // Sees each report of every panel's watcher on that watcher's thread, after the panel's
  // event for it was emitted. It is for observers that need to know which change an event
  // came from (the tests' sentinel changes); the program sets none.
  using ReportTap = std::function<void(const std::string& pane, const WatchReport& report)>;

  explicit Watchers(ReportTap tap = {});
  ~Watchers();
  // Replaces the panel's watcher with one on the folder (normalised here). On a failed
  // watch the panel is left without a watcher; when no watcher can be made at all, the
  // panel keeps the one it had.
  Status watch_dir(const AppHandle& app, std::string pane, std::string_view path);

 private:
  ReportTap m_tap;
  std::mutex m_lock;
  std::map<std::string, std::unique_ptr<Watcher>> m_by_pane;
};

// The watcher callback of one panel: every report but errors and mere accesses becomes
// "dir-changed" with the panel id. Runs on the watcher's thread.
void on_watch_event(const AppHandle& app, const std::string& pane, const WatchReport& report);

}  // namespace dorvane::files
