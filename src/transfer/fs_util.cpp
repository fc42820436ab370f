/*
 * Wraps the file system calls that look at, remove, create and walk paths. Problems come back as
 * errno values or an empty optional, not as exceptions of their own. Removal and walking both
 * recurse through folders and do not enter links found inside them, so neither strays out of the
 * tree it was given. count_tree is a visitor on top of walk_tree.
 */
#include "transfer/fs_util.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "files/paths.h"

namespace dorvane::transfer {

std::optional<struct stat> lstat_path(const std::string& path, int* err) {
  struct stat st {};
  // c_str() would end at an embedded NUL and the call would look at a different, shorter path.
  if (has_nul(path)) {
    if (err) *err = EINVAL;
    return std::nullopt;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return st;
}

std::optional<struct stat> stat_path(const std::string& path, int* err) {
  struct stat st {};
  if (has_nul(path)) {
    if (err) *err = EINVAL;
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return st;
}

namespace {

// Takes ownership of dirfd: closedir closes it, or the explicit close when fdopendir fails.
// Carries on after a failed entry and returns the first error, so as much as possible is removed.
int remove_dir_contents(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    const int e = errno;
    ::close(dirfd);
    return e;
  }
  // Names are gathered before anything is deleted, because removing entries during readdir may
  // disturb the listing.
  std::vector<std::pair<std::string, bool>> names;
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    const std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = de->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is asked for. A link counts as a
    // non-folder and is itself unlinked.
    if (de->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(dirfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::string(n), is_dir);
  }
  int result = errno;
  for (const auto& [name, is_dir] : names) {
    if (is_dir) {
      const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!result) result = errno;
        continue;
      }
      if (int e = remove_dir_contents(sub); e && !result) result = e;
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && !result) result = errno;
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && !result) {
      result = errno;
    }
  }
  ::closedir(d);
  return result;
}

}  // namespace

int remove_tree(const std::string& path) {
  int err = 0;
  const auto st = lstat_path(path, &err);
  if (!st) return err;
  if (!S_ISDIR(st->st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int inner = remove_dir_contents(fd);
  // The final rmdir decides: if it succeeds the tree is gone, whatever went wrong inside. If it
  // fails, the earlier error explains more than the resulting ENOTEMPTY.
  if (::rmdir(path.c_str()) != 0) return inner ? inner : errno;
  return 0;
}

int make_dirs(const std::string& path) {
  if (has_nul(path)) return EINVAL;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int e = errno;
  if (e == EEXIST) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder.
    return (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : EEXIST;
  }
  if (e != ENOENT || path == "/") return e;
  // Tries the deepest folder first and climbs only on ENOENT. For /a/b/c with only /a present, the
  // call for /a/b succeeds and then c is made.
  const std::string parent = files::parent_of(path);
  if (parent == path) return e;
  if (int pe = make_dirs(parent)) return pe;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  e = errno;
  // Another process may have made the folder since the first attempt; that is success too.
  if (e == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return e;
}

namespace {

using Visit = std::function<void(const std::string&, std::string_view, const struct stat*)>;

// Only the start may be reached through a link; a folder below it that was swapped for a
// link since it was listed is not entered.
void walk_dir(const std::string& dir, const Visit& visit, bool is_start) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_start ? 0 : O_NOFOLLOW));
  // A folder that cannot be opened is passed over silently; the visitor has seen the folder itself
  // but gets nothing for its contents.
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  // Subfolders wait until this folder is closed, so a deep tree does not hold one descriptor per
  // level.
  std::vector<std::string> subdirs;
  while (dirent* de = ::readdir(d)) {
    const std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A null status tells the visitor that the entry was listed but could not be examined.
      visit(dir, n, nullptr);
      continue;
    }
    visit(dir, n, &st);
    if (S_ISDIR(st.st_mode)) subdirs.emplace_back(n);
  }
  ::closedir(d);
  for (const std::string& s : subdirs) walk_dir(files::join_path(dir, s), visit, false);
}

}  // namespace

void walk_tree(const std::string& start, bool follow_start, const Visit& visit) {
  if (has_nul(start)) return;
  auto st = lstat_path(start);
  if (!st) return;
  if (follow_start && S_ISLNK(st->st_mode)) {
    // Only a link to a folder takes on its target's status; a link to a file, or a dangling one,
    // is visited as the link.
    if (auto target = stat_path(start); target && S_ISDIR(target->st_mode)) st = target;
  }
  visit(std::string(), start, &*st);
  if (S_ISDIR(st->st_mode)) walk_dir(start, visit, true);
}

TreeCount count_tree(const std::string& path) {
  TreeCount c;
  walk_tree(path, true, [&](const std::string&, std::string_view, const struct stat* st) {
    if (!st) {
      // An entry without a status still counts as one file, with no bytes.
      ++c.files;
    } else if (!S_ISDIR(st->st_mode)) {
      ++c.files;
      c.bytes += static_cast<uint64_t>(st->st_size);
    }
  });
  return c;
}

}  // namespace dorvane::transfer
