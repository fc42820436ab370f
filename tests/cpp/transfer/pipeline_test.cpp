// Verified copies of many small files, whose flushes and read-backs run behind the copying:
// the records keep the order of a copy made one file at a time, each file is recorded
// "verified" only once its own copy was read back (a copy spoilt after it was written is
// caught and retried), and a cancel leaves no copy without its record. Jobs run on the
// test's thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "transfer/digest.h"
#include "transfer/fs_util.h"
#include "transfer/verify_pipeline.h"

using namespace dorvane;
using namespace dorvane::test;

namespace {

// A tree whose records interleave small files (checked behind) with entries recorded at
// once: a file too big to be checked behind, a named pipe (skipped) and nested folders.
void make_mixed_tree(const std::string& root) {
  for (int d = 0; d < 4; ++d) {
    const std::string dir = fmt::format("{}/d{}", root, d);
    make_dirs(dir + "/inner");
    for (int i = 0; i < 40; ++i)
      write_file(fmt::format("{}/f{:02}", dir, i), pattern_bytes(1000 + static_cast<size_t>(i) * 37, i + d));
    for (int i = 0; i < 5; ++i) write_file(fmt::format("{}/inner/g{}", dir, i), pattern_bytes(500, i));
  }
  write_file(root + "/d1/big", pattern_bytes(3 * 1024 * 1024, 9));
  ASSERT_EQ(::mkfifo((root + "/d2/pipe").c_str(), 0644), 0);
  write_file(root + "/d3/empty", "");
}

std::vector<std::string> record_lines(const EngineRun& r) {
  std::vector<std::string> out;
  for (const auto& f : r.records())
    out.push_back(fmt::format("{} -> {}: {}", f.src, f.dst, kRecordStatuses.name(f.status)));
  return out;
}

// Names in a folder in the order the folder gives them, which is the order of the copy.
std::vector<std::string> listed_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> files_below(const std::string& root) {
  std::vector<std::string> found;
  transfer::walk_tree(root, true, [&](const std::string& dir, std::string_view name, const struct stat* st) {
    if (st && !S_ISDIR(st->st_mode)) found.push_back(dir + "/" + std::string(name));
  });
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TEST(VerifiedPipeline, RecordsKeepTheOrderOfACopyMadeOneFileAtATime) {
  TempDir t;
  make_mixed_tree(t / "src");
  make_dirs(t / "plain");
  make_dirs(t / "checked");
  // A copy without a check makes its records one file at a time, in the walk's order.
  EngineRun plain(ConflictPolicy::Overwrite);
  plain.run({t / "src"}, t / "plain");
  EngineRun checked(ConflictPolicy::Overwrite, false, VerifyHash::Xxh3);
  uint64_t last_verified = 0;
  bool verified_went_back = false;
  checked.progress.emitter = [&](const jobs::JobProgressPayload& p) {
    checked.reports.push_back(p);
    verified_went_back |= p.verified_bytes < last_verified;
    last_verified = p.verified_bytes;
  };
  checked.run({t / "src"}, t / "checked");

  std::vector<std::string> expected;
  for (std::string line : record_lines(plain)) {
    const size_t at = line.find(t / "plain");
    line.replace(at, (t / "plain").size(), t / "checked");
    if (line.ends_with(": done")) line.replace(line.size() - 4, 4, "verified");
    expected.push_back(line);
  }
  EXPECT_EQ(record_lines(checked), expected);
  EXPECT_EQ(checked.last().state, JobState::Done);
  EXPECT_EQ(checked.last().verified_bytes, plain.last().done_bytes);
  EXPECT_EQ(checked.last().done_bytes, plain.last().done_bytes);
  EXPECT_EQ(checked.last().done_files, plain.last().done_files);
  EXPECT_FALSE(verified_went_back) << "verifiedBytes only grows";
  for (const std::string& f : files_below(t / "checked")) {
    const std::string src = (t / "src") + f.substr((t / "checked/src").size());
    EXPECT_EQ(read_file(f), read_file(src)) << f;
  }
}

// Something between us and the device spoils one copy after it was written: only the read
// back of that very file can see it. It is retried, and recorded "verified" only once a
// copy of it read back right; every other file in its place.
TEST(VerifiedPipeline, ACopySpoiltAfterItWasWrittenIsCaughtAndRetried) {
  TempDir t;
  make_dirs(t / "src");
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back(fmt::format("f{:03}", i));
    write_file(t / ("src/" + names.back()), pattern_bytes(2000 + static_cast<size_t>(i), i));
  }
  for (const std::string spoilt : {"f017", "f150"}) {
    SCOPED_TRACE(spoilt);
    const std::string out = t / ("out-" + spoilt);
    make_dirs(out);
    EngineRun r(ConflictPolicy::Overwrite, false, VerifyHash::Sha256);
    int spoils = 0;
    r.progress.after_chunk = [&](jobs::JobProgress& p) {
      if (p.phase != JobPhase::Copying || spoils > 0 || !p.current.ends_with("/" + spoilt)) return;
      ++spoils;
      const int fd = ::open((out + "/src/" + spoilt).c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "\xff", 1, 10), 1);
      ::close(fd);
    };
    r.run({t / "src"}, out);
    ASSERT_EQ(spoils, 1);
    std::vector<std::string> notices;
    for (const auto& p : r.reports)
      if (p.current.find("retry") != std::string::npos && (notices.empty() || notices.back() != p.current))
        notices.push_back(p.current);
    EXPECT_EQ(notices, std::vector<std::string>{(t / "src/") + spoilt +
                                                " \u2014 retry 1/3 after: Sha256 checksum mismatch after copy"});
    const auto recs = r.records();
    std::vector<std::string> order;
    for (const auto& f : recs) {
      EXPECT_EQ(f.status, RecordStatus::Verified) << f.src;
      if (f.src != t / "src") order.push_back(f.src.substr((t / "src/").size()));
    }
    EXPECT_EQ(order, listed_order(t / "src"));
    EXPECT_EQ(read_file(out + "/src/" + spoilt), read_file(t / ("src/" + std::string(spoilt))));
    EXPECT_EQ(r.last().verified_bytes, r.last().total_bytes);
  }
}

// Cancelled with checks in flight: what was checked is recorded, in order; what was not is
// removed; no copy stays without its record.
TEST(VerifiedPipeline, CancelLeavesNoCopyWithoutItsRecord) {
  TempDir t;
  make_dirs(t / "src");
  for (int i = 0; i < 300; ++i) write_file(t / fmt::format("src/f{:03}", i), pattern_bytes(3000, i));
  make_dirs(t / "out");
  EngineRun r(ConflictPolicy::Overwrite, false, VerifyHash::Blake3);
  int copied = 0;
  r.progress.after_chunk = [&](jobs::JobProgress& p) {
    if (p.phase == JobPhase::Copying && ++copied == 120) r.control->cancel();
  };
  r.run({t / "src"}, t / "out");
  EXPECT_EQ(r.last().state, JobState::Cancelled);
  std::vector<std::string> recorded;
  for (const auto& f : r.records()) {
    EXPECT_EQ(f.status, RecordStatus::Verified) << f.src;
    recorded.push_back(f.dst);
  }
  EXPECT_LT(recorded.size(), 120u);
  const std::vector<std::string> listed = listed_order(t / "src");
  for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], (t / "out/src/") + listed[i]);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(files_below(t / "out"), recorded);
}

// The pipeline on its own: a check fails for the bytes on disk, not for those written.
TEST(VerifiedPipeline, FlushAndCheckComparesWhatIsOnTheDevice) {
  TempDir t;
  write_file(t / "f", "the bytes of the copy");
  jobs::JobControl control;
  transfer::VerifyHasher h(VerifyHash::Xxh3);
  const std::string good = "the bytes of the copy";
  h.update(good.data(), good.size());
  const auto digest = h.finish();
  EXPECT_FALSE(transfer::flush_and_check(control, t / "f", VerifyHash::Xxh3, digest));
  write_file(t / "f", "the bytes of the cOpy");
  const auto e = transfer::flush_and_check(control, t / "f", VerifyHash::Xxh3, digest);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, transfer::ErrorKind::Retried);
  EXPECT_EQ(e->text, "Xxh3 checksum mismatch after copy");
  control.cancel();
  const auto c = transfer::flush_and_check(control, t / "f", VerifyHash::Xxh3, digest);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, transfer::ErrorKind::Cancelled);
}
