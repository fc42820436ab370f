// The tar reader on arbitrary bytes: headers, long names, PAX records and sparse maps.
#include <cstddef>
#include <cstdint>

#include "archive/tar_reader.h"

using namespace dorvane::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  TarReader tar(in);
  for (int i = 0; i < 256; ++i) {
    auto e = tar.next();
    if (!e || !*e) break;
    (void)tar_listing_entry(**e);
    TarEntryReader content(tar);
    if (!read_up_to(content, 1 << 16)) break;
  }
  return 0;
}
