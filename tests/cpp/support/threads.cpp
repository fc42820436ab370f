/*
 * Counts the names in /proc/self/task that do not start with a dot, one per thread.
 */
#include "support/threads.h"

#include <dirent.h>

namespace dorvane::test {

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

}  // namespace dorvane::test
