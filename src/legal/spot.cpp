/*
 * Picks the folder for the marker or the guide, then opens it and files in it. The choice sets
 * private_fallback, which later decides how the folder is made and whether a link at a file's name
 * is followed. Callers open the folder first and pass its descriptor to open_in_spot, so names are
 * looked up in that open folder.
 */
#include "legal/spot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/syserr.h"
#include "files/paths.h"
#include "system/private_dir.h"

namespace dorvane::legal {
namespace {

// mkdir -p with mode 0777 before the umask; folders that exist are fine.
Status create_dirs(const std::string& path) {
  // Starts behind a leading slash: "/a/b" makes "/a", then "/a/b".
  size_t i = 1;
  for (;;) {
    const size_t slash = path.find('/', i);
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return fail(sys_error_text(errno));
    if (slash == std::string::npos) return {};
    i = slash + 1;
  }
}

}  // namespace

Spot marker_spot(const std::optional<std::string>& config_dir) {
  if (config_dir) return {files::join_path(*config_dir, "dorvane"), false};
  return {system::private_dir_in("/tmp"), true};
}

Spot guide_spot(const std::optional<std::string>& cache_dir) {
  if (cache_dir) return {files::join_path(*cache_dir, "dorvane"), false};
  return {system::private_dir_in(system::private_temp_base()), true};
}

Result<UniqueFd> open_spot(const Spot& spot, bool create) {
  if (spot.private_fallback) return system::open_private_dir(spot.dir, create);
  if (create) {
    if (auto made = create_dirs(spot.dir); !made) return fail(std::move(made.error()));
  }
  // O_DIRECTORY refuses a plain file at this name, which create_dirs lets pass as EEXIST.
  UniqueFd fd(::open(spot.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(sys_error_text(errno));
  return fd;
}

int open_in_spot(const Spot& spot, int dir_fd, std::string_view name, int flags) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (spot.private_fallback) flags |= O_NOFOLLOW;
  return ::openat(dir_fd, std::string(name).c_str(), flags, 0666);
}

}  // namespace dorvane::legal
