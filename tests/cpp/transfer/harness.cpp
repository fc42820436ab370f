#include "harness.h"

#include <dirent.h>

#include <algorithm>

#include "transfer/fs_util.h"

namespace dorvane::test {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

ShmDir::~ShmDir() {
  if (!path.empty()) transfer::remove_tree(path);
}

}  // namespace dorvane::test
