#pragma once
// Starting child programs. Every child starts through posix_spawn with SIGPIPE back at its
// default action and an empty signal mask (this program ignores SIGPIPE, and an ignored
// signal would otherwise stay ignored in the child). The start errors of posix_spawnp come
// back synchronously, so "not found" can be told apart from the program failing later.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace dorvane::system {

// What a finished child printed. exit_status is the status it ended with, or -1 when it
// was ended by a signal (also by our own kill after the time limit).
struct Captured {
  int exit_status = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with argv[1..] in the current working folder, standard
// input empty, standard output and error captured (each kept up to max_bytes; the rest is
// read and dropped so the child never blocks on a full pipe), and waits for it at most
// `limit`. A child still running then is killed and reaped. Fails only when the program
// cannot be started, with the errno kept apart so callers can tell "not found".
struct StartError {
  int err = 0;
  std::string text;
};
std::expected<Captured, StartError> run_capture(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit,
                                                size_t max_bytes = 16u << 20);

// Starts argv[0] (looked up in PATH) with argv[1..] in cwd, sharing our standard streams.
// Gives the child's pid, or the start failure. The caller owns the child (must reap it).
std::expected<pid_t, StartError> start_child(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace dorvane::system
