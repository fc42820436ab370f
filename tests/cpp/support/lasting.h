#pragma once
// Objects a test makes and never destroys, like the program's own job registry and event
// sink: a detached job or search thread may still be on its way out of its last emit when a
// test ends. Each stays listed until the process ends, so that the leak checker of the
// sanitized builds counts it as in use, not as lost.
#include <mutex>
#include <vector>

namespace dorvane::test {

template <class T>
T& lasting() {
  static auto* kept = new std::vector<const void*>;
  static std::mutex m;
  T* p = new T;
  std::lock_guard l(m);
  kept->push_back(p);
  return *p;
}

}  // namespace dorvane::test
