#include "system/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::system {

std::string private_dir_in(std::string_view base) {
  return files::join_path(base, fmt::format("dorvane-{}", static_cast<unsigned long>(geteuid())));
}

std::string private_temp_base() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && t[0] == '/') return t;
  return "/tmp";
}

Result<UniqueFd> open_private_dir(const std::string& path, bool create) {
  bool created = false;
  if (create) {
    if (::mkdir(path.c_str(), 0700) == 0) created = true;
    else if (errno != EEXIST) return fail(sys_error_text(errno));
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int open_err = errno;
  struct stat st;
  if (!fd) {
    // A link (ELOOP), or something that is not a folder, is refused like a foreign folder.
    if (open_err != ELOOP && open_err != ENOTDIR) return fail(sys_error_text(open_err));
  } else if (::fstat(fd.get(), &st) != 0) {
    return fail(sys_error_text(errno));
  } else {
    // A umask stricter than usual may have taken bits from our own new folder.
    if (created && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) == 0) st.st_mode = S_IFDIR | 0700;
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700) return fd;
  }
  return fail(
      fmt::format("{}: not a private folder of this user (it must be a real folder owned by this user, "
                  "mode 0700)",
                  lossy_utf8(path)));
}

}  // namespace dorvane::system
