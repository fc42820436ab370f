#include "files/watch.h"

#include <utility>

#include "core/event_sink.h"
#include "core/json.h"
#include "files/paths.h"

namespace dorvane::files {

Watchers::Watchers(ReportTap tap) : m_tap(std::move(tap)) {}

// Dropping the watchers only asks their threads to stop.
Watchers::~Watchers() = default;

void on_watch_event(const AppHandle& app, const std::string& pane, const WatchReport& report) {
  if (report.kind == ReportKind::Error || report.kind == ReportKind::Access) return;
  if (app.events == nullptr) return;
  app.events->emit("dir-changed", Json(pane));
}

Status Watchers::watch_dir(const AppHandle& app, std::string pane, std::string_view path) {
  auto created = Watcher::create([app, pane, tap = m_tap](const WatchReport& r) {
    on_watch_event(app, pane, r);
    if (tap) tap(pane, r);
  });
  // No watcher could be made: the panel keeps the one it has.
  if (!created) return fail(std::move(created.error()));
  std::unique_ptr<Watcher> fresh = std::move(*created);

  std::unique_lock l(m_lock);
  if (const auto it = m_by_pane.find(pane); it != m_by_pane.end()) m_by_pane.erase(it);
  // The watch is added from this thread (see Watcher::add_watch), so nothing here waits on
  // the watcher's own thread.
  Status added = fresh->add_watch(normalize_path(path));
  if (!added) {
    l.unlock();
    fresh.reset();
    return added;
  }
  m_by_pane.emplace(std::move(pane), std::move(fresh));
  return {};
}

}  // namespace dorvane::files
