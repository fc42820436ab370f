// bench_search: find files against the command-line finders on one generated tree.
//
// The tree (made once, kept under the work folder, which should be on a disk: /tmp may
// live in memory): folders up to 10 deep, files of mixed sizes (most a few KiB, a few up
// to 512 KiB) of words, some of them not ASCII, 5 % hidden names, 1 % symbolic links (some
// dangling), an ASCII needle in about 1 % of the files and one with other letters in about
// 1 % (in either case). Ours runs in this process through the search thread's body with an
// event sink that keeps the hits; the reference tools run as processes with their output
// thrown away. Rounds alternate the contenders; medians. A content search is set beside
// `rg` at its default thread count and on one thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/event_sink.h"
#include "measure.h"
#include "search/search_job.h"

using namespace dorvane;

namespace {

constexpr const char* kNeedle = "dorvaneneedle";
// Written as it is or in capitals; a case-sensitive search finds the first form only.
constexpr const char* kWideNeedle = "nadelöhrdorvane";
constexpr const char* kWideNeedleUpper = "NADELÖHRDORVANE";

// Keeps the hits, counts the batches.
class HitSink final : public EventSink {
 public:
  std::vector<std::string> paths;
  size_t batches = 0;
  void emit(std::string name, Json payload) override {
    if (name != "search-result") return;
    ++batches;
    for (const Json& h : payload["hits"]) paths.push_back(h["path"].get<std::string>());
  }
};

// Words in the proportions of a text: short common ones often, a few not ASCII.
const std::vector<std::string>& words() {
  static const std::vector<std::string> kWords = {
      "the",    "of",     "and",    "to",      "in",     "is",     "that",   "for",   "it",       "as",
      "was",    "with",   "be",     "by",      "on",     "not",    "he",     "this",  "are",      "or",
      "file",   "folder", "return", "value",   "struct", "const",  "string", "size",  "error",    "count",
      "Search", "Window", "panel",  "Buffer",  "index",  "offset", "result", "width", "height",   "update",
      "über",   "größe",  "café",   "naïve",   "façade", "Ärger",  "déjà",   "ключ",  "данные",   "επίσης",
      "0",      "1",      "42",     "1024",    "{",      "}",      "();",    "=",     "//",       "->",
      "while",  "break",  "switch", "default", "public", "static", "inline", "float", "unsigned", "namespace"};
  return kWords;
}

void write_bytes(const std::string& path, size_t size, std::mt19937_64& rng, const char* needle) {
  const auto& w = words();
  std::string s;
  s.reserve(size + 32);
  while (s.size() < size) {
    // Common words first: the square of a uniform number favours low indices.
    const uint64_t r = rng() % 1000;
    s += w[(r * r / 1000) * w.size() / 1000];
    s += rng() % 12 == 0 ? '\n' : ' ';
  }
  s.resize(size);
  const size_t n = needle ? std::strlen(needle) : 0;
  if (n && size > n + 2) s.replace(rng() % (size - n - 1), n, needle);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Makes the tree unless a finished one with the same entry count is there.
void make_tree(const std::string& root, size_t entries) {
  const std::string marker = root + "/.complete-" + std::to_string(entries);
  if (::access(marker.c_str(), F_OK) == 0) return;
  std::system(fmt::format("rm -rf '{}'", root).c_str());
  ::mkdir(root.c_str(), 0755);
  std::mt19937_64 rng(20261218);
  struct Dir {
    std::string path;
    int depth;
  };
  std::vector<Dir> dirs{{root, 0}};
  const size_t ndirs = entries / 20;
  auto hidden = [&] { return rng() % 100 < 5 ? "." : ""; };
  for (size_t i = 1; i < ndirs; ++i) {
    // Prefer recent folders so that the tree grows deep (down to 10 levels).
    const Dir& parent = dirs[dirs.size() - 1 - rng() % std::min<size_t>(dirs.size(), 40)];
    const Dir d = parent.depth >= 10 ? dirs[rng() % std::min<size_t>(dirs.size(), 10)] : parent;
    Dir child{fmt::format("{}/{}dir{}", d.path, hidden(), i), d.depth + 1};
    ::mkdir(child.path.c_str(), 0755);
    dirs.push_back(child);
  }
  static const char* kExt[] = {"txt", "rs", "md", "c", "h", "json", "log", "bin", "toml", "py"};
  std::vector<std::string> files;
  for (size_t i = dirs.size(); i < entries; ++i) {
    const std::string& dir = dirs[rng() % dirs.size()].path;
    if (rng() % 100 == 0 && !files.empty()) {
      // a link to a file, to a folder, or to nothing
      const uint64_t k = rng() % 3;
      const std::string target = k == 0   ? files[rng() % files.size()]
                                 : k == 1 ? dirs[rng() % dirs.size()].path
                                          : dir + "/missing";
      ::symlink(target.c_str(), fmt::format("{}/{}link{}.{}", dir, hidden(), i, kExt[rng() % 10]).c_str());
      continue;
    }
    const uint64_t r = rng() % 1000;
    const size_t size = r < 950 ? rng() % 2048 : r < 995 ? 2048 + rng() % (30 * 1024) : 32768 + rng() % (480 * 1024);
    const std::string path = fmt::format("{}/{}file{}.{}", dir, hidden(), i, kExt[rng() % 10]);
    const uint64_t k = rng() % 200;
    write_bytes(path, size, rng, k < 2 ? kNeedle : k == 2 ? kWideNeedle : k == 3 ? kWideNeedleUpper : nullptr);
    files.push_back(path);
  }
  write_bytes(marker, 0, rng, nullptr);
  ::unlink(marker.c_str());  // the marker must not be found by the searches...
  const int fd = ::open((root + "/../.bench-search-v2-" + std::to_string(entries)).c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

bool tree_done(const std::string& root, size_t entries) {
  return ::access((root + "/../.bench-search-v2-" + std::to_string(entries)).c_str(), F_OK) == 0;
}

std::vector<std::string> output_lines(const std::string& cmd) {
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = ::getline(&line, &cap, p)) > 0) {
    std::string s(line, static_cast<size_t>(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '/')) s.pop_back();
    out.push_back(std::move(s));
  }
  std::free(line);
  ::pclose(p);
  return out;
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct Ours {
  double ms = 0;
  std::vector<std::string> paths;
  size_t batches = 0;
};

size_t g_threads = search::ContentPool::default_threads();  // --threads: content test workers

Ours run_ours(const search::SearchRequest& r) {
  auto task = search::prepare_search(r);
  if (!task) {
    fmt::print(stderr, "{}\n", task.error());
    std::exit(1);
  }
  HitSink sink;
  task->control = std::make_shared<jobs::JobControl>();
  task->sink = &sink;
  task->content_threads = g_threads;
  const auto t0 = std::chrono::steady_clock::now();
  search::search_job_thread(*task);
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), std::move(sink.paths), sink.batches};
}

std::string same_hits(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a == b) return fmt::format("identical ({} hits)", a.size());
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  return fmt::format("DIFFERENT: {} only ours (first: {}), {} only theirs (first: {})", only_a.size(),
                     only_a.empty() ? "-" : only_a[0], only_b.size(), only_b.empty() ? "-" : only_b[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/dorvane-bench-search";
  std::string only;          // --only PATTERN: ours alone, for a profiler
  std::string only_content;  // --only-content NEEDLE: the same for a content search
  int runs = 9;
  size_t entries = 200000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") work = argv[i + 1];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--entries") entries = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--only") only = argv[i + 1];
    if (a == "--only-content") only_content = argv[i + 1];
    if (a == "--threads") g_threads = std::strtoul(argv[i + 1], nullptr, 10);
  }
  ::mkdir(work.c_str(), 0755);
  const std::string root = work + "/tree";
  if (!tree_done(root, entries)) {
    fmt::print("making the tree of {} entries under {}...\n", entries, root);
    make_tree(root, entries);
  }
  if (!only.empty() || !only_content.empty()) {
    for (int r = 0; r < runs; ++r)
      fmt::print("ours: {:.1f} ms\n", run_ours({root, only, only_content, false, true}).ms);
    return 0;
  }
  fmt::print("tree: {} ({} entries by find)\n", root,
             output_lines(fmt::format("find '{}' -mindepth 1 | wc -l", root)).at(0));

  struct Contender {
    std::string name;
    std::vector<std::string> argv;
  };
  struct Scenario {
    std::string title;
    search::SearchRequest request;
    std::vector<Contender> others;
  };
  // rg and fdfind on as many threads as they choose, then on one; -uuu and -HI: hidden
  // names and ignore files as ours treats them.
  auto fd = [&](const std::string& glob) {
    return std::vector<Contender>{{"fdfind -HI -i --glob", {"fdfind", "-HI", "-i", "--glob", glob, root}},
                                  {"fdfind -HI -j1 -i --glob", {"fdfind", "-HI", "-j1", "-i", "--glob", glob, root}}};
  };
  auto rg = [&](const std::string& needle, bool fold, bool with_grep) {
    std::vector<std::string> flags = {"-uuu", "-F", "-l"};
    if (fold) flags.push_back("-i");
    std::vector<Contender> out;
    for (bool one : {false, true}) {
      Contender c{"rg", {"rg"}};
      if (one) c.argv.push_back("-j1");
      c.argv.insert(c.argv.end(), flags.begin(), flags.end());
      for (size_t i = 1; i < c.argv.size(); ++i) c.name += " " + c.argv[i];
      c.argv.push_back(needle);
      c.argv.push_back(root);
      out.push_back(std::move(c));
    }
    if (with_grep) out.push_back({fold ? "grep -rlFi" : "grep -rlF", {"grep", fold ? "-rlFi" : "-rlF", needle, root}});
    return out;
  };
  const std::vector<Scenario> scenarios = {
      {"name '*.rs' (case-insensitive, hidden included)", {root, "*.rs", "", false, true}, fd("*.rs")},
      {"name 'file1' (a plain word: *file1*)", {root, "file1", "", false, true}, fd("*file1*")},
      {"content 'dorvaneneedle' (case-sensitive, every name)",
       {root, "", kNeedle, true, true},
       rg(kNeedle, false, true)},
      {"content 'DorvaneNeedle' (case-insensitive ASCII)",
       {root, "", "DorvaneNeedle", false, true},
       rg("DorvaneNeedle", true, true)},
      {"content 'nadelöhrdorvane' (case-sensitive, not ASCII)",
       {root, "", kWideNeedle, true, true},
       rg(kWideNeedle, false, false)},
      {"content 'NadelÖhrDorvane' (case-insensitive, not ASCII)",
       {root, "", "NadelÖhrDorvane", false, true},
       rg("NadelÖhrDorvane", true, false)},
  };

  for (Scenario s : scenarios) {
    fmt::print("\n{}\n", s.title);
    std::erase_if(s.others, [](const Contender& c) {
      if (on_path(c.argv[0])) return false;
      fmt::print("  {}: missing ({} installs it)\n", c.argv[0], "scripts/setup-deps.sh");
      return true;
    });
    // Hits first, once each (this also warms the page cache).
    const Ours first = run_ours(s.request);
    for (const Contender& c : s.others) {
      std::string cmd;
      for (const auto& a : c.argv) cmd += "'" + a + "' ";
      fmt::print("  hits vs {:<26} {}\n", c.name, same_hits(first.paths, output_lines(cmd)));
    }
    std::vector<double> ours;
    std::vector<std::vector<double>> theirs(s.others.size());
    size_t batches = 0;
    for (int r = 0; r < runs; ++r) {
      const Ours o = run_ours(s.request);
      ours.push_back(o.ms);
      batches = o.batches;
      for (size_t k = 0; k < s.others.size(); ++k) theirs[k].push_back(bench::run_measured(s.others[k].argv).ms);
    }
    const double m = bench::median(ours);
    fmt::print("  {:<32} {:8.1f} ms   ({} batches)\n", "ours", m, batches);
    for (size_t k = 0; k < s.others.size(); ++k) {
      const double t = bench::median(theirs[k]);
      fmt::print("  {:<32} {:8.1f} ms   ours/theirs {:.2f}x\n", s.others[k].name, t, m / t);
    }
  }
  return 0;
}
