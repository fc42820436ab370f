// Copies one 2 GiB file and a tree of 20,000 small files, on one file system and from
// /dev/shm to the disk, with our engine and with cp and rsync; then digests one 1 GiB file
// with our three hashers and with xxh128sum, b3sum and openssl. Caches are warm for every
// contender alike; each copy starts with an empty destination after a sync.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "jobs/job_progress.h"
#include "transfer/digest.h"
#include "transfer/engine.h"
#include "transfer/fs_util.h"

extern char** environ;

using namespace dorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program with its output thrown away; false when it cannot start or fails.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have(const std::string& prog) { return run({"sh", "-c", "command -v " + prog + " >/dev/null"}); }

double seconds(const std::function<bool()>& fn, bool* ok = nullptr) {
  const auto t0 = Clock::now();
  const bool r = fn();
  if (ok) *ok = r;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write_random_file(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint64_t> buf(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (uint64_t done = 0; done < size;) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, buf.size() * 8));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    done += n;
  }
  ::close(fd);
}

void make_tree(const std::string& root, int files) {
  transfer::make_dirs(root);
  for (int i = 0; i < files; ++i) {
    const std::string dir = fmt::format("{}/d{:03}", root, i / 100);
    if (i % 100 == 0) transfer::make_dirs(dir);
    write_random_file(fmt::format("{}/f{:05}.dat", dir, i), 1024 + static_cast<uint64_t>(i % 7) * 1000);
  }
}

bool our_copy(const std::string& src, const std::string& dst_dir, std::optional<VerifyHash> verify) {
  auto control = std::make_shared<jobs::JobControl>();
  uint64_t reports = 0;
  jobs::JobProgress p(1, false, ConflictPolicy::Overwrite, verify, control, [&](const jobs::JobProgressPayload&) { ++reports; });
  transfer::run_transfer(p, {{src, std::nullopt}}, dst_dir);
  return p.failed.empty() && p.done_files == p.total_files;
}

void fresh(const std::string& dir) {
  transfer::remove_tree(dir);
  transfer::make_dirs(dir);
  ::sync();
}

struct Row {
  std::string what;
  std::vector<std::pair<std::string, double>> cells;
};

void print_rows(const std::vector<Row>& rows, double bytes) {
  for (const Row& r : rows) {
    std::string line = fmt::format("  {:<34}", r.what);
    for (const auto& [name, s] : r.cells) {
      if (s < 0)
        line += fmt::format(" | {:>14} {:>8}", name, "n/a");
      else if (bytes > 0)
        line += fmt::format(" | {:>14} {:6.2f} s {:6.0f} MB/s", name, s, bytes / s / 1e6);
      else
        line += fmt::format(" | {:>14} {:6.2f} s", name, s);
    }
    std::puts(line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string disk = argc > 1 ? argv[1] : "/var/tmp/dorvane-bench";
  const std::string shm = "/dev/shm/dorvane-bench";
  const uint64_t big = argc > 2 ? std::stoull(argv[2]) : (2ULL << 30);
  const int small = argc > 3 ? std::stoi(argv[3]) : 20000;
  transfer::remove_tree(disk);
  transfer::remove_tree(shm);
  transfer::make_dirs(disk + "/src");
  transfer::make_dirs(shm + "/src");
  std::printf("preparing: %.1f GiB file and %d small files on %s and %s\n", big / 1073741824.0, small, disk.c_str(), shm.c_str());
  write_random_file(disk + "/src/big.bin", big);
  write_random_file(shm + "/src/big.bin", big);
  make_tree(disk + "/src/tree", small);
  make_tree(shm + "/src/tree", small);
  const auto tree_bytes = transfer::count_tree(disk + "/src/tree").bytes;
  const bool rsync_ok = have("rsync");

  for (const auto& [label, from] : {std::pair<std::string, std::string>{"same file system (disk -> disk)", disk},
                                    {"/dev/shm -> disk", shm}}) {
    std::printf("\n%s\n", label.c_str());
    for (const auto& [item, bytes] : {std::pair<std::string, double>{"big.bin", double(big)}, {"tree", double(tree_bytes)}}) {
      const std::string src = from + "/src/" + item;
      const std::string out = disk + "/out";
      Row r{item, {}};
      bool ok = false;
      fresh(out);
      double s = seconds([&] { return our_copy(src, out, std::nullopt); }, &ok);
      r.cells.emplace_back("ours", ok ? s : -1);
      fresh(out);
      s = seconds([&] { return our_copy(src, out, VerifyHash::Xxh3); }, &ok);
      r.cells.emplace_back("ours+xxh3", ok ? s : -1);
      fresh(out);
      s = seconds([&] { return run({"cp", "--reflink=never", "-r", src, out + "/"}); }, &ok);
      r.cells.emplace_back("cp", ok ? s : -1);
      fresh(out);
      if (rsync_ok) {
        s = seconds([&] { return run({"rsync", "-a", "--whole-file", src, out + "/"}); }, &ok);
        r.cells.emplace_back("rsync", ok ? s : -1);
      } else {
        r.cells.emplace_back("rsync", -1);
      }
      print_rows({r}, bytes);
    }
  }

  // Digests of one 1 GiB file in /dev/shm, single-threaded everywhere.
  const std::string gib = shm + "/one.gib";
  write_random_file(gib, 1ULL << 30);
  std::printf("\ndigest of 1 GiB in /dev/shm\n");
  const auto ours = [&](VerifyHash h) {
    return seconds([&] {
      transfer::VerifyHasher hasher(h);
      const int fd = ::open(gib.c_str(), O_RDONLY | O_CLOEXEC);
      auto buf = std::make_unique_for_overwrite<char[]>(4 << 20);
      for (ssize_t n; (n = ::read(fd, buf.get(), 4 << 20)) > 0;) hasher.update(buf.get(), static_cast<size_t>(n));
      ::close(fd);
      return !hasher.finish().empty();
    });
  };
  const auto tool = [&](std::vector<std::string> argv) {
    bool ok = false;
    const double s = seconds([&] { return run(argv); }, &ok);
    return ok ? s : -1.0;
  };
  print_rows({{"XXH3-128", {{"ours", ours(VerifyHash::Xxh3)}, {"xxh128sum", tool({"xxh128sum", gib})}}},
              {"BLAKE3", {{"ours", ours(VerifyHash::Blake3)}, {"b3sum -t1", tool({"b3sum", "--num-threads", "1", gib})}}},
              {"SHA-256", {{"ours", ours(VerifyHash::Sha256)}, {"openssl", tool({"openssl", "dgst", "-sha256", gib})}}}},
             double(1ULL << 30));

  transfer::remove_tree(disk);
  transfer::remove_tree(shm);
  return 0;
}
