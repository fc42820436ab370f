#include "files/rename.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/file_commands.h"
#include "files/fs_util.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

class SystemRenameFs final : public RenameFs {
 public:
  int lstat(const std::string& path, struct stat& st) override { return ::lstat(path.c_str(), &st) == 0 ? 0 : errno; }
  int stat(const std::string& path, struct stat& st) override { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; }
  int rename(const std::string& from, const std::string& to, bool no_replace) override {
    if (!no_replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // Some file systems (several FUSE ones) do not offer the flag; there the check and
    // the rename cannot be one step, but a name that exists is still never replaced.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
};

std::mutex g_temp_name_lock;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::unexpected<std::string> already_exists(const std::string& t) {
  return fail(fmt::format("{} already exists", lossy_utf8(t)));
}

std::string folded(std::string_view s) {
  gchar* norm = g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_NFD);
  if (norm == nullptr) return {};
  gchar* fold = g_utf8_casefold(norm, -1);
  std::string out(fold);
  g_free(fold);
  g_free(norm);
  return out;
}

}  // namespace

RenameFs& system_rename_fs() {
  static SystemRenameFs fs;
  return fs;
}

std::string rename_temp_name() { return fmt::format(".dorvane-rename-{}", ::getpid()); }

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (is_valid_utf8(a) && is_valid_utf8(b)) return folded(a) == folded(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

Status rename_path_on(RenameFs& fs, std::string_view from, std::string_view to) {
  if (auto refused = nul_path_error(from)) return fail(std::move(*refused));
  if (auto refused = nul_path_error(to)) return fail(std::move(*refused));
  const std::string f = normalize_path(from);
  const std::string t = normalize_path(to);

  struct stat st_t {};
  if (fs.lstat(t, st_t) != 0) {
    const int err = fs.rename(f, t, true);
    if (err == 0) return {};
    if (err != EEXIST) return fail(sys_error_text(err));
    // Something took the name since it was looked at: judge it like any existing target.
    if (fs.lstat(t, st_t) != 0) return fail(sys_error_text(EEXIST));
  }

  struct stat st_f {};
  if (fs.lstat(f, st_f) != 0 || !same_file(st_f, st_t)) return already_exists(t);

  if (f == t) {
    // A rename onto itself changes nothing, yet the system still reports, say, a
    // read-only file system.
    const int err = fs.rename(f, t, false);
    return err == 0 ? Status{} : fail(sys_error_text(err));
  }

  // One entry under two names. Only another spelling of the same name in the same folder
  // (a file system that ignores case) goes through the temporary name; two hard links
  // are two entries, and renaming one onto the other would silently drop it.
  struct stat pf {
  }, pt{};
  if (!same_name_ignoring_case(last_name(f), last_name(t)) || fs.stat(parent_of(f), pf) != 0 ||
      fs.stat(parent_of(t), pt) != 0 || !same_file(pf, pt))
    return already_exists(t);

  std::lock_guard lock(g_temp_name_lock);
  const std::string m = join_path(parent_of(f), rename_temp_name());
  if (const int err = fs.rename(f, m, true); err != 0) return fail(sys_error_text(err));
  const int err = fs.rename(m, t, true);
  if (err == 0) return {};
  if (const int back = fs.rename(m, f, true); back != 0) return fail(sys_error_text(back));
  // The new name is a separate entry after all (a hard link on a file system that
  // respects case).
  if (err == EEXIST) return already_exists(t);
  return fail(sys_error_text(err));
}

Status rename_path(std::string_view from, std::string_view to) { return rename_path_on(system_rename_fs(), from, to); }

}  // namespace dorvane::files
