/*
 * Gives tests a scratch folder tied to a TempDir object's lifetime, plain file helpers that work
 * on paths, and a forked child with fewer rights. The file helpers differ on failure: write_file
 * throws when it cannot open its file, while names_in returns an empty list for a folder it cannot
 * open.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dorvane::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dorvane-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  // Tests may leave folders without permissions behind; give them back before removing.
  nftw(
      m_path.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) ::chmod(p, 0700);
        return 0;
      },
      64, FTW_PHYS);
  // FTW_DEPTH visits a folder's contents before the folder itself, since remove() takes only empty
  // folders. FTW_PHYS keeps the walk from following links out of the tree.
  nftw(
      m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 64,
      FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void make_dirs(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    // The result is ignored so that existing folders are no obstacle. For "/a/b" the prefixes are
    // "", "/a" and "/a/b", and the empty one is skipped.
    if (!cur.empty()) ::mkdir(cur.c_str(), 0777);
    i = j + 1;
  }
}

int nobody_uid() {
  const passwd* pw = getpwnam("nobody");
  return pw ? static_cast<int>(pw->pw_uid) : -1;
}

int nobody_gid() {
  const passwd* pw = getpwnam("nobody");
  return pw ? static_cast<int>(pw->pw_gid) : -1;
}

int run_as_nobody(const std::function<int()>& fn) {
  const int uid = nobody_uid(), gid = nobody_gid();
  if (uid < 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0) {
      // The groups and gid must go first: after setuid() the child no longer has the right to
      // change them.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(254);
    }
    // _exit() skips the exit handlers and stdio buffers the child inherited from the test process.
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (!WIFEXITED(status)) return -1;
  const int rc = WEXITSTATUS(status);
  // 254 is reserved for a failed drop, so fn must not return it. Only the low 8 bits survive: 256
  // would read as 0.
  return rc == 254 ? -1 : rc;
}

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

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace dorvane::test
