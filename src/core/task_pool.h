#pragma once
// The process-wide pool on which the task commands run. Tasks block on disks and child
// programs, so the pool is never smaller than eight threads: a folder size over a huge
// tree and two listings of a dead network mount must not hold up a third listing.
// The threads are never joined; the pool lives until the process ends.
// submit may be called from any thread (the dispatcher calls it on the user-interface thread)
// and never fails; the constructor throws std::system_error when a thread cannot start.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace dorvane {

class TaskPool {
 public:
  // Starts max(min_threads, hardware concurrency) threads.
  explicit TaskPool(unsigned min_threads = 8);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues fn; an exception escaping fn is caught and dropped, never ends the process.
  void submit(std::function<void()> fn);
  unsigned size() const { return m_size; }

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
  };
  Shared* m_shared;  // leaked on purpose: worker threads may outlive main
  unsigned m_size = 0;
};

}  // namespace dorvane
