/*
 * Creates named pipes and runs a function against a deadline, releasing it from a blocked open()
 * when it overruns.
 */
#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace dorvane::test {

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void poke_fifos(const std::vector<std::string>& fifos) {
  for (const std::string& f : fifos) {
    // Without a reader this open fails at once (ENXIO), which is as good.
    const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

bool ends_within(std::chrono::milliseconds limit, const std::vector<std::string>& fifos,
                 const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) poke_fifos(fifos);
  // fn has ended by now, so destroying the future does not block. An exception from fn is dropped,
  // because get() is not called.
  return false;
}

}  // namespace dorvane::test
