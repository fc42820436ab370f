/*
 * Trims a buffer to its whole 2 MiB pages and advises the kernel on just those.
 */
#include "core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace dorvane {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds up while end rounds down: a buffer from 3 to 9 MiB gives 4 to 8 MiB, two pages.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (begin + size) & ~(kHuge - 1);
  if (size < kHuge || end <= first) return;
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace dorvane
