#pragma once
// Asking the kernel to back a large buffer that is about to be filled with 2 MiB pages:
// filling 53 MiB of fresh memory otherwise takes one page fault per 4 KiB, 13,000 of them,
// which cost more than what is written into it. Any thread. It is advice only: where the
// kernel has no such pages to give, or the range holds no whole one, nothing changes, so
// nothing here fails.
#include <cstddef>

namespace dorvane {

// For the whole 2 MiB pages that lie within [data, data + size).
void advise_huge_pages(void* data, std::size_t size);

}  // namespace dorvane
