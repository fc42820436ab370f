#include "files/shown_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Result<std::optional<std::string>> find_shown_entry(const std::string& dir, std::string_view shown) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::optional<std::string>{};
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return std::optional<std::string>{};
  fd.release();  // the stream owns it now
  std::optional<std::string> found;
  bool several = false;
  while (const dirent* de = ::readdir(stream)) {
    const std::string_view name(de->d_name);
    // A valid name is shown as itself, and it may hold U+FFFD too: it counts as much as a
    // repaired one, or a name that exists as written would hide its repaired twin.
    if (is_valid_utf8(name) ? name != shown : lossy_utf8(name) != shown) continue;
    if (found) {
      several = true;
      break;
    }
    found = std::string(name);
  }
  ::closedir(stream);
  if (several) {
    return fail(
        fmt::format("More than one name in {} is shown as \"{}\": they differ only in bytes that are not "
                    "valid UTF-8, so which one is meant cannot be told",
                    lossy_utf8(dir), shown));
  }
  return found;
}

Result<std::string> resolve_shown_path(std::string_view text) {
  if (text.find(kReplacement) == std::string_view::npos || text.find('\0') != std::string_view::npos)
    return std::string(text);
  const std::string p = normalize_path(text);

  // p is absolute and clean: "/" followed by names separated by single slashes. A name that
  // exists as written is no proof: a file whose name is not UTF-8 may be shown the same way
  // beside it, so every component holding U+FFFD is looked up among all its folder's names.
  std::string resolved = "/";
  bool changed = false;
  for (size_t pos = 1; pos < p.size();) {
    size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    const std::string_view name(p.data() + pos, end - pos);
    std::string next = join_path(resolved, name);
    if (name.find(kReplacement) != std::string_view::npos) {
      auto match = find_shown_entry(resolved, name);
      if (!match) return fail(std::move(match.error()));
      if (*match && **match != name) {
        next = join_path(resolved, **match);
        changed = true;
      }
    }
    resolved = std::move(next);
    pos = end + 1;
  }
  return changed ? resolved : std::string(text);
}

}  // namespace dorvane::files
