#include "files/fs_util.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace dorvane::files {

std::optional<std::string> nul_path_error(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  std::string shown;
  shown.reserve(path.size() + 4);
  for (char c : path) {
    if (c == '\0') shown.append("\\0");
    else shown.push_back(c);
  }
  return fmt::format("Invalid path \"{}\": a path cannot contain a NUL byte", lossy_utf8(shown));
}

}  // namespace dorvane::files
