#include "files/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/dir_walker.h"
#include "files/fs_util.h"
#include "files/paths.h"
#include "files/removal.h"
#include "files/trash.h"

namespace dorvane::files {
namespace {

// A permanent removal of the root or of the home folder is almost always an empty or
// stray path ("" and ".." both normalise to "/", "~" to the home folder), and it would
// wipe everything the user owns; it is refused before anything is removed.
std::optional<std::string> refused_for_good(const std::string& p) {
  struct stat st {};
  const bool is_dir = ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  struct stat other {};
  const auto same = [&](const char* q) {
    return is_dir && ::stat(q, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
  };
  if (p == "/" || same("/")) return fmt::format("Refusing to delete {} for good: it is the root folder", lossy_utf8(p));
  if (const auto home = home_dir()) {
    const std::string h = normalize_path(*home);
    if (p == h || same(h.c_str()))
      return fmt::format("Refusing to delete {} for good: it is the home folder", lossy_utf8(p));
  }
  return std::nullopt;
}

bool is_folder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p. A folder that is already there is success whatever mkdir says about it (some
// file systems answer EROFS or EACCES for an existing name), and one made by someone else
// between two steps counts as made.
Status make_dir_normalized(const std::string& p) {
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT && p != "/") {
    if (auto parent = make_dir_normalized(parent_of(p)); !parent) return parent;
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (err != ENOENT && is_folder(p)) return {};
  return fail(sys_error_text(err));
}

}  // namespace

DirSize dir_size(std::string_view path, const std::atomic<bool>* abandoned) {
  DirSize size;
  // The answer is a plain value; a path that cannot name a file measures nothing.
  if (nul_path_error(path)) return size;
  const std::string p = normalize_path(path);
  // The folder asked about is entered even when it is a link to a folder; below it the
  // walker follows nothing. Paths through an archive are measured by the archive reader.
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return size;
  DirWalker walker(fd);
  while (auto step = walker.next()) {
    if (abandoned != nullptr && abandoned->load(std::memory_order_relaxed)) break;
    switch (step->kind) {
      case WalkKind::Dir:
        ++size.dirs;  // counted even when it cannot be entered
        break;
      case WalkKind::Entry: {
        ++size.files;
        struct stat st {};
        if (step->status != nullptr) size.bytes += static_cast<uint64_t>(step->status->st_size);
        else if (::fstatat(step->dir_fd, std::string(step->name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          size.bytes += static_cast<uint64_t>(st.st_size);
        break;
      }
      case WalkKind::DirDone:
      case WalkKind::OpenError:
      case WalkKind::Error: break;
    }
  }
  return size;
}

Status delete_paths(const std::vector<std::string>& paths, bool permanent) {
  for (const std::string& p : paths)
    if (auto refused = nul_path_error(p)) return fail(std::move(*refused));
  std::vector<std::string> normalized;
  normalized.reserve(paths.size());
  for (const std::string& p : paths) normalized.push_back(normalize_path(p));

  if (!permanent) return trash_paths(normalized);

  for (const std::string& p : normalized)
    if (auto refused = refused_for_good(p)) return fail(std::move(*refused));
  for (const std::string& p : normalized) {
    // An entry deleted from a Trash takes its deletion record with it.
    const auto in_trash = trashed_entry_at(p);
    if (auto removed = remove_permanently(p); !removed) return removed;
    if (in_trash)
      if (auto forgotten = forget_trash_record(*in_trash); !forgotten) return forgotten;
  }
  return {};
}

Status create_file(std::string_view path) {
  if (auto refused = nul_path_error(path)) return fail(std::move(*refused));
  const std::string p = normalize_path(path);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(sys_error_text(errno));
  ::close(fd);
  return {};
}

Status make_dir(std::string_view path) {
  if (auto refused = nul_path_error(path)) return fail(std::move(*refused));
  return make_dir_normalized(normalize_path(path));
}

std::vector<std::string> existing_dirs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (nul_path_error(p)) continue;  // cannot name a folder
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(p);
  }
  return out;
}

}  // namespace dorvane::files
