/*
 * Names a passing file in the target's own folder and later renames the finished copy over the
 * target, a step that stays within one folder.
 */
#include "transfer/replacement.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "files/paths.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {

std::string temp_sibling(const std::string& target) {
  static std::atomic<uint64_t> seq{0};
  return files::join_path(files::parent_of(target),
                          fmt::format(".dorvane-copy-{}-{}", static_cast<long>(::getpid()), ++seq));
}

std::optional<CopyError> commit_replacement(const std::string& written, const std::string& target) {
  // lstat does not follow links, so a link to a folder is replaced by the rename and the folder
  // behind it keeps its contents.
  if (auto st = lstat_path(target); st && S_ISDIR(st->st_mode)) {
    if (int e = remove_tree(target)) return target_error(e);
  }
  if (::rename(written.c_str(), target.c_str()) != 0) return target_error(errno);
  return std::nullopt;
}

}  // namespace dorvane::transfer
