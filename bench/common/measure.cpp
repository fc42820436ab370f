/*
 * Starts a program with posix_spawnp, waits for it with wait4, and builds the sample from a steady
 * clock and the resource usage the kernel returns for that child. Arguments, environment and file
 * actions are prepared before the clock starts, and clean-up follows after it stops, so neither is
 * timed. A failed run never yields a sample.
 */
#include "measure.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace dorvane::bench {

Sample run_measured(const std::vector<std::string>& argv, const RunOptions& options) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  if (options.stdout_to_null) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  // An ignored signal stays ignored across exec, so without this a child could inherit an ignored
  // SIGPIPE from this process.
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const bool locale_var = std::strncmp(*e, "LC_", 3) == 0 || std::strncmp(*e, "LANG=", 5) == 0;
    if (!options.c_locale || !locale_var) env_store.push_back(*e);
  }
  if (options.c_locale) env_store.push_back("LC_ALL=C");
  // Pointers are taken only once env_store is complete, since a growing vector moves its strings
  // and would leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(1);
  }
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  // Linux gives ru_maxrss in KiB, hence the division to MiB.
  return {std::chrono::duration<double, std::milli>(end - start).count(), static_cast<double>(ru.ru_maxrss) / 1024.0,
          ms(ru.ru_utime) + ms(ru.ru_stime)};
}

// Sorts its own copy, so the caller's order is kept; nine values give index 4, four give index 2.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace dorvane::bench
