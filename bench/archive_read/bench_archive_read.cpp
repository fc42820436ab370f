// Listing and extraction against the reference tools, in one run on one corpus: zip
// against unzip and bsdtar; tar.gz against GNU tar (the small files alone, where creating
// files is the work, and with the logs too, where decoding is); a tar.xz in blocks (made
// by xz -T0, as large archives are) against `xz -T0 -d | tar -x`, which decodes on every
// core as ours does; a 7z (read through the 7-Zip program) against running that program
// itself on it, with the listing options we pass it. "extract" is run_extract on an
// archive not listed before (one pass); "unpack" lists it first and then extracts, as the
// window's unpack does.
//
// Every timed run is a fresh process: ours is this program in one of its --*-once modes,
// which call the real list_archive / run_extract, so process start and the loading of
// the archive are paid on both sides. Runs alternate between us and the references and
// the medians are printed. The cache hit is measured in-process (it is microseconds), and
// its system calls are counted by running --hit-once under strace and keeping what lies
// between two marker calls.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/listing.h"
#include "measure.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using dorvane::bench::median;

// Wall time of one run in its own process, output thrown away.
double run_ms(const std::vector<std::string>& argv) { return dorvane::bench::run_measured(argv).ms; }

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

void make_corpus(const std::string& dir, int files) {
  std::mt19937 rng(42);
  const char* words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot ", "golf ", "hotel "};
  ::mkdir((dir + "/corpus").c_str(), 0755);
  for (int d = 0; d < 200; ++d) ::mkdir(fmt::format("{}/corpus/dir{:03}", dir, d).c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    std::string text;
    const size_t len = 1024 + rng() % 3072;
    while (text.size() < len) text += words[rng() % 8];
    std::ofstream(fmt::format("{}/corpus/dir{:03}/file{:05}.txt", dir, i % 200, i)) << text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane::archive;
  if (argc == 3 && std::strcmp(argv[1], "--list-once") == 0) return list_archive(argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "--hit-once") == 0) {
    if (!list_archive(argv[2])) return 1;
    (void)getppid();  // markers for the strace count
    auto hit = list_archive(argv[2]);
    (void)getppid();
    return hit ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--extract-once") == 0) {
    auto r = run_extract(argv[2], {""}, "", argv[3], ignore_progress);
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--unpack-once") == 0) {
    if (auto l = list_archive(argv[2]); !l) {
      std::fprintf(stderr, "%s\n", l.error().c_str());
      return 1;
    }
    auto r = run_extract(argv[2], {""}, "", argv[3], ignore_progress);
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }

  int files = 20000, runs = 5, xz_mib = 256, list_runs = 41;
  std::string base;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    if (std::strcmp(argv[i], "--xz-mib") == 0) xz_mib = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--list-runs") == 0) list_runs = std::atoi(argv[i + 1]);
  }
  if (base.empty()) {
    char templ[] = "/tmp/bench-archive-read-XXXXXX";
    base = ::mkdtemp(templ);
  }
  const std::string self = argv[0][0] == '/' ? argv[0] : std::string(::getcwd(nullptr, 0)) + "/" + argv[0];
  std::printf("corpus: %d files of 1-4 KiB in 200 folders, in %s\n", files, base.c_str());
  make_corpus(base, files);
  if (sh(fmt::format("cd '{}' && zip -q -r -6 -X corpus.zip corpus && tar -czf corpus.tar.gz corpus", base)) != 0)
    return 1;
  // The tar.xz: the corpus and log-like files of xz_mib MiB in all, compressed by xz -T0
  // into blocks of 24 MiB that record their sizes.
  ::mkdir((base + "/corpus/logs").c_str(), 0755);
  for (int f = 0; f < 8; ++f) {
    std::ofstream log(fmt::format("{}/corpus/logs/part{}.log", base, f));
    std::mt19937 rng(f);
    const std::uint64_t want = (static_cast<std::uint64_t>(xz_mib) << 20) / 8;
    std::uint64_t written = 0;
    for (std::uint64_t line = 0; written < want; ++line) {
      const std::string l = fmt::format("{:012} worker-{} request {} took {} ms status {}\n", line, rng() % 16,
                                        rng() % 100000, rng() % 5000, rng() % 2 ? "ok" : "retry");
      log << l;
      written += l.size();
    }
  }
  if (sh(fmt::format("cd '{}' && tar -cf - corpus | xz -T0 -6 > corpus.tar.xz && tar -czf logs.tar.gz corpus", base)) !=
      0)
    return 1;
  // The 7z of the files alone (the logs would make its runs the xz codec's figure).
  if (sh(fmt::format("cd '{}' && 7z a -bd -bso0 -mx=5 corpus.7z corpus '-xr!logs' >/dev/null", base)) != 0) return 1;
  std::printf("tar.xz: %d files and %d MiB of logs, blocks made by xz -T0\n", files, xz_mib);
  const std::string zip = base + "/corpus.zip", tgz = base + "/corpus.tar.gz", txz = base + "/corpus.tar.xz",
                    logs_tgz = base + "/logs.tar.gz", sz = base + "/corpus.7z", out = base + "/out";

  std::map<std::string, std::vector<double>> t;
  // The zip listing takes tens of milliseconds, about what starting a process costs and
  // well inside the noise of a shared machine: it gets many runs of its own, taken in
  // pairs back to back, and the ratio is also given as the median of the pairs' ratios,
  // which a change of load between pairs does not move.
  std::vector<double> pair_ratio;
  for (int r = 0; r < list_runs; ++r) {
    const double a = run_ms({self, "--list-once", zip}), b = run_ms({"unzip", "-Z1", zip});
    t["list ours"].push_back(a);
    t["list unzip -Z1"].push_back(b);
    pair_ratio.push_back(a / b);
    t["list bsdtar -tvf"].push_back(run_ms({"bsdtar", "-tvf", zip}));
  }
  for (int r = 0; r < runs; ++r) {
    t["list tar.xz ours"].push_back(run_ms({self, "--list-once", txz}));
    t["list tar.xz tar -tJf"].push_back(run_ms({"tar", "-tJf", txz}));
    t["list 7z ours"].push_back(run_ms({self, "--list-once", sz}));
    t["list 7z 7z l -slt -ba"].push_back(run_ms({"7z", "l", "-slt", "-ba", "-sccUTF-8", "--", sz}));
    for (const auto& [name, cmd] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"extract zip ours", {self, "--extract-once", zip, out}},
             {"extract zip unzip -q", {"unzip", "-q", zip, "-d", out}},
             {"extract tar.gz ours", {self, "--extract-once", tgz, out}},
             {"extract tar.gz tar -xzf", {"tar", "-xzf", tgz, "-C", out}},
             {"unpack tar.gz ours", {self, "--unpack-once", tgz, out}},
             {"extract tar.gz+logs ours", {self, "--extract-once", logs_tgz, out}},
             {"extract tar.gz+logs tar -xzf", {"tar", "-xzf", logs_tgz, "-C", out}},
             {"extract tar.xz ours", {self, "--extract-once", txz, out}},
             {"extract tar.xz xz -T0 -d | tar -x",
              {"sh", "-c", fmt::format("xz -T0 -d < '{}' | tar -xf - -C '{}'", txz, out)}},
             {"unpack tar.xz ours", {self, "--unpack-once", txz, out}},
             {"extract 7z ours", {self, "--extract-once", sz, out}},
             {"extract 7z 7z x", {"7z", "x", "-y", "-bso0", "-o" + out, "--", sz}},
             {"unpack 7z ours", {self, "--unpack-once", sz, out}}}) {
      sh("rm -rf '" + out + "' && mkdir '" + out + "'");
      t[name].push_back(run_ms(cmd));
    }
  }

  // The cache hit in-process.
  clear_listing_cache();
  (void)list_archive(zip);
  std::vector<double> hits;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = Clock::now();
    auto l = list_archive(zip);
    hits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!l) return 1;
  }
  std::string calls = "strace not available";
  const std::string trace = base + "/hit.strace";
  if (sh(fmt::format("strace -qq -o '{}' '{}' --hit-once '{}' 2>/dev/null", trace, self, zip)) == 0) {
    std::ifstream in(trace);
    std::string line;
    int markers = 0;
    std::vector<std::string> between;
    while (std::getline(in, line)) {
      if (line.starts_with("getppid(")) {
        ++markers;
        continue;
      }
      if (markers == 1) between.push_back(line.substr(0, line.find('(')));
    }
    calls = fmt::format("{} system call(s): {}", between.size(), fmt::join(between, ", "));
  }

  auto row = [&](const std::string& ours, const std::string& ref) {
    const double a = median(t[ours]), b = median(t[ref]);
    std::printf("  %-26s %9.1f ms   %-34s %9.1f ms   ratio %.2f\n", ours.c_str(), a, ref.c_str(), b, a / b);
  };
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  // The middle half of the runs: when the two ranges do not overlap, the order is told.
  auto quartiles = [&](const std::string& name) {
    std::vector<double> v = t[name];
    std::sort(v.begin(), v.end());
    return std::pair(v[v.size() / 4], v[v.size() * 3 / 4]);
  };
  std::printf("zip listing of %d members, %d runs in pairs (load average %.1f when done):\n", files, list_runs,
              load[0]);
  for (const char* name : {"list ours", "list unzip -Z1", "list bsdtar -tvf"}) {
    const auto [lo, hi] = quartiles(name);
    std::printf("  %-26s median %7.1f ms, middle half %.1f-%.1f ms\n", name, median(t[name]), lo, hi);
  }
  std::sort(pair_ratio.begin(), pair_ratio.end());
  std::printf("  ours / unzip -Z1: ratio of medians %.2f; median of pair ratios %.2f (middle half %.2f-%.2f)\n",
              median(t["list ours"]) / median(t["list unzip -Z1"]), median(pair_ratio),
              pair_ratio[pair_ratio.size() / 4], pair_ratio[pair_ratio.size() * 3 / 4]);
  std::printf("medians of %d runs (wall time, fresh process each; load average %.1f when done):\n", runs, load[0]);
  row("list ours", "list unzip -Z1");
  row("list ours", "list bsdtar -tvf");
  row("extract zip ours", "extract zip unzip -q");
  row("extract tar.gz ours", "extract tar.gz tar -xzf");
  row("unpack tar.gz ours", "extract tar.gz tar -xzf");
  row("extract tar.gz+logs ours", "extract tar.gz+logs tar -xzf");
  row("list tar.xz ours", "list tar.xz tar -tJf");
  row("extract tar.xz ours", "extract tar.xz xz -T0 -d | tar -x");
  row("unpack tar.xz ours", "extract tar.xz xz -T0 -d | tar -x");
  row("list 7z ours", "list 7z 7z l -slt -ba");
  row("extract 7z ours", "extract 7z 7z x");
  row("unpack 7z ours", "extract 7z 7z x");
  std::printf("listing-cache hit: median %.2f us in-process; %s\n", median(hits), calls.c_str());
  sh("rm -rf '" + base + "'");
  return 0;
}
