// Folder listing against the system-call floor and against `ls -lU`, on folders of 10k,
// 100k and 1M entries made for the run.
//
// The floor is this program in its --floor-once mode: getdents64 with a 1 MiB buffer,
// fstatat(AT_SYMLINK_NOFOLLOW) of every entry and a stat of each link's target, and
// nothing else (no text, no output). Every contender is measured the same way: a fresh
// process is started, lists the folder, writes its whole answer to /dev/null and ends;
// the wall time is taken from start to end and the peak memory is the child's maximum
// resident set (wait4). Our child is this program in its --list-once mode, which runs the
// real list_dir_json. Runs alternate ours, floor, ls; medians are printed, and the peak
// memory per entry at each size, both whole and above what an empty folder takes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/listing.h"
#include "measure.h"

extern char** environ;

namespace {

using dorvane::bench::median;
using dorvane::bench::Sample;

// A fresh process, its output thrown away; `ls` runs in the C locale as the figures say.
Sample run(const std::vector<std::string>& argv, bool c_locale) {
  dorvane::bench::RunOptions options;
  options.c_locale = c_locale;
  return dorvane::bench::run_measured(argv, options);
}

int list_once(const char* dir) {
  auto listed = dorvane::files::list_dir_json(dir, true);
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.error().c_str());
    return 1;
  }
  const std::string& text = *listed;
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(1, text.data() + off, text.size() - off);
    if (n <= 0) return 1;
    off += static_cast<size_t>(n);
  }
  return 0;
}

struct Dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// The least any listing has to do: read the names, the status of each, and the status of
// each link's target.
int floor_once(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  static char buf[1 << 20];
  unsigned long seen = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* de = reinterpret_cast<const Dirent64*>(buf + at);
      at += de->d_reclen;
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      struct stat st;
      if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) ::fstatat(fd, n, &st, 0);
      ++seen;
    }
  }
  ::close(fd);
  return seen == 0 ? 1 : 0;
}

void populate(const std::string& dir, long count) {
  // Mostly files of assorted sizes, some folders and some links (one in ten dangling),
  // like a large download or build folder.
  std::string buf(4096, 'x');
  long files = 0, dirs = 0, links = 0;
  for (long i = 0; i < count; ++i) {
    const std::string p = fmt::format("{}/entry-{:07}{}", dir, i, i % 40 == 0 ? "" : ".dat");
    if (i % 40 == 0) {
      ::mkdir(p.c_str(), 0755);
      ++dirs;
    } else if (i % 40 == 1) {
      const std::string target = (i % 400 == 1) ? "missing-target" : fmt::format("entry-{:07}.dat", i + 1);
      if (::symlink(target.c_str(), p.c_str()) != 0) std::perror("symlink");
      ++links;
    } else {
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::perror("open");
        std::exit(1);
      }
      if (i % 7 == 0 && ::write(fd, buf.data(), static_cast<size_t>(i % 4096)) < 0) std::perror("write");
      ::close(fd);
      ++files;
    }
  }
  std::printf("folder: %s, %ld entries (%ld files, %ld folders, %ld links)\n", dir.c_str(), count, files, dirs, links);
}


}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list-once") == 0) return list_once(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--floor-once") == 0) return floor_once(argv[2]);

  std::vector<long> counts = {10000, 100000, 1000000};
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--counts") == 0) {
      counts.clear();
      for (const char* p = argv[i + 1]; *p;) {
        counts.push_back(std::atol(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = std::string(tmp && *tmp ? tmp : "/tmp");
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  // What the listing process takes on a folder without entries: the baseline that the
  // per-entry figure leaves out.
  std::string empty = parent + "/dorvane-bench-empty-XXXXXX";
  if (!::mkdtemp(empty.data())) return 1;
  std::vector<double> empty_rss;
  for (int r = 0; r < runs; ++r) empty_rss.push_back(run({self, "--list-once", empty}, false).rss_mib);
  ::rmdir(empty.c_str());
  const double base_mib = median(empty_rss);

  std::printf("%d runs each, alternating ours / floor / ls -lU, warm cache; output to /dev/null\n", runs);
  std::printf("%9s %10s %10s %10s %11s %9s %14s %16s %6s\n", "entries", "ours ms", "floor ms", "ls ms", "ours/floor",
              "ours/ls", "peak B/entry", "above empty B/e", "load");
  for (long count : counts) {
    std::string dir = parent + "/dorvane-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    populate(dir, count);
    const std::vector<std::string> ours = {self, "--list-once", dir};
    const std::vector<std::string> floor = {self, "--floor-once", dir};
    const std::vector<std::string> ls = {"ls", "-lU", dir};
    // One warm-up each so that all read from a warm cache, then alternate.
    run(ours, false);
    run(floor, false);
    run(ls, true);
    std::vector<double> our_ms, our_rss, floor_ms, ls_ms;
    for (int r = 0; r < runs; ++r) {
      const Sample a = run(ours, false);
      const Sample f = run(floor, false);
      const Sample b = run(ls, true);
      our_ms.push_back(a.ms);
      our_rss.push_back(a.rss_mib);
      floor_ms.push_back(f.ms);
      ls_ms.push_back(b.ms);
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    const double rss = median(our_rss) * 1048576.0;
    std::printf("%9ld %10.1f %10.1f %10.1f %11.2f %9.2f %14.1f %16.1f %6.1f\n", count, median(our_ms), median(floor_ms),
                median(ls_ms), median(our_ms) / median(floor_ms), median(our_ms) / median(ls_ms),
                rss / static_cast<double>(count), (rss - base_mib * 1048576.0) / static_cast<double>(count), load[0]);
    std::fflush(stdout);
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::printf("empty folder: peak %.1f MiB\n", base_mib);
  return 0;
}
