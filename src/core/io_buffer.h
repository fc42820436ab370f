#pragma once
// A buffer that file bytes are read into, starting on a 4 KiB boundary. The kernel copies
// a page of the cache into user memory at full speed only when the destination lies at
// about the same place within its 4 KiB as the source: a buffer a few bytes past a
// boundary (where malloc puts a fresh block of 128 KiB, 16 bytes in) makes every load of
// that copy wait for the store just before it, whose address looks the same to the
// processor, and such a read() took 2.5 times as long. Any thread.
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace dorvane {

struct FreeBuffer {
  void operator()(char* p) const noexcept { std::free(p); }
};
using IoBuffer = std::unique_ptr<char[], FreeBuffer>;

// At least n bytes; throws std::bad_alloc.
IoBuffer make_io_buffer(std::size_t n);

}  // namespace dorvane
