#pragma once
// Child programs for the archive code (the 7-Zip program): started with posix_spawnp, the
// program looked up in PATH, SIGPIPE back at its default and an empty signal mask in the
// child; every pipe end this process keeps is close-on-exec, so a child started by another
// thread at the same moment never holds them open. A ChildProcess belongs to the thread
// that started it; its destructor kills and reaps a child that was not waited for.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/byte_stream.h"
#include "core/result.h"

namespace dorvane::archive {

enum class ChildStream { Own, Null, Pipe };

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program name
  ChildStream in = ChildStream::Null;
  ChildStream out = ChildStream::Null;
  ChildStream err = ChildStream::Null;
  std::optional<std::string> cwd;
};

class ChildProcess {
 public:
  // A start failure is the system's text for posix_spawnp's error.
  static Result<ChildProcess> spawn(const SpawnSpec& spec);
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  FdHandle& out() { return m_out; }
  FdHandle& err() { return m_err; }
  // Waits for the child; the wait status as waitpid gives it.
  Result<int> wait();
  void kill_and_wait();

 private:
  ChildProcess() = default;
  pid_t m_pid = -1;
  FdHandle m_out, m_err;
};

struct CapturedRun {
  int status = 0;  // waitpid status
  std::string out, err;
};

// Runs a program with its output and error captured whole (both read as they come, so a
// child filling one pipe never blocks on the other).
Result<CapturedRun> run_captured(SpawnSpec spec);

// True when the wait status is a normal exit with code 0.
bool exited_ok(int status);

}  // namespace dorvane::archive
