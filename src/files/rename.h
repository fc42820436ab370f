#pragma once
// Renaming one entry without ever replacing another. A change of letter case on a file
// system that ignores case goes through a temporary name in the same folder, because
// such a file system treats the new name as the entry itself. Runs on a task thread;
// renames through the temporary name are serialised within the process, since the
// temporary name depends only on the process id.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::files {

// The few file-system calls a rename needs, so that the case-insensitive road can be
// exercised on any file system. Each returns 0 or an errno value.
class RenameFs {
 public:
  virtual ~RenameFs() = default;
  virtual int lstat(const std::string& path, struct stat& st) = 0;
  virtual int stat(const std::string& path, struct stat& st) = 0;
  // With no_replace, fails with EEXIST instead of replacing an existing `to`.
  virtual int rename(const std::string& from, const std::string& to, bool no_replace) = 0;
};

// The real file system.
RenameFs& system_rename_fs();

// The temporary name, in the source's folder: ".dorvane-rename-{pid}".
std::string rename_temp_name();

// rename_path on the given file system.
Status rename_path_on(RenameFs& fs, std::string_view from, std::string_view to);

// True when two names differ at most in letter case (Unicode case folding for UTF-8
// names, ASCII otherwise).
bool same_name_ignoring_case(std::string_view a, std::string_view b);

}  // namespace dorvane::files
