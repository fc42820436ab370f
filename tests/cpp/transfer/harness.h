#pragma once
// Helpers of the transfer suites: a job run on the test's own thread with every report
// kept, and small file makers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "jobs/job_progress.h"
#include "support/temp_dir.h"
#include "support/wire_print.h"
#include "transfer/engine.h"

namespace dorvane::test {

// A copy or move run synchronously through run_transfer.
struct EngineRun {
  std::shared_ptr<jobs::JobControl> control = std::make_shared<jobs::JobControl>();
  std::vector<jobs::JobProgressPayload> reports;
  jobs::JobProgress progress;

  explicit EngineRun(ConflictPolicy conflict, bool move = false, std::optional<VerifyHash> verify = std::nullopt)
      : progress(1, move, conflict, verify, control,
                 [this](const jobs::JobProgressPayload& r) { reports.push_back(r); }) {
    progress.retry_delay = std::chrono::milliseconds(5);
  }
  EngineRun(const EngineRun&) = delete;

  void run(const std::vector<std::string>& sources, const std::string& dest) {
    std::vector<transfer::TransferItem> items;
    for (const auto& s : sources) items.push_back({s, std::nullopt});
    transfer::run_transfer(progress, items, dest);
  }
  std::vector<jobs::FileStatus> records() const {
    std::vector<jobs::FileStatus> all;
    for (const auto& r : reports) all.insert(all.end(), r.files.begin(), r.files.end());
    return all;
  }
  const jobs::JobProgressPayload& last() const { return reports.back(); }
};

inline void set_mtime(const std::string& path, time_t sec, long nsec = 0) {
  const struct timespec t[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

inline struct stat lstat_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

inline std::string pattern_bytes(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// A private folder on /dev/shm when that is a file system apart from the test's own
// folder (so that copy_file_range refuses and sendfile is used), else nothing.
struct ShmDir {
  std::string path;
  explicit ShmDir(const std::string& other) {
    struct stat shm {
    }, disk{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(other.c_str(), &disk) != 0 || shm.st_dev == disk.st_dev) return;
    char tmpl[] = "/dev/shm/dorvane-test-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~ShmDir();
};

}  // namespace dorvane::test
