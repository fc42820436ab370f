#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/utf8.h"
#include "system/launch.h"
#include "system/process.h"

namespace dorvane::system {
namespace {

std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void reap_child(pid_t pid) noexcept {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<void, StartError> start_detached(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& cwd) {
  auto pid = start_child(command_line(program, args), cwd);
  if (!pid) return std::unexpected(std::move(pid.error()));
  try {
    std::thread(reap_child, *pid).detach();
  } catch (const std::system_error&) {
    // The program runs already. Without a thread it stays a zombie until we exit, which is
    // better than killing what the user asked for or blocking the window on it.
  }
  return {};
}

// ["a", "b"]: each name as a quoted string with the usual escapes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_string(out, lossy_utf8(names[i]));
  }
  out += "]";
  return out;
}

}  // namespace

std::expected<std::optional<int>, StartError> spawn_and_watch(const std::string& program,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, std::chrono::milliseconds wait) {
  auto pid = start_child(command_line(program, args), cwd);
  if (!pid) return std::unexpected(std::move(pid.error()));
  // The reaper owns the promise with us: whichever of the two ends last frees it.
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> status = ended->get_future();
  try {
    std::thread([child = *pid, ended] {
      int st = 0;
      while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
      }
      ended->set_value(st);
    }).detach();
  } catch (const std::system_error&) {
    return std::optional<int>{};  // runs on unwatched, as spawn_detached leaves it
  }
  if (status.wait_for(wait) != std::future_status::ready) return std::optional<int>{};
  return std::optional<int>{status.get()};
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  auto started = start_detached(program, args, cwd);
  if (!started) return fail(std::move(started.error().text));
  return {};
}

Status spawn_first_available(const std::vector<std::string>& programs, const std::optional<std::string>& arg,
                             const std::string& cwd) {
  std::vector<std::string> args;
  if (arg) args.push_back(*arg);
  for (const auto& program : programs) {
    auto started = start_detached(program, args, cwd);
    if (started) return {};
    if (started.error().err != ENOENT) return fail(std::move(started.error().text));
  }
  return fail(fmt::format("none of {} could be started", quoted_list(programs)));
}

}  // namespace dorvane::system
