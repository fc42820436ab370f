#pragma once
// One folder watcher: its own inotify instance and a detached thread that reads it and
// hands each change to a callback, one report at a time, in the kernel's order.
//
// Lifetime: the inotify descriptor, the wake-up descriptor and the callback live in a
// shared state that the thread and the Watcher object both hold. Dropping the Watcher
// only marks that state as stopping and wakes the thread; it never waits for it. The
// thread checks the mark before every report, so once the Watcher is gone no new report
// is delivered, and the descriptors are closed by whichever side lets go last.
//
// The Watcher is made, given its watches and dropped on its owner's thread (the
// user-interface thread, through watch.h); the callback runs on the watcher's thread. A
// failed read of the instance reaches the callback as an Error report; making the instance
// or a watch fails with the system's text.
#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dorvane::files {

// Everything a watch asks the kernel about: contents, metadata, names coming and going,
// openings and closes after writing, and the watched path itself being removed or moved.
inline constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
static_assert(kWatchMask == 0xFEE);

enum class ReportKind { Access, Create, Modify, Remove, Other, Error };

enum class ReportDetail {
  None,
  Opened,            // access
  ClosedAfterWrite,  // access
  Contents,          // modify
  Metadata,          // modify
  NameOld,           // modify: renamed away (or the watched path itself moved)
  NameNew,           // modify: renamed into place
  NameBoth,          // modify: both halves of one rename seen
  Folder,            // create / remove
  File,              // create / remove
};

struct WatchReport {
  ReportKind kind = ReportKind::Other;
  ReportDetail detail = ReportDetail::None;
  std::vector<std::string> paths;  // the entries concerned (old then new for NameBoth)
  std::string error;               // for ReportKind::Error
};

// Turns inotify events into reports. Keeps the last "moved from" it saw so that the
// matching "moved to" can also be reported as one rename with both names.
class ReportMapper {
 public:
  // `watched` is the path the event's watch descriptor stands for.
  std::vector<WatchReport> map(uint32_t mask, uint32_t cookie, std::string_view watched, std::string_view name);

 private:
  std::optional<uint32_t> m_from_cookie;
  std::string m_from_path;
};

// "{description} (os error N) about [\"{path}\"]", or "OS file watch limit reached. about
// [...]" when the user's limit of watches is used up (ENOSPC).
std::string watch_error_text(int err, std::string_view path);

class Watcher {
 public:
  using Callback = std::function<void(const WatchReport&)>;

  // Makes the inotify instance and starts the thread. Fails with the system's error text
  // (e.g. EMFILE when no more instances or descriptors are allowed).
  static Result<std::unique_ptr<Watcher>> create(Callback callback);

  ~Watcher();  // asks the thread to stop; does not wait
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Adds one non-recursive watch. Called on the caller's own thread: inotify accepts new
  // watches while another thread reads the same instance, so there is no hand-over to wait
  // for. Fails with watch_error_text.
  Status add_watch(const std::string& path);

  struct State;

 private:
  explicit Watcher(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

}  // namespace dorvane::files
