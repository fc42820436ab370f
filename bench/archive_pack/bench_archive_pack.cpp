// Packing against the reference tools on the same tree: zip against `zip -6 -r -q`,
// tar.zst against `tar --zstd -cf` (GNU tar with the zstd program at its default level 3)
// and tar.xz against `tar -I 'xz -T0' -cf` (xz at its default preset 6 on every core, in
// blocks of 24 MiB as ours). Besides the times, the sizes: ours may not be more than 2 %
// larger than the reference's.
//
// Every run is a fresh process (ours is this program in its --pack-once mode, which calls
// the real run_pack), started in the tree's parent folder and timed from start to end;
// peak memory is the child's maximum resident set (wait4). Runs alternate between us and
// the reference so that cache and clock drift fall on both; medians are printed.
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

#include "archive/pack.h"
#include "measure.h"

extern char** environ;

namespace {

using dorvane::bench::median;

struct Sample {
  double ms = 0;
  double rss_mib = 0;
  std::uint64_t bytes = 0;
};

int pack_once(const char* format, const char* source, const char* dest) {
  const dorvane::PackFormat f = std::strcmp(format, "zip") == 0      ? dorvane::PackFormat::Zip
                                : std::strcmp(format, "tar-xz") == 0 ? dorvane::PackFormat::TarXz
                                                                     : dorvane::PackFormat::TarZst;
  auto r = dorvane::archive::run_pack({source}, dest, f, [](std::string_view, std::uint64_t) { return true; });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

// One packing run in its own process, in cwd; the archive it wrote at output is measured
// and removed.
Sample run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output) {
  dorvane::bench::RunOptions options;
  options.cwd = cwd;
  options.stdout_to_null = false;
  const dorvane::bench::Sample m = dorvane::bench::run_measured(argv, options);
  Sample s;
  s.ms = m.ms;
  s.rss_mib = m.rss_mib;
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0) s.bytes = static_cast<std::uint64_t>(st.st_size);
  ::unlink(output.c_str());
  return s;
}

// Text-like content: words from a small vocabulary, so the compressors have work to do.
std::string text_bytes(std::size_t n, std::uint64_t& seed) {
  static const char* kWords[] = {"the ", "archive ", "folder ", "packing ", "of ", "and ",  "file ", "panel ",
                                 "zip ", "stream ",  "bytes ",  "to ",      "a ",  "copy ", "job ",  "\n"};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s += kWords[(seed >> 33) % 16];
    if (((seed >> 40) & 63) == 0) s += std::to_string(seed >> 44);
  }
  s.resize(n);
  return s;
}

void write_all(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// files small files of 1-4 KiB in folders of 100, plus one text file of big_mib MiB and
// one of random bytes of big_mib MiB.
void make_tree(const std::string& root, int files, int big_mib) {
  ::mkdir(root.c_str(), 0755);
  std::uint64_t seed = 42;
  for (int i = 0; i < files; ++i) {
    const std::string dir = fmt::format("{}/d{:03}", root, i / 100);
    if (i % 100 == 0) ::mkdir(dir.c_str(), 0755);
    write_all(fmt::format("{}/f{:05}.txt", dir, i), text_bytes(1024 + (i * 37) % 3072, seed));
  }
  if (big_mib > 0) {
    write_all(root + "/large.txt", text_bytes(static_cast<std::size_t>(big_mib) << 20, seed));
    std::string rnd(static_cast<std::size_t>(big_mib) << 20, '\0');
    for (auto& c : rnd) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(seed >> 56);
    }
    write_all(root + "/random.bin", rnd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--pack-once") == 0) return pack_once(argv[2], argv[3], argv[4]);
  int files = 20000, big_mib = 64, runs = 5;
  std::string dir;
  std::string only;  // comma-separated formats to run, all when empty
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::atoi(argv[i + 1]);
    else if (a == "--big-mib") big_mib = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--formats") only = argv[i + 1];
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/dorvane-bench-pack-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  const std::string tree = dir + "/tree";
  std::fprintf(stderr, "making %d files of 1-4 KiB and 2 x %d MiB in %s\n", files, big_mib, tree.c_str());
  // In a child process: the peak memory of a spawned child starts from its parent's, so
  // the parent stays small.
  const pid_t maker = ::fork();
  if (maker == 0) {
    make_tree(tree, files, big_mib);
    ::_exit(0);
  }
  int maker_status = 0;
  if (maker < 0 || ::waitpid(maker, &maker_status, 0) != maker || maker_status != 0) return 1;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  struct Pair {
    const char* what;
    std::vector<std::string> ours, ref;
    std::string out;
  };
  const std::vector<Pair> pairs = {
      {"zip",
       {self, "--pack-once", "zip", tree, dir + "/out.zip"},
       {"zip", "-6", "-r", "-q", dir + "/out.zip", "tree"},
       dir + "/out.zip"},
      {"tar.zst",
       {self, "--pack-once", "tar-zst", tree, dir + "/out.tar.zst"},
       {"tar", "--zstd", "-cf", dir + "/out.tar.zst", "tree"},
       dir + "/out.tar.zst"},
      {"tar.xz",
       {self, "--pack-once", "tar-xz", tree, dir + "/out.tar.xz"},
       {"tar", "-I", "xz -T0", "-cf", dir + "/out.tar.xz", "tree"},
       dir + "/out.tar.xz"},
  };
  std::printf("%-8s %-28s %10s %10s %12s\n", "format", "tool", "median ms", "peak MiB", "size bytes");
  for (const Pair& p : pairs) {
    if (!only.empty() && ("," + only + ",").find(fmt::format(",{},", p.what)) == std::string::npos) continue;
    run(p.ours, dir, p.out);  // warm-up, both sides
    run(p.ref, dir, p.out);
    std::vector<double> our_ms, ref_ms, our_rss, ref_rss;
    std::uint64_t our_size = 0, ref_size = 0;
    for (int r = 0; r < runs; ++r) {
      Sample a = run(p.ours, dir, p.out);
      Sample b = run(p.ref, dir, p.out);
      our_ms.push_back(a.ms);
      ref_ms.push_back(b.ms);
      our_rss.push_back(a.rss_mib);
      ref_rss.push_back(b.rss_mib);
      our_size = a.bytes;
      ref_size = b.bytes;
    }
    std::string ref_name;
    for (std::size_t i = 0; i + 2 < p.ref.size(); ++i) {
      const bool spaced = p.ref[i].find(' ') != std::string::npos;
      ref_name += (i ? " " : "") + (spaced ? "'" + p.ref[i] + "'" : p.ref[i]);
    }
    std::printf("%-8s %-28s %10.1f %10.1f %12llu\n", p.what, "dorvane run_pack", median(our_ms), median(our_rss),
                static_cast<unsigned long long>(our_size));
    std::printf("%-8s %-28s %10.1f %10.1f %12llu\n", p.what, ref_name.c_str(), median(ref_ms), median(ref_rss),
                static_cast<unsigned long long>(ref_size));
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("%-8s ratio (ours / reference): %.2fx time, %.4fx size (load average %.1f)\n", p.what,
                median(our_ms) / median(ref_ms), static_cast<double>(our_size) / static_cast<double>(ref_size),
                load[0]);
  }
  if (own_dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
