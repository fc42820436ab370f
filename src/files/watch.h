#pragma once
// Folder watching: one watcher per panel, each with its own inotify instance and thread;
// any change in the watched folder other than a pure access emits "dir-changed" with the
// panel's id.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"

namespace dorvane::files {

class Watcher;

class Watchers {
 public:
  Watchers();
  ~Watchers();
  // Replaces the panel's watcher with one on the folder (normalised here).
  Status watch_dir(const AppHandle& app, std::string pane, std::string_view path);

 private:
  std::mutex m_lock;
  std::map<std::string, std::unique_ptr<Watcher>> m_by_pane;
};

}  // namespace dorvane::files
