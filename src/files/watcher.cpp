#include "files/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::files {

struct Watcher::State {
  int inotify_fd = -1;
  int wake_fd = -1;
  Callback callback;
  std::atomic<bool> stopping{false};

  // Watch descriptor -> watched path, for the paths of the reports. Written by the thread
  // that adds a watch, read by the watcher's thread.
  std::mutex paths_lock;
  std::map<int, std::string> paths;

  ~State() {
    // Closing the inotify instance removes its watches.
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  std::string path_of(int wd) {
    std::lock_guard l(paths_lock);
    const auto it = paths.find(wd);
    return it == paths.end() ? std::string() : it->second;
  }
};

namespace {

std::string join_name(std::string_view watched, std::string_view name) {
  if (name.empty()) return std::string(watched);
  return join_path(watched, name);
}

// A double-quoted string: quotes and backslashes escaped, control characters as \n, \r,
// \t or \u{hex}, everything else as it is.
std::string quoted(std::string_view text) {
  const std::string s = lossy_utf8(text);
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

void deliver(Watcher::State& st, const WatchReport& report) {
  if (st.stopping.load()) return;
  try {
    st.callback(report);
  } catch (...) {
    // A report that cannot be delivered is dropped; the watcher goes on.
  }
}

void run(const std::shared_ptr<Watcher::State>& state) {
  Watcher::State& st = *state;
  ReportMapper mapper;
  // Room for many events per read; every event fits (its name is at most NAME_MAX).
  alignas(inotify_event) char buf[16 * 1024];
  pollfd fds[2] = {{st.inotify_fd, POLLIN, 0}, {st.wake_fd, POLLIN, 0}};
  while (!st.stopping.load()) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      deliver(st, WatchReport{ReportKind::Error, ReportDetail::None, {}, sys_error_text(errno)});
      return;
    }
    if (fds[1].revents != 0 || st.stopping.load()) return;
    if (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      const ssize_t got = ::read(st.inotify_fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Nothing more can be read from this instance; report it and end rather than spin.
        deliver(st, WatchReport{ReportKind::Error, ReportDetail::None, {}, sys_error_text(errno)});
        return;
      }
      if (got == 0) break;
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        for (const WatchReport& r : mapper.map(ev->mask, ev->cookie, st.path_of(ev->wd), name)) {
          if (st.stopping.load()) return;
          deliver(st, r);
        }
      }
    }
  }
}

}  // namespace

std::vector<WatchReport> ReportMapper::map(uint32_t mask, uint32_t cookie, std::string_view watched,
                                           std::string_view name) {
  const std::string path = join_name(watched, name);
  const ReportDetail node = (mask & IN_ISDIR) ? ReportDetail::Folder : ReportDetail::File;
  std::vector<WatchReport> out;
  const auto add = [&](ReportKind kind, ReportDetail detail, std::vector<std::string> paths) {
    out.push_back(WatchReport{kind, detail, std::move(paths), {}});
  };
  if (mask & IN_Q_OVERFLOW) {
    add(ReportKind::Other, ReportDetail::None, {});
  } else if (mask & IN_OPEN) {
    add(ReportKind::Access, ReportDetail::Opened, {path});
  } else if (mask & IN_CLOSE_WRITE) {
    add(ReportKind::Access, ReportDetail::ClosedAfterWrite, {path});
  } else if (mask & IN_MODIFY) {
    add(ReportKind::Modify, ReportDetail::Contents, {path});
  } else if (mask & IN_ATTRIB) {
    add(ReportKind::Modify, ReportDetail::Metadata, {path});
  } else if (mask & IN_MOVED_FROM) {
    add(ReportKind::Modify, ReportDetail::NameOld, {path});
    m_from_cookie = cookie;
    m_from_path = path;
  } else if (mask & IN_MOVED_TO) {
    add(ReportKind::Modify, ReportDetail::NameNew, {path});
    if (m_from_cookie && *m_from_cookie == cookie) {
      add(ReportKind::Modify, ReportDetail::NameBoth, {m_from_path, path});
      m_from_cookie.reset();
      m_from_path.clear();
    }
  } else if (mask & IN_MOVE_SELF) {
    add(ReportKind::Modify, ReportDetail::NameOld, {path});
  } else if (mask & IN_CREATE) {
    add(ReportKind::Create, node, {path});
  } else if (mask & (IN_DELETE | IN_DELETE_SELF)) {
    add(ReportKind::Remove, node, {path});
  }
  // IN_IGNORED, IN_UNMOUNT and anything else give no report.
  return out;
}

std::string watch_error_text(int err, std::string_view path) {
  const std::string desc = (err == ENOSPC) ? std::string("OS file watch limit reached.") : sys_error_text(err);
  return fmt::format("{} about [{}]", desc, quoted(path));
}

Result<std::unique_ptr<Watcher>> Watcher::create(Callback callback) {
  auto state = std::make_shared<State>();
  state->callback = std::move(callback);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return fail(sys_error_text(errno));
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return fail(sys_error_text(errno));
  try {
    std::thread([state] {
      try {
        run(state);
      } catch (...) {
        // Never let anything escape the watcher's thread; it simply ends.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("could not start the folder watcher: {}", sys_error_text(e.code().value())));
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

Watcher::~Watcher() {
  m_state->stopping.store(true);
  const uint64_t one = 1;
  // The eventfd is non-blocking and its counter cannot realistically overflow; a failed
  // write leaves the stop mark, which the thread sees after its next event.
  [[maybe_unused]] const ssize_t w = ::write(m_state->wake_fd, &one, sizeof one);
}

Status Watcher::add_watch(const std::string& path) {
  // The paths lock is held across the call so that an event on the new watch can never
  // be looked up before its path is known.
  std::lock_guard l(m_state->paths_lock);
  const int wd = ::inotify_add_watch(m_state->inotify_fd, path.c_str(), kWatchMask);
  if (wd < 0) return fail(watch_error_text(errno, path));
  m_state->paths[wd] = path;
  return {};
}

}  // namespace dorvane::files
