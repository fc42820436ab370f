#pragma once
// Making the pages of a large fresh buffer resident in one call before it is filled: filling
// 53 MiB otherwise traps into the kernel once per 4 KiB page, 13,000 times, and the traps
// cost about as much as the pages themselves. Any thread. It is a hint only: on a kernel
// without the call (before Linux 5.14) nothing changes, so nothing here fails.
//
// Huge pages would take fewer faults still, but getting them may stall on the kernel
// compacting memory, which on a busy machine cost more than it saved.
#include <cstddef>

namespace dorvane {

// For the whole 4 KiB pages that lie within [data, data + size).
void prefault_for_writing(void* data, std::size_t size);

}  // namespace dorvane
