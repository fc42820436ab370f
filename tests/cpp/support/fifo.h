#pragma once
// Named pipes in tests of code that must never wait on one. A reader that does wait would
// hang the suite, so the check below gives it a writer after the deadline: the test then
// fails instead of hanging.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dorvane::test {

// Makes a named pipe at path (mode 0600); fails the calling test when it cannot.
void make_fifo(const std::string& path);

// Runs fn on a thread of its own. True when it ends within the limit; otherwise the pipes
// are opened for writing and closed again, over and over, until fn has ended, and the
// answer is false.
bool ends_within(std::chrono::milliseconds limit, const std::vector<std::string>& fifos,
                 const std::function<void()>& fn);

// Opens each pipe for writing and closes it again: wakes readers waiting in open().
void poke_fifos(const std::vector<std::string>& fifos);

}  // namespace dorvane::test
