/*
 * Divides one process-wide budget among coders: each CodecMemory adds its share to g_taken under
 * g_lock and takes it off again on destruction.
 */
#include "archive/codec_memory.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace dorvane::archive {
namespace {

std::mutex g_lock;
std::uint64_t g_taken = 0;

}  // namespace

std::uint64_t codec_memory_budget() {
  static const std::uint64_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // A failed sysconf gives a total of 0 and so a budget of 1 GiB; a total of 16 GiB gives 4 GiB.
    const std::uint64_t total = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
    // Whole mebibytes.
    return std::max(std::uint64_t{1} << 30, total / 4 / (1 << 20) * (1 << 20));
  }();
  return budget;
}

CodecMemory::CodecMemory(std::uint64_t wanted) {
  std::lock_guard l(g_lock);
  // Shares are capped here, so g_taken stays within the budget and the subtraction cannot wrap.
  m_bytes = std::min(wanted, codec_memory_budget() - g_taken);
  g_taken += m_bytes;
}

CodecMemory::~CodecMemory() {
  std::lock_guard l(g_lock);
  g_taken -= m_bytes;
}

void CodecMemory::shrink_to(std::uint64_t bytes) {
  std::lock_guard l(g_lock);
  if (bytes >= m_bytes) return;
  g_taken -= m_bytes - bytes;
  m_bytes = bytes;
}

std::uint32_t codec_threads() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dorvane::archive
