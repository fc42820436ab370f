#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>

#include "core/own_environment.h"
#include "core/syserr.h"

namespace dorvane::system {
namespace {

StartError start_error(int err) { return StartError{err, sys_error_text(err)}; }

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t def, mask;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Sets up one standard stream of the child. For a pipe, `ours` gets this program's end
// and `theirs` the child's, both close-on-exec: dup2 onto the standard stream clears the
// flag on the child's copy only.
int route(SpawnSetup& setup, ChildStream mode, int target, UniqueFd& ours, UniqueFd& theirs) {
  switch (mode) {
    case ChildStream::Own: return 0;
    case ChildStream::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                              0);
    case ChildStream::Pipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return errno;
      const bool child_reads = target == 0;
      ours.reset(child_reads ? p[1] : p[0]);
      theirs.reset(child_reads ? p[0] : p[1]);
      return posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), target);
    }
  }
  return 0;
}

}  // namespace

std::expected<Child, StartError> Child::start(const Launch& how) {
  if (how.argv.empty() || has_nul(how.cwd)) return std::unexpected(start_error(EINVAL));
  for (const auto& a : how.argv)
    if (has_nul(a)) return std::unexpected(start_error(EINVAL));
  SpawnSetup setup;
  Child c;
  UniqueFd in_theirs, out_theirs, err_theirs;
  if (int e = route(setup, how.in, 0, c.m_in, in_theirs); e != 0) return std::unexpected(start_error(e));
  if (int e = route(setup, how.out, 1, c.m_out, out_theirs); e != 0) return std::unexpected(start_error(e));
  if (int e = route(setup, how.err, 2, c.m_err, err_theirs); e != 0) return std::unexpected(start_error(e));
  // The child changes folder itself, so a missing folder is a start failure (ENOENT).
  if (!how.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, how.cwd.c_str());
  std::vector<char*> args;
  args.reserve(how.argv.size() + 1);
  for (const auto& a : how.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The knobs this program set for its own processes (WebKit's painting, GTK's GL) stay
  // with it: a terminal or editor started here must not inherit them.
  std::vector<char*> env = child_environment();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (rc != 0) return std::unexpected(start_error(rc));
  c.m_pid = pid;
  return c;  // the child's pipe ends close here, so our reads see its end
}

bool program_in_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) return runnable(std::string(name));
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/bin:/usr/bin";
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry is the current folder, as for the shell.
    if (runnable(dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name))) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

Child::Child(Child&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)),
      m_in(std::move(o.m_in)),
      m_out(std::move(o.m_out)),
      m_err(std::move(o.m_err)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    kill_and_wait();
    m_pid = std::exchange(o.m_pid, -1);
    m_in = std::move(o.m_in);
    m_out = std::move(o.m_out);
    m_err = std::move(o.m_err);
  }
  return *this;
}

Child::~Child() { kill_and_wait(); }

Result<int> Child::wait() {
  if (m_pid <= 0) return fail(sys_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(m_pid, &status, 0);
    if (r == m_pid) break;
    if (r < 0 && errno == EINTR) continue;
    const int e = errno;
    m_pid = -1;
    return fail(sys_error_text(e));
  }
  m_pid = -1;
  return status;
}

Result<std::optional<int>> Child::try_wait() {
  if (m_pid <= 0) return fail(sys_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) return std::optional<int>();
    if (r == m_pid) break;
    if (errno == EINTR) continue;
    const int e = errno;
    m_pid = -1;
    return fail(sys_error_text(e));
  }
  m_pid = -1;
  return std::optional<int>(status);
}

void Child::kill_and_wait() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  (void)wait();  // only to reap it: how a killed child ended tells nothing
}

pid_t Child::release() { return std::exchange(m_pid, -1); }

bool exited_ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::expected<pid_t, StartError> start_child(const std::vector<std::string>& argv, const std::string& cwd) {
  Launch how{argv, ChildStream::Own, ChildStream::Own, ChildStream::Own, cwd};
  auto child = Child::start(how);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->release();
}

std::expected<Captured, StartError> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                                size_t max_bytes) {
  return run_capture(Launch{argv, ChildStream::Null, ChildStream::Pipe, ChildStream::Pipe, ""}, limit, max_bytes);
}

namespace {

std::expected<Captured, StartError> capture(Launch how, const std::string_view* input,
                                            std::optional<std::chrono::milliseconds> limit, size_t max_bytes,
                                            const std::function<void(std::string_view)>* on_out = nullptr) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  how.out = ChildStream::Pipe;
  how.err = ChildStream::Pipe;
  auto child = Child::start(how);
  if (!child) return std::unexpected(std::move(child.error()));
  // Our ends never block: one stream with nothing to say must not hold up the other.
  fcntl(child->out().get(), F_SETFL, O_NONBLOCK);
  // A long output (a large archive's listing) passes in fewer rounds, and the child waits on
  // us less often, through a pipe larger than the default 64 KiB; where the system refuses,
  // the default serves.
  if (on_out) (void)fcntl(child->out().get(), F_SETPIPE_SZ, 1 << 20);
  fcntl(child->err().get(), F_SETFL, O_NONBLOCK);
  std::string_view pending = input ? *input : std::string_view();
  if (input) {
    if (pending.empty()) child->in().reset();
    else fcntl(child->in().get(), F_SETFL, O_NONBLOCK);
  }

  Captured result;
  std::string* sinks[2] = {&result.out, &result.err};
  UniqueFd* fds[2] = {&child->out(), &child->err()};
  char buf[65536];
  auto drain = [&](int i) {
    for (;;) {
      const ssize_t n = ::read(fds[i]->get(), buf, sizeof buf);
      if (n > 0 && i == 0 && on_out) {
        (*on_out)(std::string_view(buf, static_cast<size_t>(n)));
        continue;
      }
      if (n > 0) {
        std::string& s = *sinks[i];
        if (s.size() < max_bytes) s.append(buf, std::min<size_t>(static_cast<size_t>(n), max_bytes - s.size()));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fds[i]->reset();  // end of stream or a read error
      return;
    }
  };

  // Writes what the child's input pipe takes now; closes it once everything is written.
  // False on a write error, which ends the run.
  auto feed = [&]() -> bool {
    while (!pending.empty()) {
      const ssize_t n = ::write(child->in().get(), pending.data(), pending.size());
      if (n > 0) {
        pending.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      result.write_error = n < 0 ? errno : EIO;
      return false;
    }
    child->in().reset();
    return true;
  };

  std::optional<int> status;
  while (*fds[0] || *fds[1] || child->in()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Short rounds, so that a child that ended while a grandchild still holds the pipes
    // open is noticed without waiting for the time limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfds[3];
    int n = 0, which[3];
    for (int i = 0; i < 2; ++i)
      if (*fds[i]) {
        pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    if (child->in()) {
      pfds[n] = pollfd{child->in().get(), POLLOUT, 0};
      which[n++] = 2;
    }
    const int rc = ::poll(pfds, n, static_cast<int>(std::min<long long>(left, 100)));
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n && rc > 0; ++k) {
      if (pfds[k].revents == 0) continue;
      if (which[k] < 2) {
        drain(which[k]);
      } else if (!feed()) {
        child->kill_and_wait();
        return result;
      }
    }
    if (*fds[0] || *fds[1] || child->in()) {
      auto ended = child->try_wait();
      if (!ended) break;
      if (*ended) {
        status = **ended;
        for (int i = 0; i < 2; ++i)
          if (*fds[i]) drain(i);
        child->in().reset();
        break;
      }
    }
  }

  if (!status) {
    if (!limit) {
      // The streams are closed (or can no longer be read: closing ours keeps the child
      // from blocking on a full pipe), so the child is ending; wait without polling.
      child->out().reset();
      child->err().reset();
      if (auto st = child->wait()) status = *st;
    } else {
      // The streams closed, so the child is normally a moment from its end: look again
      // soon at first, then less often (a child that closed its streams early and runs on).
      auto pause = std::chrono::microseconds(100);
      for (;;) {
        auto ended = child->try_wait();
        if (!ended) break;
        if (*ended) {
          status = **ended;
          break;
        }
        if (Clock::now() >= deadline) {
          child->kill_and_wait();
          result.timed_out = true;
          return result;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
      }
    }
  }
  if (status && WIFEXITED(*status)) result.exit_status = WEXITSTATUS(*status);
  return result;
}

}  // namespace

std::expected<Captured, StartError> run_capture(Launch how, std::optional<std::chrono::milliseconds> limit,
                                                size_t max_bytes) {
  return capture(std::move(how), nullptr, limit, max_bytes);
}

std::expected<Captured, StartError> run_capture(Launch how, const std::function<void(std::string_view)>& on_out) {
  return capture(std::move(how), nullptr, std::nullopt, std::numeric_limits<size_t>::max(), &on_out);
}

std::expected<Captured, StartError> run_capture(Launch how, std::string_view input,
                                                std::optional<std::chrono::milliseconds> limit, size_t max_bytes) {
  how.in = ChildStream::Pipe;
  return capture(std::move(how), &input, limit, max_bytes);
}

}  // namespace dorvane::system
