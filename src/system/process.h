#pragma once
// Child programs: the one way this program starts them, for the desktop's programs, the
// settings tools and the 7-Zip program alike. Every child starts through posix_spawnp with
// SIGPIPE back at its default action and an empty signal mask (this program ignores
// SIGPIPE, and an ignored signal would otherwise stay ignored in the child). Every pipe end
// this program keeps is close-on-exec, so a child started by another thread at the same
// moment never holds it open. Start errors come back synchronously with their errno, so
// "not found" can be told apart from the program failing later.
//
// A Child belongs to the thread that started it. It is killed and reaped when dropped
// without having been waited for or released, so no path leaves a zombie or a runaway.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace dorvane::system {

struct StartError {
  int err = 0;
  std::string text;  // the system's text for err
};

// Where one of the child's standard streams goes.
enum class ChildStream {
  Own,   // shared with this program
  Null,  // the null device
  Pipe,  // a pipe whose other end this program holds (Child::in, out, err)
};

// How a child is started.
struct Launch {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a "/"
  ChildStream in = ChildStream::Null;
  ChildStream out = ChildStream::Null;
  ChildStream err = ChildStream::Null;
  std::string cwd;  // "" keeps ours; a folder that cannot be entered fails the start
};

// Whether a program of this name would start, found as posix_spawnp finds it: a name that
// holds "/" as it stands, otherwise in each folder of PATH in turn ("/bin:/usr/bin" when PATH
// is unset), the first regular file this process may run. Only looks: nothing is started.
bool program_in_path(std::string_view name);

class Child {
 public:
  // Fails with EINVAL when argv is empty or an argument or the folder holds a NUL byte
  // (it would silently cut them short), else with posix_spawnp's or pipe2's error.
  static std::expected<Child, StartError> start(const Launch& how);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  // This program's ends of the pipes asked for; empty for the other streams. Closing
  // in() gives the child the end of its input.
  UniqueFd& in() { return m_in; }
  UniqueFd& out() { return m_out; }
  UniqueFd& err() { return m_err; }

  // Waits for the child to end; the wait status as waitpid gives it.
  Result<int> wait();
  // The wait status when the child has ended, none while it runs; does not block.
  Result<std::optional<int>> try_wait();
  // SIGKILL, then waits (failures ignored). Nothing happens once the child was reaped.
  void kill_and_wait();
  // Hands the pid over to the caller, who must reap it; the pipes stay here.
  pid_t release();

 private:
  Child() = default;
  pid_t m_pid = -1;
  UniqueFd m_in, m_out, m_err;
};

// True when the wait status is a normal exit with code 0.
bool exited_ok(int status);

// What a finished child printed. exit_status is the code it exited with, or -1 when it
// was ended by a signal (also by our own kill after the time limit).
struct Captured {
  int exit_status = -1;
  bool timed_out = false;
  int write_error = 0;  // errno of a failed write of the input; the child was then killed
  std::string out;
  std::string err;
};

// Runs a child with its standard output and error captured (how.out and how.err are taken
// as pipes), each kept up to max_bytes while the rest is read and dropped, so the child
// never blocks on a full pipe. Waits at most `limit` when one is given: a child still
// running then is killed and reaped. A child that ends while a grandchild keeps the pipes
// open is not waited for beyond its own end.
std::expected<Captured, StartError> run_capture(Launch how, std::optional<std::chrono::milliseconds> limit,
                                                size_t max_bytes);

// The same with the standard output handed to `on_out` piece by piece as it arrives (it
// is not kept in the result), so that a caller can work on a long output while the child
// still writes it. on_out runs on the calling thread.
std::expected<Captured, StartError> run_capture(Launch how, const std::function<void(std::string_view)>& on_out);

// The same with `input` written to the child's standard input (a pipe), which is then
// closed, so the child sees the end of it. The input is written while the output is read,
// so a child that answers before it reads cannot stall us. A write that fails (the child
// closed its input early) ends the run: the child is killed and write_error is set. The
// input is written straight from the caller's buffer; no copy of it is made.
std::expected<Captured, StartError> run_capture(Launch how, std::string_view input,
                                                std::optional<std::chrono::milliseconds> limit, size_t max_bytes);

// The same with standard input empty, in the current folder.
std::expected<Captured, StartError> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                                size_t max_bytes = 16u << 20);

// Starts argv[0] with argv[1..] in cwd, sharing our standard streams. Gives the child's
// pid, or the start failure. The caller owns the child (must reap it).
std::expected<pid_t, StartError> start_child(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace dorvane::system
