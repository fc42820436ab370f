#pragma once
// How many threads this process has now (the entries of /proc/self/task), for tests that
// check that work which starts threads leaves none behind; 0 when it cannot be read.
#include <cstddef>

namespace dorvane::test {

std::size_t threads_of_this_process();

}  // namespace dorvane::test
