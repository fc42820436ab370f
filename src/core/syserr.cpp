#include "core/syserr.h"

#include <cstring>

#include <fmt/format.h>

#include "core/utf8.h"

namespace dorvane {

std::string sys_error_text(int err) {
  // strerrordesc_np is thread-safe and never translated, unlike strerror after setlocale.
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr) return fmt::format("Unknown error {} (os error {})", err, err);
  return fmt::format("{} (os error {})", desc, err);
}

std::string path_error_text(std::string_view path, int err) {
  return fmt::format("{}: {}", lossy_utf8(path), sys_error_text(err));
}

}  // namespace dorvane
