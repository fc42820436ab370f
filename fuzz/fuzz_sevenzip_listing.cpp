// The reader of 7-Zip's technical listing, its error text and progress lines.
#include <cstddef>
#include <cstdint>

#include "archive/sevenzip.h"

using namespace dorvane::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_7z_listing(text);
  (void)sevenzip_error_text(text);
  (void)parse_progress_line(strip_backspaces(text), " - ");
  return 0;
}
