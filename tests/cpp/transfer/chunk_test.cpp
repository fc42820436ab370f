// Chunk boundaries of copying and reading back, on each way the bytes can travel: the
// kernel's copy within one file system, sendfile from another file system, and the piece
// buffer of a copy with a digest. Jobs run on the test's thread.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "transfer/chunking.h"
#include "transfer/fs_util.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * 1024;

// What one chunk after another leaves in doneBytes (copying) or verifiedBytes (reading back).
std::vector<uint64_t> chunk_ends(uint64_t offset, uint64_t size) {
  const uint64_t chunk = chunk_size_for(size);
  std::vector<uint64_t> ends;
  for (uint64_t at = offset; at < size;) ends.push_back(at = std::min(size, at + chunk));
  return ends;
}

}  // namespace

TEST(ChunkBoundaries, EveryWayOfCopyingKeepsTheBytesAndTheSteps) {
  TempDir t;
  ShmDir shm(t.path());
  // Around the smallest chunk, the piece size (128 KiB) and the largest chunk.
  const uint64_t sizes[] = {
      0,           1,       64 * KiB - 1, 64 * KiB,    64 * KiB + 1, 128 * KiB - 1, 128 * KiB, 128 * KiB + 1,
      4 * MiB - 1, 4 * MiB, 4 * MiB + 1,  10 * MiB + 3};
  struct Place {
    const char* name;
    std::string dir;
  };
  std::vector<Place> places = {{"same file system", t / "src"}};
  if (!shm.path.empty()) places.push_back({"from /dev/shm", shm.path});
  test::make_dirs(t / "src");
  for (const Place& place : places) {
    for (uint64_t size : sizes) {
      const std::string src = place.dir + "/f" + std::to_string(size);
      const std::string data = pattern_bytes(size, static_cast<unsigned>(size % 97));
      write_file(src, data);
      set_mtime(src, 1'600'000'000, 123456789);
      for (std::optional<VerifyHash> verify :
           {std::optional<VerifyHash>{}, std::optional<VerifyHash>{VerifyHash::Xxh3}}) {
        SCOPED_TRACE(::testing::Message()
                     << place.name << ", " << size << " bytes, " << (verify ? "verified" : "plain"));
        const std::string out = t / "out";
        transfer::remove_tree(out);
        test::make_dirs(out);
        EngineRun r(ConflictPolicy::Overwrite, false, verify);
        std::vector<uint64_t> copied, read_back;
        r.progress.after_chunk = [&](jobs::JobProgress& p) {
          if (p.phase == JobPhase::Copying) copied.push_back(p.done_bytes);
          else read_back.push_back(p.verified_bytes);
        };
        r.run({src}, out);
        const std::string dst = out + "/f" + std::to_string(size);
        ASSERT_EQ(r.records().size(), 1u);
        EXPECT_EQ(r.records()[0].status, verify ? RecordStatus::Verified : RecordStatus::Done);
        EXPECT_EQ(read_file(dst), data);
        EXPECT_EQ(lstat_of(dst).st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(r.last().done_bytes, size);
        if (verify) {
          // Through the piece buffer: every chunk is whole but the last.
          EXPECT_EQ(copied, chunk_ends(0, size));
          EXPECT_EQ(read_back, chunk_ends(0, size));
          EXPECT_EQ(r.last().verified_bytes, size);
        } else {
          // The kernel may copy less than asked; never more than a chunk, never backwards.
          ASSERT_EQ(copied.empty(), size == 0);
          uint64_t before = 0;
          for (uint64_t at : copied) {
            EXPECT_GT(at, before);
            EXPECT_LE(at - before, chunk_size_for(size));
            before = at;
          }
          if (size) {
            EXPECT_EQ(copied.back(), size) << "the last step ends the file";
          }
          EXPECT_TRUE(read_back.empty());
        }
      }
    }
  }
}

// A pause between chunks closes both files; the kernel's copy then goes on from the file
// positions that reopening set, without and with a digest.
TEST(ChunkBoundaries, PausedKernelCopyGoesOnWhereItStopped) {
  TempDir t;
  ShmDir shm(t.path());
  std::vector<std::string> dirs = {t / "src"};
  if (!shm.path.empty()) dirs.push_back(shm.path);
  test::make_dirs(t / "src");
  const std::string data = pattern_bytes(9 * MiB + 5, 11);
  for (const std::string& dir : dirs) {
    for (std::optional<VerifyHash> verify :
         {std::optional<VerifyHash>{}, std::optional<VerifyHash>{VerifyHash::Sha256}}) {
      SCOPED_TRACE(dir + (verify ? " verified" : " plain"));
      write_file(dir + "/big", data);
      const std::string out = t / "out";
      transfer::remove_tree(out);
      test::make_dirs(out);
      EngineRun r(ConflictPolicy::Overwrite, false, verify);
      std::atomic<bool> pause_seen{false};
      r.progress.emitter = [&](const jobs::JobProgressPayload& p) {
        r.reports.push_back(p);
        if (p.state == JobState::Paused) pause_seen = true;
      };
      std::vector<uint64_t> copied;
      std::thread unpause;
      r.progress.after_chunk = [&](jobs::JobProgress& p) {
        if (p.phase != JobPhase::Copying) return;
        copied.push_back(p.done_bytes);
        if (copied.size() == 1) {
          r.control->set_paused(true);
          unpause = std::thread([&] {
            while (!pause_seen) std::this_thread::yield();
            r.control->set_paused(false);
          });
        }
      };
      r.run({dir + "/big"}, out);
      unpause.join();
      EXPECT_TRUE(pause_seen);
      ASSERT_EQ(r.records().size(), 1u);
      EXPECT_EQ(r.records()[0].status, verify ? RecordStatus::Verified : RecordStatus::Done);
      EXPECT_EQ(read_file(out + "/big"), data);
      ASSERT_GE(copied.size(), 2u);
      EXPECT_GT(copied[1], copied[0]) << "the same attempt went on after the pause";
      EXPECT_EQ(copied.back(), data.size());
    }
  }
}

// A pseudo-file reports size 0 and has bytes all the same: the kernel's copy gives nothing
// or is refused, and the copy must still hold what reading the file gives.
TEST(ChunkBoundaries, PseudoFileOfSizeZeroIsCopiedByReading) {
  struct stat st {};
  if (::stat("/proc/version", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "needs /proc/version reporting size 0";
  const std::string want = read_file("/proc/version");
  ASSERT_FALSE(want.empty());
  TempDir t;
  EngineRun r(ConflictPolicy::Overwrite);
  r.run({"/proc/version"}, t.path());
  ASSERT_EQ(r.records().size(), 1u);
  EXPECT_EQ(r.records()[0].status, RecordStatus::Done);
  EXPECT_EQ(read_file(t / "version"), want);
}
