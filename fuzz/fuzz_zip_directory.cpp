// The zip reader on arbitrary bytes: end records, central directory, local headers, names
// and member decoding must give values or error texts, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "archive/zip_reader.h"

using namespace dorvane::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto zip = ZipArchive::open(std::make_unique<MemoryRandomAccess>(bytes));
  if (!zip) return 0;
  int n = 0;
  for (const ZipMember& m : (*zip)->members()) {
    if (++n > 64) break;
    (void)zip_listing_entry(m);
    if (!(*zip)->data_offset(m)) continue;
    auto in = (*zip)->open_member(m);
    if (!in) continue;
    (void)read_up_to(**in, 1 << 16);
  }
  return 0;
}
