#include "app/migration.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/config.h"
#include "files/paths.h"

namespace dorvane::app {
namespace {

// renameat2 with RENAME_NOREPLACE: a plain rename would replace a dangling link at the
// current name, and a second launch racing between our look-up and the rename could lose
// a folder. File systems without the flag get the plain rename, which the look-up guards.
int rename_noreplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::rename(from, to);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_examine(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<LegacyFolder> legacy_folders(const std::optional<std::string>& config_dir,
                                         const std::optional<std::string>& data_dir,
                                         const std::optional<std::string>& cache_dir) {
  return {
      {config_dir, std::string(kFormerProductName), std::string(kProductName)},
      {data_dir, std::string(kFormerAppId), std::string(kAppId)},
      {cache_dir, std::string(kFormerProductName), std::string(kProductName)},
  };
}

void migrate_legacy_folders(const std::vector<LegacyFolder>& rows) {
  for (const LegacyFolder& row : rows) {
    if (!row.base) continue;
    const std::string former = files::join_path(*row.base, row.former);
    const std::string current = files::join_path(*row.base, row.current);
    if (!is_folder(former)) continue;
    if (can_examine(current)) continue;
    (void)rename_noreplace(former.c_str(), current.c_str());  // every failure is ignored
  }
}

}  // namespace dorvane::app
