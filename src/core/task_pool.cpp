#include "core/task_pool.h"

#include <algorithm>
#include <thread>

namespace dorvane {

TaskPool::TaskPool(unsigned min_threads) : m_shared(new Shared) {
  m_size = std::max(min_threads, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < m_size; ++i) {
    std::thread([shared = m_shared] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(shared->lock);
          shared->ready.wait(lock, [&] { return !shared->queue.empty(); });
          job = std::move(shared->queue.front());
          shared->queue.pop_front();
        }
        try {
          job();
        } catch (...) {
          // A task answers its own request; nothing useful is left to do with a stray exception.
        }
      }
    }).detach();
  }
}

void TaskPool::submit(std::function<void()> fn) {
  {
    std::lock_guard lock(m_shared->lock);
    m_shared->queue.push_back(std::move(fn));
  }
  m_shared->ready.notify_one();
}

}  // namespace dorvane
