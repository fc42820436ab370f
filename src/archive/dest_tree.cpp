/*
 * Walks relative paths down from an open directory descriptor, each step an openat on the folder
 * before it. DestTree::folder can create what is missing and resumes from its cached folder, while
 * open_below only opens and hands the caller a descriptor to own.
 */
#include "archive/dest_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/syserr.h"

namespace dorvane::archive {

// Both views point into rel's storage; "a/b/c" gives "a/b" and "c".
std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

DestTree::Opened DestTree::folder(std::string_view rel, bool create) {
  if (rel.empty()) return {Outcome::Ok, m_root.get()};
  if (m_cached && rel == m_cached_rel) return {Outcome::Ok, m_cached.get()};
  int cur = m_root.get();
  FdHandle held;
  std::string_view rest = rel;
  // Continue from the cached folder when it is an ancestor of rel.
  if (m_cached && rel.size() > m_cached_rel.size() && rel.starts_with(m_cached_rel) &&
      rel[m_cached_rel.size()] == '/') {
    rest.remove_prefix(m_cached_rel.size() + 1);
    // A duplicate, so that a walk failing further down leaves the cached descriptor open. With
    // "a/b" cached, "a/b/c" leaves "c" to open.
    held = FdHandle(::fcntl(m_cached.get(), F_DUPFD_CLOEXEC, 0));
    if (!held) return {Outcome::Error, -1, errno};
    cur = held.get();
  }
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string comp(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    int fd = ::openat(cur, comp.c_str(), kDirNoFollow);
    if (fd < 0 && errno == ENOENT && create) {
      const bool made = ::mkdirat(cur, comp.c_str(), 0777) == 0;
      if (!made && errno != EEXIST) return {Outcome::Error, -1, errno};
      fd = ::openat(cur, comp.c_str(), kDirNoFollow);
      // Only a successful mkdirat counts as made here; after EEXIST the folder is opened but not
      // recorded.
      if (struct stat st; made && fd >= 0 && ::fstat(fd, &st) == 0) m_made.insert(FolderId{st.st_dev, st.st_ino});
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st;
      // The errno of openat alone does not tell a link from a plain file, so the entry itself is
      // examined.
      if (::fstatat(cur, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return {Outcome::Link, -1, ELOOP};
      return {err == ENOENT ? Outcome::Missing : Outcome::Error, -1, err};
    }
    held = FdHandle(fd);
    cur = fd;
  }
  // Replaced only after the whole walk, keeping descriptor and path matched.
  m_cached = std::move(held);
  m_cached_rel = std::string(rel);
  return {Outcome::Ok, m_cached.get()};
}

Result<FdHandle> open_below(int root, std::string_view rel) {
  // Duplicated so that root stays the caller's, even when rel is empty.
  FdHandle cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) return fail(sys_error_text(errno));
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string comp(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    FdHandle next(::openat(cur.get(), comp.c_str(), kDirNoFollow));
    if (!next) return fail(sys_error_text(errno));
    cur = std::move(next);
  }
  return cur;
}

}  // namespace dorvane::archive
