#include "archive/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "archive/byte_stream.h"
#include "archive/dest_tree.h"
#include "core/syserr.h"
#include "files/paths.h"
#include "files/removal.h"

namespace dorvane::archive {
namespace {

// A folder this extraction made at the destination (before the program ran) and that is
// still empty is replaced by the extracted folder in one rename, instead of a rename for
// every entry inside it: the kernel replaces a folder only while it is empty, so nothing
// there can be lost, and a folder that was there before (with an owner, links or attributes
// of its own) is never replaced. The folder keeps the mode it was made with and counts as
// changed now, as when its entries were moved in one by one. False when it was not made
// here or is not empty.
bool replace_empty_folder(int src, int dst, const std::string& name, const struct stat& there,
                          const MadeFolders* made) {
  if (!made || !made->contains(FolderId{there.st_dev, there.st_ino})) return false;
  if (::renameat(src, name.c_str(), dst, name.c_str()) != 0) return false;
  const mode_t mode = there.st_mode;
  // The entries are in place: a mode or time that cannot be set changes no data.
  if (FdHandle moved(::openat(dst, name.c_str(), kDirNoFollow)); moved) {
    (void)::fchmod(moved.get(), mode & 07777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::futimens(moved.get(), times);
  }
  return true;
}

}  // namespace

int make_dirs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (path != "/" && !path.empty()) {
    if (int e = make_dirs(files::parent_of(path)); e != 0) return e;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

Status move_entries(int src, int dst, const MadeFolders* made) {
  std::vector<std::string> names;
  {
    int dupfd = ::fcntl(src, F_DUPFD_CLOEXEC, 0);
    if (dupfd < 0) return fail(sys_error_text(errno));
    DIR* d = ::fdopendir(dupfd);
    if (!d) {
      ::close(dupfd);
      return fail(sys_error_text(errno));
    }
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      std::string_view n = de->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return fail(sys_error_text(err));
  }
  for (const std::string& n : names) {
    struct stat s, t;
    if (::fstatat(src, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode) &&
        ::fstatat(dst, n.c_str(), &t, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(t.st_mode)) {
      if (replace_empty_folder(src, dst, n, t, made)) continue;
      FdHandle a(::openat(src, n.c_str(), kDirNoFollow));
      FdHandle b(::openat(dst, n.c_str(), kDirNoFollow));
      if (!a || !b) return fail(sys_error_text(errno));
      if (auto r = move_entries(a.get(), b.get(), made); !r) return r;
      continue;
    }
    if (::renameat(src, n.c_str(), dst, n.c_str()) != 0) return fail(sys_error_text(errno));
  }
  return {};
}

Status move_extracted(const std::string& source, const std::string& dest) {
  FdHandle src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src) return fail(sys_error_text(errno));
  FdHandle dst(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dst) return fail(sys_error_text(errno));
  return move_entries(src.get(), dst.get(), nullptr);
}

void remove_work_folder(const std::string& path) { (void)files::remove_permanently(path); }

Result<std::string> make_unique_folder(const std::string& parent, std::string_view prefix) {
  if (int e = make_dirs(parent); e != 0) return fail(sys_error_text(e));
  std::string templ = files::join_path(parent, fmt::format("{}XXXXXX", prefix));
  if (::mkdtemp(templ.data()) == nullptr) return fail(sys_error_text(errno));
  return templ;
}

}  // namespace dorvane::archive
