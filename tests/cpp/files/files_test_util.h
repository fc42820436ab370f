#pragma once
// Helpers for the listing and file-command suites: small tree builders, and a sandbox for
// checks that must never reach the real root folder. Environment variables changed for a
// scope come from support/env.h.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::files::testing {

// The shared test helpers, under the short names these suites use.
using test::EnvGuard;
using test::make_dirs;
using test::read_file;
using test::TempDir;
using test::write_file;

using dorvane::test::exists;

inline void make_link(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}

inline void set_mtime(const std::string& p, time_t secs) {
  const struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat " + p);
}

// Hands the whole tree under p to nobody, so that checks run as nobody can change it.
inline void chown_tree_to_nobody(const std::string& p) {
  const std::string cmd = "chown -R " + std::to_string(test::nobody_uid()) + ":" + std::to_string(test::nobody_gid()) +
                          " '" + p + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("chown " + p);
}

// Runs fn in a forked child whose root folder is `root` and which has dropped to nobody,
// so that even a removal of "/" gone wrong can only reach the test's own tree. Returns
// fn's result, or -1 when the sandbox could not be set up.
inline int run_in_sandbox(const std::string& root, const std::function<int()>& fn) {
  const int uid = test::nobody_uid(), gid = test::nobody_gid();
  if (uid < 0 || ::geteuid() != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) _exit(254);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(254);
    _exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  const int rc = WEXITSTATUS(status);
  return rc == 254 ? -1 : rc;
}

}  // namespace dorvane::files::testing
