#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/syserr.h"
#include "system/unique_fd.h"

extern char** environ;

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

std::expected<pid_t, StartError> spawn(SpawnSetup& setup, const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(start_error(EINVAL));
  // A NUL inside an argument would silently cut it short; refuse instead.
  for (const auto& a : argv)
    if (has_nul(a)) return std::unexpected(start_error(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(start_error(rc));
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<pid_t, StartError> start_child(const std::vector<std::string>& argv, const std::string& cwd) {
  if (has_nul(cwd)) return std::unexpected(start_error(EINVAL));
  SpawnSetup setup;
  // The child changes folder itself, so a missing folder is a start failure (ENOENT).
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
  return spawn(setup, argv);
}

std::expected<Captured, StartError> run_capture(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit, size_t max_bytes) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(start_error(errno));
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(start_error(errno));
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  // The child's ends must block like ordinary standard streams.
  fcntl(out_w.get(), F_SETFL, 0);
  fcntl(err_w.get(), F_SETFL, 0);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
  auto pid = spawn(setup, argv);
  if (!pid) return std::unexpected(pid.error());
  out_w.reset();
  err_w.reset();

  Captured result;
  std::string* sinks[2] = {&result.out, &result.err};
  UniqueFd* fds[2] = {&out_r, &err_r};
  char buf[65536];
  auto drain = [&](int i) {
    for (;;) {
      const ssize_t n = ::read(fds[i]->get(), buf, sizeof buf);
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

  int status = 0;
  bool exited = false;
  while (out_r || err_r) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Short rounds, so that a child that ended while a grandchild still holds the pipes
    // open is noticed without waiting for the time limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfds[2];
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i)
      if (*fds[i]) {
        pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    const int rc = ::poll(pfds, n, static_cast<int>(std::min<long long>(left, 100)));
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n && rc > 0; ++k)
      if (pfds[k].revents != 0) drain(which[k]);
    if (!exited && (out_r || err_r)) {
      const pid_t w = waitpid(*pid, &status, WNOHANG);
      if (w == *pid) {
        exited = true;
        for (int i = 0; i < 2; ++i)
          if (*fds[i]) drain(i);
        break;
      }
    }
  }

  if (!exited) {
    for (;;) {
      const pid_t w = waitpid(*pid, &status, WNOHANG);
      if (w == *pid) {
        exited = true;
        break;
      }
      if (w < 0 && errno != EINTR) break;
      if (Clock::now() >= deadline) {
        ::kill(*pid, SIGKILL);
        reap(*pid);
        result.timed_out = true;
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (exited && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace dorvane::system
