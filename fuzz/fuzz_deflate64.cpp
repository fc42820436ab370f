// Our Deflate64 inflater on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "archive/inflate64.h"

using namespace dorvane::archive;

// Runs the input through the inflater from memory and drops the outcome, asking for at most 1 MiB
// of output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = deflate64_reader(
      std::make_unique<MemoryReader>(std::string_view(reinterpret_cast<const char*>(data), size)));
  (void)read_up_to(*in, 1 << 20);
  return 0;
}
