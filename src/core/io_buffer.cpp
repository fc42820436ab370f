#include "core/io_buffer.h"

#include <algorithm>
#include <new>

namespace dorvane {

IoBuffer make_io_buffer(std::size_t n) {
  constexpr std::size_t kAlign = 4096;
  // aligned_alloc wants a whole number of the alignment.
  const std::size_t rounded = (std::max<std::size_t>(n, 1) + kAlign - 1) / kAlign * kAlign;
  IoBuffer buf(static_cast<char*>(std::aligned_alloc(kAlign, rounded)));
  if (!buf) throw std::bad_alloc();
  return buf;
}

}  // namespace dorvane
