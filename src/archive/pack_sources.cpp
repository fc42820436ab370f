/*
 * Turns a list of source paths into archive items by growing and cutting back one path string and
 * one name string as a folder walker goes down and up. Each item reaches the callback as
 * references into those strings, and pack_sources copies them into a list. count_pack_totals walks
 * separately with the same rules for skipping and entering a source, so its totals can differ from
 * what is packed if the tree changes in between.
 */
#include "archive/pack_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/utf8.h"
#include "files/dir_walker.h"
#include "files/paths.h"

namespace dorvane::archive {

void walk_pack_sources(const std::vector<std::string>& sources, const std::function<bool(const PackItemRef&)>& visit) {
  std::string path, name;
  for (const std::string& source : sources) {
    // An embedded NUL would cut the path short in c_str(), and another file would be looked at.
    if (source.empty() || source.find('\0') != std::string::npos) continue;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) continue;
    const bool root = source == "/";
    // The root folder has no name of its own: its contents are named from "/".
    path = root ? std::string() : source;
    name = root ? std::string() : lossy_utf8(files::last_name(source));
    if (!root && !visit(PackItemRef{source, name, AT_FDCWD, source.c_str()})) return;

    bool enter = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // stat follows the link; a dangling one fails here and stays a plain link item.
      enter = ::stat(source.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    if (!enter) continue;
    const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    files::DirWalker walker(fd);
    // Lengths of path and name before each folder the walk is inside of.
    std::vector<std::pair<std::size_t, std::size_t>> levels;
    while (auto step = walker.next()) {
      switch (step->kind) {
        case files::WalkKind::Entry:
        case files::WalkKind::Dir: {
          // Taken before anything is appended, to undo this step later. With path "/a/src" (6) and
          // name "src" (3), entry "b" gives "/a/src/b" and "src/b"; under "/" both start empty,
          // giving "/b" and "b".
          const std::size_t plen = path.size(), nlen = name.size();
          path += '/';
          path += step->name;
          if (!name.empty()) name += '/';
          name += lossy_utf8(step->name);
          // A terminated copy of the raw bytes: the lossy archive name might not find the file
          // again.
          const std::string in_dir(step->name);
          if (!visit(PackItemRef{path, name, step->dir_fd, in_dir.c_str(), step->type == DT_REG})) return;
          if (step->kind == files::WalkKind::Dir) {
            // The strings stay extended, so the folder's contents are appended to them.
            levels.emplace_back(plen, nlen);
          } else {
            path.resize(plen);
            name.resize(nlen);
          }
          break;
        }
        case files::WalkKind::OpenError:
        case files::WalkKind::DirDone:
          // The source's own folder was never pushed, so an end reported for it cuts nothing.
          if (!levels.empty()) {
            path.resize(levels.back().first);
            name.resize(levels.back().second);
            levels.pop_back();
          }
          break;
        case files::WalkKind::Error: break;
      }
    }
  }
}

std::vector<PackItem> pack_sources(const std::vector<std::string>& sources) {
  std::vector<PackItem> items;
  walk_pack_sources(sources, [&](const PackItemRef& it) {
    items.push_back({it.path, it.name});
    return true;
  });
  return items;
}

PackTotals count_pack_totals(const std::vector<std::string>& sources) {
  PackTotals t;
  for (const std::string& source : sources) {
    if (source.empty() || source.find('\0') != std::string::npos) continue;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) continue;
    bool enter = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      enter = ::stat(source.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    if (!enter) {
      ++t.files;
      t.bytes += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    files::DirWalker walker(fd);
    std::string name;
    while (auto step = walker.next()) {
      // An error without a name belongs to no entry and counts nothing.
      if (step->kind == files::WalkKind::Error && !step->name.empty()) {
        ++t.files;
      } else if (step->kind == files::WalkKind::Entry) {
        ++t.files;
        if (step->status != nullptr) {
          t.bytes += static_cast<std::uint64_t>(step->status->st_size);
        } else {
          // The walker gave no status, so it is read here; on failure the file stays counted with
          // no bytes.
          name.assign(step->name);
          struct stat est {};
          if (::fstatat(step->dir_fd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0)
            t.bytes += static_cast<std::uint64_t>(est.st_size);
        }
      }
    }
  }
  return t;
}

}  // namespace dorvane::archive
