/*
 * Starts child programs with posix_spawnp and collects their output and wait status. spawn turns
 * each requested stream into a file action and keeps only the read ends of the output pipes; its
 * own copies of the write ends close on return, without which the reader would not see the end of
 * output. run_captured drains both pipes first and waits afterwards, because a child blocked on a
 * full pipe cannot exit. m_pid is positive only while a child is still to be reaped.
 */
#include "archive/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/syserr.h"

extern char** environ;

namespace dorvane::archive {
namespace {

// Ties the spawn objects to a scope, so every early return in spawn releases them.
struct Actions {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  Actions() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~Actions() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  Actions a;
  FdHandle out_r, out_w, err_r, err_w;
  auto make_pipe = [](FdHandle& r, FdHandle& w) -> Status {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(sys_error_text(errno));
    r = FdHandle(p[0]);
    w = FdHandle(p[1]);
    return {};
  };
  auto route = [&](ChildStream mode, int target, FdHandle& r, FdHandle& w, int flags) -> Status {
    switch (mode) {
      case ChildStream::Own: return {};
      case ChildStream::Null: posix_spawn_file_actions_addopen(&a.fa, target, "/dev/null", flags, 0); return {};
      case ChildStream::Pipe:
        if (auto st = make_pipe(r, w); !st) return st;
        // dup2 onto the standard stream clears close-on-exec on the child's copy only.
        posix_spawn_file_actions_adddup2(&a.fa, w.get(), target);
        return {};
    }
    return {};
  };
  FdHandle in_r, in_w;
  if (auto st = route(spec.in, 0, in_r, in_w, O_RDONLY); !st) return fail(st.error());
  if (auto st = route(spec.out, 1, out_r, out_w, O_WRONLY); !st) return fail(st.error());
  if (auto st = route(spec.err, 2, err_r, err_w, O_WRONLY); !st) return fail(st.error());
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&a.fa, spec.cwd->c_str());

  // An ignored SIGPIPE and a blocked signal mask would otherwise be inherited through exec.
  sigset_t def, empty;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&a.attr, &def);
  posix_spawnattr_setsigmask(&a.attr, &empty);
  posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers borrow from spec.argv, which outlives the spawn call.
  for (const auto& s : spec.argv) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &a.fa, &a.attr, argv.data(), environ);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (rc != 0) return fail(sys_error_text(rc));
  ChildProcess c;
  c.m_pid = pid;
  c.m_out = std::move(out_r);
  c.m_err = std::move(err_r);
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : m_pid(o.m_pid), m_out(std::move(o.m_out)), m_err(std::move(o.m_err)) {
  // Leaves the moved-from object without a child, so that its destructor does not kill the one now
  // owned here.
  o.m_pid = -1;
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) kill_and_wait();
}

Result<int> ChildProcess::wait() {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(m_pid, &status, 0);
    if (r == m_pid) break;
    if (r < 0 && errno == EINTR) continue;
    int e = errno;
    // Cleared on failure too, so the destructor does not signal a process id that may no longer
    // belong to this child.
    m_pid = -1;
    return fail(sys_error_text(e));
  }
  m_pid = -1;
  return status;
}

void ChildProcess::kill_and_wait() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  (void)wait();
}

Result<CapturedRun> run_captured(SpawnSpec spec) {
  spec.out = ChildStream::Pipe;
  spec.err = ChildStream::Pipe;
  auto child = ChildProcess::spawn(spec);
  if (!child) return fail(child.error());
  CapturedRun run;
  pollfd fds[2] = {{child->out().get(), POLLIN, 0}, {child->err().get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Returning early destroys child, which kills and reaps the program.
      return fail(sys_error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0) return fail(sys_error_text(errno));
        // poll ignores negative descriptors, so a finished stream can keep its slot while the
        // other is drained.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  auto st = child->wait();
  if (!st) return fail(st.error());
  run.status = *st;
  return run;
}

// A child ended by a signal fails the first test; its exit code would have no meaning.
bool exited_ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace dorvane::archive
