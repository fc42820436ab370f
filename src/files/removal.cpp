#include "files/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/syserr.h"
#include "files/fs_util.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A folder entry that turned out not to be a folder when it was opened (a link or a
// file put in its place) is removed as what it is now.
bool became_non_folder(int err) { return err == ELOOP || err == ENOTDIR; }

// Removes everything below the open folder dir_fd; returns 0 or the errno of the first
// failure.
int remove_contents(int dir_fd, const RemovalObserver& observer, size_t max_open) {
  DirWalker walker(dir_fd, max_open);
  while (auto step = walker.next()) {
    if (observer) observer(*step);
    const std::string name(step->name);
    switch (step->kind) {
      case WalkKind::Dir: break;  // entered by the walker; removed at DirDone
      case WalkKind::Entry:
        if (::unlinkat(step->dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
        break;
      case WalkKind::DirDone:
        if (::unlinkat(step->dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
        break;
      case WalkKind::OpenError:
        if (step->error == ENOENT) break;
        if (became_non_folder(step->error)) {
          if (::unlinkat(step->dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
          break;
        }
        // An empty folder we may not read can still be removed; otherwise the reason it
        // could not be opened is the one that matters.
        if (::unlinkat(step->dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return step->error;
        break;
      case WalkKind::Error:
        if (step->error != ENOENT) return step->error;
        break;
    }
  }
  return 0;
}

}  // namespace

Status remove_permanently(const std::string& path, const RemovalObserver& observer, size_t max_open) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(sys_error_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(path_error_text(path, errno));
    return {};
  }

  const std::string parent = parent_of(path);
  const std::string name(last_name(path));
  // O_PATH: removing an entry needs write and search permission on its folder, not read.
  UniqueFd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return fail(path_error_text(path, errno));
  const int fd = ::openat(parent_fd.get(), name.c_str(), kDirOpenFlags);
  if (fd < 0) {
    const int err = errno;
    if (!became_non_folder(err)) return fail(path_error_text(path, err));
    if (::unlinkat(parent_fd.get(), name.c_str(), 0) != 0) return fail(path_error_text(path, errno));
    return {};
  }
  if (const int err = remove_contents(fd, observer, max_open); err != 0) return fail(path_error_text(path, err));
  if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(path_error_text(path, errno));
  return {};
}

}  // namespace dorvane::files
