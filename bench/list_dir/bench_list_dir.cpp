// Folder listing against `ls -lU` on the same folder of many entries.
//
// Both are measured the same way: a fresh process is started, lists the folder, writes
// its whole answer to /dev/null and ends; the wall time is taken from start to end and
// the peak memory is the child's maximum resident set (wait4). Our child is this program
// itself in its --list-once mode, which runs the real list_dir and to_json_text.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
  auto listing = dorvane::files::list_dir(dir, true);
  if (!listing) {
    std::fprintf(stderr, "%s\n", listing.error().c_str());
    return 1;
  }
  const std::string text = dorvane::files::to_json_text(*listing);
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(1, text.data() + off, text.size() - off);
    if (n <= 0) return 1;
    off += static_cast<size_t>(n);
  }
  return 0;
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

  long count = 100000;
  int runs = 7;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  bool made = false;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvane-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
    made = true;
    populate(dir, count);
  } else {
    std::printf("folder: %s (given)\n", dir.c_str());
  }

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  const std::vector<std::string> ours = {self, "--list-once", dir};
  const std::vector<std::string> ls = {"ls", "-lU", dir};

  // One warm-up each so that both read from a warm cache, then alternate.
  run(ours, false);
  run(ls, true);
  std::vector<double> our_ms, our_rss, ls_ms, ls_rss;
  for (int r = 0; r < runs; ++r) {
    const Sample a = run(ours, false);
    const Sample b = run(ls, true);
    our_ms.push_back(a.ms);
    our_rss.push_back(a.rss_mib);
    ls_ms.push_back(b.ms);
    ls_rss.push_back(b.rss_mib);
  }
  std::printf("%d runs each, alternating, warm cache; output to /dev/null\n", runs);
  std::printf("%-26s %10s %10s %14s\n", "", "median ms", "min ms", "peak RSS MiB");
  std::printf("%-26s %10.1f %10.1f %14.1f\n", "list_dir + JSON text", median(our_ms),
              *std::min_element(our_ms.begin(), our_ms.end()), median(our_rss));
  std::printf("%-26s %10.1f %10.1f %14.1f\n", "ls -lU (LC_ALL=C)", median(ls_ms),
              *std::min_element(ls_ms.begin(), ls_ms.end()), median(ls_rss));
  std::printf("ratio list_dir / ls: %.2f (time), %.2f (memory)\n", median(our_ms) / median(ls_ms),
              median(our_rss) / median(ls_rss));

  if (made) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  return 0;
}
