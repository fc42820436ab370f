// Copies one big file and a tree of small files, on one file system and from /dev/shm to
// the disk, with our engine and with cp and rsync; then digests one 1 GiB file with our
// three hashers and with xxh128sum, b3sum and openssl. Every case runs several times, the
// contenders taking turns in a rotating order, and the median is printed with the fastest
// and slowest run beside it. Caches are warm for every contender alike; each copy starts
// with an empty destination after a sync.
//
// A verified copy of ours flushes every file to the device, drops its cached pages and
// reads it back. Two references do the same work with standard tools: "cp+sync+xxh" flushes
// once for the whole copy (far cheaper for many small files, and not what our check asks),
// "rsync-fsync+xxh" flushes every file as we do. Both then drop the copy's pages and run
// xxh128sum over the source and the copy.
//
// Copies of the small-file tree are kept until the end instead of being removed before the
// next run: on ext4 without a journal, creating a file skips every inode of its group
// deleted within the last dirty_expire_centisecs (ten minutes on some machines), one
// lookup each, so a run right after removing 20,000 files would pay for that removal.
//
// Last, BLAKE3 over a file read from the device (ours and b3sum), and a verified copy of one
// big file with BLAKE3 on the disk beside "cp+sync+drop+b3sum":
// cp, sync, the whole page cache dropped, then b3sum (on every core) over the copy. The
// reference never digests the source, which ours does while it copies, so it is the
// cheaper of the two. Every run of either starts with the page cache dropped, so both read
// the source from the device once. Dropping the cache needs root; without it the case is
// left out.
//
// Run: bench_transfer [disk folder] [big file bytes] [small files] [runs] [cases]
// where cases is any of copy, digest, b3read, b3verify joined by commas (all of them by
// default).
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "jobs/job_progress.h"
#include "transfer/digest.h"
#include "transfer/engine.h"
#include "transfer/fs_util.h"
#include "transfer/hash_file.h"

extern char** environ;

using namespace dorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program with its output thrown away (xxh128sum draws progress on stderr); false
// when it cannot start or fails.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have(const std::string& prog) { return run({"sh", "-c", "command -v " + prog + " >/dev/null"}); }

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return fmt::format("{} {} {} (1, 5, 15 min) on {} processors", a, b, c, ::sysconf(_SC_NPROCESSORS_ONLN));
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
  jobs::JobProgress p(1, false, ConflictPolicy::Overwrite, verify, control,
                      [&](const jobs::JobProgressPayload&) { ++reports; });
  transfer::run_transfer(p, {{src, std::nullopt}}, dst_dir);
  return p.failed.empty() && p.done_files == p.total_files;
}

// Drops the cached pages of every file below root, as our check does for each copy.
bool drop_pages(const std::string& root) {
  return ::nftw(
             root.c_str(),
             [](const char* path, const struct stat*, int type, struct FTW*) {
               if (type == FTW_F) {
                 const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
                 if (fd >= 0) {
                   ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                   ::close(fd);
                 }
               }
               return 0;
             },
             64, FTW_PHYS) == 0;
}

bool xxh_both(const std::string& src, const std::string& out) {
  return run({"sh", "-c", "find \"$1\" \"$2\" -type f -print0 | xargs -0 xxh128sum", "sh", src, out});
}

struct Contender {
  std::string name;
  std::function<bool()> body;
  std::function<void()> before;  // untimed
  std::vector<double> times;
  bool failed = false;
};

// Every contender runs `runs` times; round r starts with contender r (mod n), so none is
// always first after the preparation or always last.
void measure(std::vector<Contender>& cs, int runs) {
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < cs.size(); ++k) {
      Contender& c = cs[(k + static_cast<size_t>(r)) % cs.size()];
      if (c.failed) continue;
      if (c.before) c.before();
      const auto t0 = Clock::now();
      const bool ok = c.body();
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      if (ok) c.times.push_back(s);
      else c.failed = true;
    }
  }
}

double median_of(const Contender& c) {
  std::vector<double> t = c.times;
  std::sort(t.begin(), t.end());
  const size_t n = t.size();
  return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

std::string cell(const Contender& c, double bytes) {
  if (c.failed || c.times.empty()) return fmt::format("{:>16} {:>30}", c.name, "failed or missing");
  std::vector<double> t = c.times;
  std::sort(t.begin(), t.end());
  const double median = median_of(c);
  return fmt::format("{:>16} {:6.2f} s {:5.0f} MB/s ({:.2f}-{:.2f})", c.name, median, bytes / median / 1e6, t.front(),
                     t.back());
}

// The whole page cache written out and dropped; false without the right to.
bool drop_page_cache() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "3\n", 2) == 2;
  ::close(fd);
  return ok;
}

void print_row(const std::string& what, const std::vector<Contender>& cs, double bytes) {
  std::string line = fmt::format("  {:<18}", what);
  for (const Contender& c : cs) line += " |" + cell(c, bytes);
  // Ours against the first reference, medians of the same runs.
  if (cs.size() >= 2 && !cs[0].failed && !cs[1].failed && !cs[0].times.empty() && !cs[1].times.empty())
    line += fmt::format(" | {}/{} {:.2f}x", cs[0].name, cs[1].name, median_of(cs[0]) / median_of(cs[1]));
  std::puts(line.c_str());
  std::fflush(stdout);
}

// Copies of the big file and the tree, plain and verified with XXH3, against cp and rsync.
void copies(const std::string& disk, const std::string& shm, uint64_t big, int small, int runs) {
  std::printf("preparing: %.1f GiB file and %d small files on %s and %s; %d runs per case, median (fastest-slowest)\n",
              big / 1073741824.0, small, disk.c_str(), shm.c_str(), runs);
  write_random_file(disk + "/src/big.bin", big);
  write_random_file(shm + "/src/big.bin", big);
  make_tree(disk + "/src/tree", small);
  make_tree(shm + "/src/tree", small);
  const auto tree_bytes = transfer::count_tree(disk + "/src/tree").bytes;
  const bool rsync_ok = have("rsync");
  const bool xxh_ok = have("xxh128sum");

  const std::string out = disk + "/out";
  // Each run copies into a folder of its own; a big copy is removed before the next run.
  std::string target;
  int run_no = 0;
  bool keep_previous = false;  // this case copies the tree
  bool target_holds_tree = false;
  const auto reset_out = [&] {
    if (!target.empty() && !target_holds_tree) transfer::remove_tree(target);
    target_holds_tree = keep_previous;
    target = fmt::format("{}/run-{}", out, ++run_no);
    transfer::make_dirs(target);
    ::sync();
  };
  for (const auto& [label, from] :
       {std::pair<std::string, std::string>{"same file system (disk -> disk)", disk}, {"/dev/shm -> disk", shm}}) {
    std::printf("\n%s\n", label.c_str());
    for (const auto& [item, bytes] :
         {std::pair<std::string, double>{"big.bin", double(big)}, {"tree", double(tree_bytes)}}) {
      const std::string src = from + "/src/" + item;
      keep_previous = item == "tree";
      const auto copy = [&, item = item] { return target + "/" + item; };
      std::vector<Contender> plain = {
          {"ours", [&] { return our_copy(src, target, std::nullopt); }, reset_out, {}, false},
          {"cp",
           [&] {
             return run({"cp", "--reflink=never", "-r", src, target + "/"});
           },
           reset_out,
           {},
           false},
          {"rsync",
           [&] {
             return rsync_ok && run({"rsync", "-a", "--whole-file", src, target + "/"});
           },
           reset_out,
           {},
           false},
      };
      std::vector<Contender> verified = {
          {"ours+xxh3", [&] { return our_copy(src, target, VerifyHash::Xxh3); }, reset_out, {}, false},
          {"cp+sync+xxh",
           [&] {
             return xxh_ok && run({"cp", "--reflink=never", "-r", src, target + "/"}) && run({"sync"}) &&
                    drop_pages(copy()) && xxh_both(src, copy());
           },
           reset_out,
           {},
           false},
          {"rsync-fsync+xxh",
           [&] {
             return xxh_ok && rsync_ok && run({"rsync", "-a", "--whole-file", "--fsync", src, target + "/"}) &&
                    drop_pages(copy()) && xxh_both(src, copy());
           },
           reset_out,
           {},
           false},
      };
      measure(plain, runs);
      print_row(item, plain, bytes);
      measure(verified, runs);
      print_row(item + " verified", verified, bytes);
    }
  }
  // The tree copies of every case go only now; see the note at the top.
  transfer::remove_tree(out);
}

// Digests of one 1 GiB file in /dev/shm. Ours is the engine's own reading of a file for
// its check, which hashes BLAKE3 on several cores and the others on one: b3sum is run both
// on one thread and on all of them.
void digests(const std::string& shm, int runs) {
  const std::string gib = shm + "/one.gib";
  write_random_file(gib, 1ULL << 30);
  std::printf("\ndigest of 1 GiB in /dev/shm\n");
  const auto ours = [&](VerifyHash h) {
    return [&gib, h] {
      auto control = std::make_shared<jobs::JobControl>();
      jobs::JobProgress p(1, false, ConflictPolicy::Overwrite, h, control, [](const jobs::JobProgressPayload&) {});
      return transfer::hash_file(p, gib, h, false).has_value();
    };
  };
  const auto tool = [](std::vector<std::string> argv) { return [argv] { return run(argv); }; };
  struct Digest {
    const char* what;
    VerifyHash h;
    const char* tool_name;
    std::vector<std::string> argv;
  };
  for (const Digest& d : {Digest{"XXH3-128", VerifyHash::Xxh3, "xxh128sum", {"xxh128sum", gib}},
                          Digest{"BLAKE3", VerifyHash::Blake3, "b3sum", {"b3sum", gib}},
                          Digest{"SHA-256", VerifyHash::Sha256, "openssl", {"openssl", "dgst", "-sha256", gib}}}) {
    std::vector<Contender> cs = {{"ours", ours(d.h), {}, {}, false}, {d.tool_name, tool(d.argv), {}, {}, false}};
    if (d.h == VerifyHash::Blake3)
      cs.push_back({"b3sum -t1", tool({"b3sum", "--num-threads", "1", gib}), {}, {}, false});
    measure(cs, runs);
    print_row(d.what, cs, double(1ULL << 30));
  }
}

// One big file copied with a BLAKE3 check, beside cp, sync, a dropped page cache and b3sum
// over the copy. Every run starts with the page cache dropped (untimed), so the source is
// read from the device by both.
void blake3_verified_copy(const std::string& disk, uint64_t big, int runs) {
  if (!drop_page_cache()) {
    std::printf("\nverified copy with BLAKE3: left out (dropping the page cache needs root)\n");
    return;
  }
  const std::string src = disk + "/b3/big.bin";
  transfer::make_dirs(disk + "/b3");
  write_random_file(src, big);
  std::printf("\nverified copy of %.1f GiB with BLAKE3 on %s, %d runs, median (fastest-slowest)\n", big / 1073741824.0,
              disk.c_str(), runs);
  const std::string out = disk + "/b3/out";
  std::string target;
  int run_no = 0;
  const auto reset_out = [&] {
    if (!target.empty()) transfer::remove_tree(target);
    target = fmt::format("{}/run-{}", out, ++run_no);
    transfer::make_dirs(target);
    drop_page_cache();
  };
  const bool b3_ok = have("b3sum");
  std::vector<Contender> cs = {
      {"ours+blake3", [&] { return our_copy(src, target, VerifyHash::Blake3); }, reset_out, {}, false},
      {"cp+sync+drop+b3sum",
       [&] {
         return b3_ok && run({"cp", "--reflink=never", src, target + "/"}) && drop_page_cache() &&
                run({"b3sum", target + "/big.bin"});
       },
       reset_out,
       {},
       false},
  };
  measure(cs, runs);
  print_row("big.bin verified", cs, double(big));
  transfer::remove_tree(out);
}

// The read-back alone: one big file digested with BLAKE3 from the device (the page cache
// dropped before every run, untimed), ours beside b3sum on every core.
void blake3_cold_read(const std::string& disk, uint64_t big, int runs) {
  if (!drop_page_cache()) {
    std::printf("\nBLAKE3 read from the device: left out (dropping the page cache needs root)\n");
    return;
  }
  const std::string file = disk + "/b3/cold.bin";
  transfer::make_dirs(disk + "/b3");
  write_random_file(file, big);
  std::printf("\nBLAKE3 of %.1f GiB read from the device on %s, %d runs, median (fastest-slowest)\n",
              big / 1073741824.0, disk.c_str(), runs);
  const auto cold = [] { drop_page_cache(); };
  std::vector<Contender> cs = {
      {"ours",
       [&] {
         auto control = std::make_shared<jobs::JobControl>();
         jobs::JobProgress p(1, false, ConflictPolicy::Overwrite, VerifyHash::Blake3, control,
                             [](const jobs::JobProgressPayload&) {});
         return transfer::hash_file(p, file, VerifyHash::Blake3, true).has_value();
       },
       cold,
       {},
       false},
      {"b3sum",
       [&] {
         return run({"b3sum", file});
       },
       cold,
       {},
       false},
  };
  measure(cs, runs);
  print_row("cold.bin", cs, double(big));
  ::unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string disk = argc > 1 ? argv[1] : "/var/tmp/dorvane-bench";
  const std::string shm = "/dev/shm/dorvane-bench";
  const uint64_t big = argc > 2 ? std::stoull(argv[2]) : (2ULL << 30);
  const int small = argc > 3 ? std::stoi(argv[3]) : 20000;
  const int runs = argc > 4 ? std::max(1, std::stoi(argv[4])) : 5;
  const std::string cases = argc > 5 ? argv[5] : "copy,digest,b3read,b3verify";
  const auto wanted = [&](const std::string& name) {
    return ("," + cases + ",").find("," + name + ",") != std::string::npos;
  };
  transfer::remove_tree(disk);
  transfer::remove_tree(shm);
  transfer::make_dirs(disk + "/src");
  transfer::make_dirs(shm + "/src");
  std::printf("load at start: %s\n", load_average().c_str());
  if (wanted("copy")) copies(disk, shm, big, small, runs);
  if (wanted("digest")) digests(shm, runs);
  if (wanted("b3read")) blake3_cold_read(disk, big, runs);
  if (wanted("b3verify")) blake3_verified_copy(disk, big, runs);
  transfer::remove_tree(disk);
  transfer::remove_tree(shm);
  std::printf("\nload at end: %s\n", load_average().c_str());
  return 0;
}
