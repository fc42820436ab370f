// Copy and move jobs on their own threads, through start_transfer_job: the event sequence,
// moves, the device queue, pause and cancel from another thread, failures of real file
// systems (a full tmpfs, a vanished source, a file nobody may read) and retries.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/event_sink.h"
#include "harness.h"
#include "support/small_tmpfs.h"
#include "transfer/transfer_job.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;
using namespace std::chrono_literals;

namespace {

// Like the program's own registry and event sink, the fixture's are never destroyed: a
// detached job thread may still be on its way out of its last emit when a test ends.
template <class T>
T& lasting() {
  static auto* kept = new std::vector<void*>;
  static std::mutex m;
  T* p = new T;
  std::lock_guard l(m);
  kept->push_back(p);
  return *p;
}

struct JobsFixture {
  jobs::Jobs& jobs = lasting<jobs::Jobs>();
  RecordingEventSink& sink = lasting<RecordingEventSink>();
  AppHandle app{.events = &sink, .jobs = &jobs};

  uint64_t start(TransferOp op, std::vector<std::string> sources, std::string dest, ConflictPolicy c,
                 std::optional<VerifyHash> verify = std::nullopt, JobTuning tuning = {}) {
    TransferRequest r;
    r.op = op;
    r.sources = std::move(sources);
    r.dest = std::move(dest);
    r.conflict = c;
    r.verify = verify;
    if (!tuning.retry_delay) tuning.retry_delay = 10ms;
    return start_transfer_job(app, jobs, std::move(r), std::move(tuning));
  }
  bool done(uint64_t id, int timeout_ms = 30000) {
    return sink.wait_for(
        [&](const std::vector<Event>& ev) {
          for (const Event& e : ev)
            if (e.name == "job-done" && e.payload["id"] == id) return true;
          return false;
        },
        timeout_ms);
  }
  std::vector<Json> progress(uint64_t id) {
    std::vector<Json> out;
    for (const Event& e : sink.events())
      if (e.name == "job-progress" && e.payload["id"] == id) out.push_back(e.payload);
    return out;
  }
  Json done_payload(uint64_t id) {
    for (const Event& e : sink.events())
      if (e.name == "job-done" && e.payload["id"] == id) return e.payload;
    return nullptr;
  }
  std::vector<Json> records(uint64_t id) {
    std::vector<Json> out;
    for (const Json& p : progress(id))
      for (const Json& f : p["files"]) out.push_back(f);
    return out;
  }
  // Index of the first event matching pred, or -1.
  int index_of(const std::function<bool(const Event&)>& pred) {
    const auto ev = sink.events();
    for (size_t i = 0; i < ev.size(); ++i)
      if (pred(ev[i])) return static_cast<int>(i);
    return -1;
  }
};

bool fd_open_on(const std::string& path) {
  DIR* d = ::opendir("/proc/self/fd");
  bool found = false;
  while (dirent* de = ::readdir(d)) {
    char buf[4096];
    const std::string link = std::string("/proc/self/fd/") + de->d_name;
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)).rfind(path, 0) == 0) found = true;
  }
  ::closedir(d);
  return found;
}

}  // namespace

TEST(TransferJob, TreeCopyEventSequenceAndRecords) {
  TempDir t;
  make_dirs(t / "src/tree/sub");
  make_dirs(t / "src/tree/empty");
  write_file(t / "src/tree/a.bin", pattern_bytes(5 * 1024 * 1024 + 3));
  write_file(t / "src/tree/sub/b.txt", "bee");
  write_file(t / "src/tree/zero", "");
  set_mtime(t / "src/tree/sub/b.txt", 1'500'000'000, 123456789);
  ::chmod((t / "src/tree/sub/b.txt").c_str(), 0604);
  ::symlink("../nowhere", (t / "src/tree/link").c_str());
  ::mkfifo((t / "src/tree/pipe").c_str(), 0600);
  make_dirs(t / "dst");

  JobsFixture f;
  const uint64_t id = f.start(TransferOp::Copy, {t / "src/tree"}, t / "dst", ConflictPolicy::Overwrite);
  ASSERT_TRUE(f.done(id));
  const auto reports = f.progress(id);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front()["state"], "queued");
  EXPECT_EQ(reports.front()["totalFiles"], 5);  // a.bin, b.txt, zero, link, pipe
  EXPECT_EQ(reports.front()["doneFiles"], 0);
  EXPECT_EQ(reports.front()["files"], Json::array());
  EXPECT_EQ(reports.front()["current"], "");
  EXPECT_EQ(reports[1]["state"], "running");
  const Json& last = reports.back();
  EXPECT_EQ(last["state"], "done");
  EXPECT_EQ(last["current"], "");
  EXPECT_EQ(last["doneFiles"], last["totalFiles"]);
  EXPECT_EQ(last["doneBytes"], last["totalBytes"]);
  EXPECT_TRUE(last["verify"].is_null());
  // job-done comes after the last report, and after the job left the queue.
  const int last_progress = f.index_of([&](const Event& e) { return e.name == "job-progress" && e.payload == last; });
  const int done_at = f.index_of([&](const Event& e) { return e.name == "job-done"; });
  EXPECT_LT(last_progress, done_at);
  EXPECT_TRUE(f.jobs.queue_order().empty());
  EXPECT_EQ(
      f.done_payload(id).dump(),
      fmt::format(
          R"({{"id":{},"op":"copy","verify":null,"cancelled":false,"doneFiles":5,"skipped":1,"verified":0,"failed":[]}})",
          id));

  std::map<std::string, Json> by_name;
  for (const Json& r : f.records(id)) by_name[std::string(r["src"]).substr(t.path().size())] = r;
  EXPECT_EQ(by_name["/src/tree/pipe"]["status"], "skipped");
  EXPECT_EQ(by_name["/src/tree/pipe"]["error"], "not a regular file (a named pipe, socket or device); not copied");
  EXPECT_FALSE(exists(t / "dst/tree/pipe"));
  EXPECT_EQ(by_name["/src/tree/link"]["status"], "done");
  EXPECT_EQ(by_name["/src/tree/link"]["size"], 0);
  char buf[64] = {};
  ASSERT_GT(::readlink((t / "dst/tree/link").c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "../nowhere");
  EXPECT_EQ(by_name["/src/tree/a.bin"]["size"], 5 * 1024 * 1024 + 3);
  EXPECT_EQ(read_file(t / "dst/tree/a.bin"), read_file(t / "src/tree/a.bin"));
  const struct stat b = lstat_of(t / "dst/tree/sub/b.txt");
  EXPECT_EQ(b.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(b.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(b.st_mode & 07777, 0604u);
  EXPECT_TRUE(exists(t / "dst/tree/empty"));
  EXPECT_TRUE(exists(t / "dst/tree/zero"));
}

TEST(TransferJob, EmptyFolderAndEmptyPairs) {
  TempDir t;
  make_dirs(t / "empty");
  make_dirs(t / "dst");
  JobsFixture f;
  const uint64_t a = f.start(TransferOp::Copy, {t / "empty"}, t / "dst", ConflictPolicy::Skip);
  TransferRequest r;
  r.sources = {t / "empty"};
  r.dest = "";
  r.pairs.emplace();
  const uint64_t b = start_transfer_job(f.app, f.jobs, r);
  EXPECT_EQ(b, a + 1);
  ASSERT_TRUE(f.done(a));
  ASSERT_TRUE(f.done(b));
  for (uint64_t id : {a, b}) {
    const auto p = f.progress(id);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front()["state"], "queued");
    EXPECT_EQ(p.back()["state"], "done");
    EXPECT_EQ(f.done_payload(id)["doneFiles"], 0);
    EXPECT_EQ(f.done_payload(id)["failed"], Json::array());
    EXPECT_TRUE(f.records(id).empty());
  }
  EXPECT_TRUE(exists(t / "dst/empty"));
}

TEST(TransferJob, PairsGoToTheirExactTargetsAndMissingParentsAreNotMade) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  make_dirs(t / "out");
  JobsFixture f;
  TransferRequest r;
  r.op = TransferOp::Copy;
  r.dest = "";
  r.conflict = ConflictPolicy::Overwrite;
  r.pairs = {{t / "a", t / "out/renamed"}, {t / "b", t / "missing/dir/b"}};
  const uint64_t id = start_transfer_job(f.app, f.jobs, r);
  ASSERT_TRUE(f.done(id));
  EXPECT_EQ(read_file(t / "out/renamed"), "A");
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["status"], "failed");
  // The source is there: the text names the target whose folder is missing.
  EXPECT_EQ(recs[1]["src"], t / "b");
  EXPECT_EQ(recs[1]["error"], t / "missing/dir/b: No such file or directory (os error 2)");
  EXPECT_FALSE(exists(t / "missing"));
}

TEST(TransferJob, SeveralSourcesIntoAMissingFolder) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  JobsFixture f;
  const uint64_t id = f.start(TransferOp::Copy, {t / "a", t / "b"}, t / "new/dir", ConflictPolicy::Skip);
  ASSERT_TRUE(f.done(id));
  EXPECT_EQ(read_file(t / "new/dir/a"), "A");
  EXPECT_EQ(read_file(t / "new/dir/b"), "B");
}

TEST(TransferJob, MoveWithinADeviceIsOneRename) {
  TempDir t;
  make_dirs(t / "src/tree/sub");
  write_file(t / "src/tree/x", "12345");
  write_file(t / "src/tree/sub/y", "678");
  const ino_t ino = lstat_of(t / "src/tree/x").st_ino;
  make_dirs(t / "dst");
  JobsFixture f;
  const uint64_t id = f.start(TransferOp::Move, {t / "src/tree"}, t / "dst", ConflictPolicy::Skip, VerifyHash::Xxh3);
  ASSERT_TRUE(f.done(id));
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["status"], "done");
  EXPECT_EQ(recs[0]["size"], 8);
  EXPECT_FALSE(exists(t / "src/tree"));
  EXPECT_EQ(lstat_of(t / "dst/tree/x").st_ino, ino);
  const Json last = f.progress(id).back();
  EXPECT_EQ(last["doneFiles"], 2);
  EXPECT_EQ(last["doneBytes"], 8);
  EXPECT_EQ(f.done_payload(id)["op"], "move");
}

// A file that another program puts at the target name after the move found it free: the
// rename must not replace it, and the item meets the conflict policy like any other.
TEST(TransferJob, MoveByRenameNeverReplacesAFileThatAppearedMeanwhile) {
  for (ConflictPolicy p : {ConflictPolicy::Skip, ConflictPolicy::Rename}) {
    SCOPED_TRACE(kConflictPolicies.name(p));
    TempDir t;
    make_dirs(t / "dst");
    write_file(t / "f", "moved");
    EngineRun r(p, true);
    int calls = 0;
    r.progress.before_rename = [&](jobs::JobProgress&) {
      ++calls;
      write_file(t / "dst/f", "theirs");
    };
    r.run({t / "f"}, t / "dst");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_file(t / "dst/f"), "theirs");
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 1u);
    if (p == ConflictPolicy::Skip) {
      EXPECT_EQ(recs[0].status, RecordStatus::Skipped);
      EXPECT_EQ(read_file(t / "f"), "moved") << "a skipped move keeps its source";
    } else {
      EXPECT_EQ(recs[0].status, RecordStatus::Done);
      EXPECT_EQ(recs[0].dst, t / "dst/f (1)");
      EXPECT_EQ(read_file(t / "dst/f (1)"), "moved");
      EXPECT_FALSE(exists(t / "f"));
    }
  }
}

TEST(TransferJob, MoveAcrossDevicesRemovesOnlyWhatItCopied) {
  TempDir t;
  ShmDir shm(t.path());
  if (shm.path.empty()) GTEST_SKIP() << "needs /dev/shm on a device of its own";
  const std::string& shm_dir = shm.path;

  // A plain cross-device move: copied, then the source is gone.
  make_dirs(shm_dir + "/tree/sub");
  write_file(shm_dir + "/tree/one", pattern_bytes(300000));
  write_file(shm_dir + "/tree/sub/two", "two");
  make_dirs(t / "dst");
  JobsFixture f;
  const uint64_t id = f.start(TransferOp::Move, {shm_dir + "/tree"}, t / "dst", ConflictPolicy::Skip);
  ASSERT_TRUE(f.done(id));
  EXPECT_EQ(read_file(t / "dst/tree/one"), pattern_bytes(300000));
  EXPECT_EQ(read_file(t / "dst/tree/sub/two"), "two");
  EXPECT_FALSE(exists(shm_dir + "/tree"));
  EXPECT_EQ(f.records(id).size(), 2u);

  // A file that appears in the source while the move runs is not removed uncopied.
  make_dirs(shm_dir + "/tree2");
  write_file(shm_dir + "/tree2/a", "a");
  JobTuning tuning;
  tuning.after_chunk = [&](jobs::JobProgress&) {
    if (!exists(shm_dir + "/tree2/late")) write_file(shm_dir + "/tree2/late", "late");
  };
  const uint64_t id2 = f.start(TransferOp::Move, {shm_dir + "/tree2"}, t / "dst", ConflictPolicy::Skip, std::nullopt,
                               std::move(tuning));
  ASSERT_TRUE(f.done(id2));
  EXPECT_EQ(read_file(t / "dst/tree2/a"), "a");
  EXPECT_EQ(read_file(shm_dir + "/tree2/late"), "late");
  EXPECT_FALSE(exists(shm_dir + "/tree2/a"));
  const auto recs = f.records(id2);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["status"], "failed");
  EXPECT_EQ(recs[1]["error"], shm_dir + "/tree2/late: not part of the copy; left in place");

  // A file changed after it was copied, while the rest of its folder is copied: its copy
  // is the old content, so the source is not removed.
  make_dirs(shm_dir + "/tree3");
  write_file(shm_dir + "/tree3/a", "old a");
  write_file(shm_dir + "/tree3/b", "old b");
  JobTuning later;
  std::string changed;
  later.after_chunk = [&](jobs::JobProgress& p) {
    // The first file copied is changed while the second is copied.
    for (const char* name : {"a", "b"})
      if (changed.empty() && p.current != shm_dir + "/tree3/" + name && exists(t / "dst/tree3/" + name)) {
        changed = name;
        write_file(shm_dir + "/tree3/" + changed, "new content");
      }
  };
  const uint64_t id3 = f.start(TransferOp::Move, {shm_dir + "/tree3"}, t / "dst", ConflictPolicy::Skip, std::nullopt,
                               std::move(later));
  ASSERT_TRUE(f.done(id3));
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(read_file(t / "dst/tree3/" + changed), "old " + changed);
  EXPECT_EQ(read_file(shm_dir + "/tree3/" + changed), "new content");
  EXPECT_EQ(names_in(shm_dir + "/tree3"), std::vector<std::string>{changed});
  const auto recs3 = f.records(id3);
  ASSERT_EQ(recs3.size(), 3u);
  EXPECT_EQ(recs3[2]["status"], "failed");
  EXPECT_EQ(recs3[2]["error"], shm_dir + "/tree3/" + changed + ": changed after it was copied; left in place");
}

// Jobs on disjoint devices run side by side: the first waits inside its copy for the
// second to finish, which could never happen if they were queued one after the other.
TEST(TransferJob, DisjointDevicesRunAtOnceSharedOnesInQueueOrder) {
  TempDir t;
  ShmDir shm(t.path());
  if (shm.path.empty()) GTEST_SKIP() << "needs /dev/shm on a device of its own";
  const std::string& shm_dir = shm.path;
  write_file(shm_dir + "/a", "a");
  write_file(t / "b", "b");
  make_dirs(shm_dir + "/out");
  make_dirs(t / "out");

  JobsFixture f;
  std::atomic<uint64_t> b_id{0};
  std::atomic<bool> saw_b_done{false};
  JobTuning hold;
  hold.after_chunk = [&](jobs::JobProgress&) {
    saw_b_done = f.sink.wait_for(
        [&](const std::vector<Event>& ev) {
          for (const Event& e : ev)
            if (e.name == "job-done" && b_id != 0 && e.payload["id"] == b_id.load()) return true;
          return false;
        },
        10000);
  };
  const uint64_t a = f.start(TransferOp::Copy, {shm_dir + "/a"}, shm_dir + "/out", ConflictPolicy::Skip, std::nullopt,
                             hold);
  b_id = f.start(TransferOp::Copy, {t / "b"}, t / "out", ConflictPolicy::Skip);
  ASSERT_TRUE(f.done(a));
  ASSERT_TRUE(f.done(b_id));
  EXPECT_TRUE(saw_b_done) << "the job on the other device finished while the first was inside its copy";

  // Two jobs on one device: the second reports "running" only after the first has ended.
  JobsFixture g;
  std::atomic<bool> b_ran_early{false};
  std::atomic<uint64_t> second{0};
  JobTuning slow;
  slow.after_chunk = [&](jobs::JobProgress&) {
    std::this_thread::sleep_for(150ms);
    for (const Json& p : g.progress(second.load()))
      if (p["state"] == "running") b_ran_early = true;
  };
  write_file(t / "c", "c");
  write_file(t / "d", "d");
  const uint64_t first = g.start(TransferOp::Copy, {t / "c"}, t / "out", ConflictPolicy::Skip, std::nullopt, slow);
  second = g.start(TransferOp::Copy, {t / "d"}, t / "out", ConflictPolicy::Skip);
  ASSERT_TRUE(g.done(first));
  ASSERT_TRUE(g.done(second));
  EXPECT_FALSE(b_ran_early);
  // The first leaves the queue before it sends "job-done", so the second may start just
  // before that event; it never starts before the first's last report.
  const int first_done = g.index_of([&](const Event& e) {
    return e.name == "job-progress" && e.payload["id"] == first && e.payload["state"] == "done";
  });
  const int second_running = g.index_of([&](const Event& e) {
    return e.name == "job-progress" && e.payload["id"] == second.load() && e.payload["state"] == "running";
  });
  EXPECT_LT(first_done, second_running);
  EXPECT_EQ(g.progress(second).front()["state"], "queued");
}

TEST(TransferJob, PauseClosesFilesAndResumeFinishesTheCopy) {
  TempDir t;
  const std::string data = pattern_bytes(24 * 1024 * 1024, 7);
  write_file(t / "big", data);
  make_dirs(t / "out");
  JobsFixture f;
  std::atomic<uint64_t> id{0};
  std::atomic<int> chunks{0};
  JobTuning tuning;
  tuning.after_chunk = [&](jobs::JobProgress&) {
    if (++chunks == 2) {
      while (id == 0) std::this_thread::yield();
      f.jobs.pause_job(id, true);  // as the page would, from another thread than the job's
    }
  };
  id = f.start(TransferOp::Copy, {t / "big"}, t / "out", ConflictPolicy::Skip, VerifyHash::Sha256, tuning);
  ASSERT_TRUE(f.sink.wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "job-progress" && e.payload["state"] == "paused") return true;
        return false;
      },
      10000));
  EXPECT_FALSE(fd_open_on(t / "out")) << "a paused copy holds no file open";
  EXPECT_FALSE(fd_open_on(t / "big"));
  EXPECT_EQ(lstat_of(t / "out/big").st_size, 8 * 1024 * 1024);
  std::thread([&] { f.jobs.pause_job(id, false); }).join();
  ASSERT_TRUE(f.done(id));
  EXPECT_EQ(read_file(t / "out/big"), data);
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["status"], "verified");
  EXPECT_EQ(f.done_payload(id)["verified"], 1);
  const Json last = f.progress(id).back();
  EXPECT_EQ(last["verifiedBytes"], data.size());
  EXPECT_EQ(last["doneBytes"], data.size());
}

// A source that changed during a pause (or a target that is no longer the file written)
// would give a mix of old and new bytes: the attempt starts over from the first byte.
TEST(TransferJob, PausedCopyStartsOverWhenTheSourceChanged) {
  TempDir t;
  std::string data = pattern_bytes(12 * 1024 * 1024, 9);
  write_file(t / "big", data);
  make_dirs(t / "out");
  JobsFixture f;
  std::atomic<uint64_t> id{0};
  std::vector<uint64_t> done_seen;  // touched by the job's thread only, read after job-done
  JobTuning tuning;
  tuning.after_chunk = [&](jobs::JobProgress& p) {
    done_seen.push_back(p.done_bytes);
    if (done_seen.size() == 1) {
      while (id == 0) std::this_thread::yield();
      f.jobs.pause_job(id, true);
    }
  };
  id = f.start(TransferOp::Copy, {t / "big"}, t / "out", ConflictPolicy::Skip, VerifyHash::Blake3, tuning);
  ASSERT_TRUE(f.sink.wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "job-progress" && e.payload["state"] == "paused") return true;
        return false;
      },
      10000));
  // Same size, new bytes and a new time while the copy is paused.
  data[0] ^= 0x55;
  data[9 * 1024 * 1024] ^= 0x55;
  {
    const int fd = ::open((t / "big").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  set_mtime(t / "big", 1'700'000'123);
  f.jobs.pause_job(id, false);
  ASSERT_TRUE(f.done(id));
  ASSERT_GE(done_seen.size(), 3u);
  EXPECT_EQ(done_seen[0], 4u * 1024 * 1024);
  EXPECT_EQ(done_seen[1], 4u * 1024 * 1024) << "after the pause the copy began again at byte 0";
  EXPECT_EQ(read_file(t / "out/big"), data);
  EXPECT_EQ(lstat_of(t / "out/big").st_mtim.tv_sec, 1'700'000'123);
  ASSERT_EQ(f.records(id).size(), 1u);
  EXPECT_EQ(f.records(id)[0]["status"], "verified");
}

TEST(TransferJob, CancelMidFileRemovesThePartialAndKeepsTheOldTarget) {
  TempDir t;
  write_file(t / "big", pattern_bytes(20 * 1024 * 1024, 3));
  make_dirs(t / "out");
  make_dirs(t / "out2");
  write_file(t / "out2/big", "the old version");
  for (const char* out : {"out", "out2"}) {
    JobsFixture f;
    std::atomic<uint64_t> id{0};
    JobTuning tuning;
    tuning.after_chunk = [&](jobs::JobProgress&) {
      while (id == 0) std::this_thread::yield();
      std::thread([&] { f.jobs.cancel_job(id); }).join();
    };
    id = f.start(TransferOp::Copy, {t / "big"}, t / out, ConflictPolicy::Overwrite, std::nullopt, tuning);
    ASSERT_TRUE(f.done(id));
    EXPECT_TRUE(f.records(id).empty()) << "a cancelled file is not recorded";
    EXPECT_EQ(f.progress(id).back()["state"], "cancelled");
    EXPECT_EQ(f.done_payload(id)["cancelled"], true);
    if (std::string(out) == "out") {
      EXPECT_TRUE(names_in(t / "out").empty());
    } else {
      EXPECT_EQ(read_file(t / "out2/big"), "the old version");
      EXPECT_EQ(names_in(t / "out2"), std::vector<std::string>{"big"});
    }
  }
}

// The end of the program cancels a copy mid-file, a paused one and a queued one, and
// returns only once no partial file is left: neither under the final name nor beside an
// old target that a finished copy would have replaced.
TEST(TransferJob, CancelAllAndWaitLeavesNoPartialFile) {
  TempDir t;
  write_file(t / "big", pattern_bytes(20 * 1024 * 1024, 3));
  make_dirs(t / "out");
  make_dirs(t / "out2");
  write_file(t / "out2/big", "the old version");
  JobsFixture f;
  std::atomic<int> mid_file{0};
  JobTuning hold;
  // Mid-file until cancelled; then slow to let go, so that an end that does not wait for
  // the jobs would find their partial files still there.
  hold.after_chunk = [&](jobs::JobProgress& p) {
    ++mid_file;
    while (!p.cancelled()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(150ms);
  };
  JobTuning pause;
  pause.after_chunk = [&](jobs::JobProgress& p) {
    p.control->set_paused(true);
    ++mid_file;
  };
  // The copy that would replace the old version writes beside it; the next one waits for
  // the device.
  const uint64_t replacing = f.start(TransferOp::Copy, {t / "big"}, t / "out2", ConflictPolicy::Overwrite,
                                     VerifyHash::Xxh3, hold);
  for (int i = 0; i < 2000 && mid_file < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(mid_file, 1);
  ASSERT_EQ(names_in(t / "out2").size(), 2u) << "the partial copy beside the old version";
  const uint64_t queued = f.start(TransferOp::Copy, {t / "big"}, t / "out", ConflictPolicy::Skip);
  ShmDir shm(t.path());
  uint64_t paused = 0;
  if (!shm.path.empty()) {
    // On another device, so it runs beside the first.
    write_file(shm.path + "/big", pattern_bytes(20 * 1024 * 1024, 5));
    make_dirs(shm.path + "/out");
    paused = f.start(TransferOp::Copy, {shm.path + "/big"}, shm.path + "/out", ConflictPolicy::Skip, std::nullopt,
                     pause);
    for (int i = 0; i < 2000 && mid_file < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(mid_file, 2);
    ASSERT_EQ(names_in(shm.path + "/out"), std::vector<std::string>{"big"});
  }

  EXPECT_TRUE(f.jobs.cancel_all_and_wait(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(names_in(t / "out2"), std::vector<std::string>{"big"});
  EXPECT_EQ(read_file(t / "out2/big"), "the old version");
  EXPECT_TRUE(names_in(t / "out").empty());
  if (paused) {
    EXPECT_TRUE(names_in(shm.path + "/out").empty());
  }
  for (uint64_t id : {replacing, queued, paused}) {
    if (id == 0) continue;
    ASSERT_TRUE(f.done(id));
    EXPECT_EQ(f.done_payload(id)["cancelled"], true);
    EXPECT_TRUE(f.records(id).empty());
  }
}

TEST(TransferJob, CancelWhileQueued) {
  TempDir t;
  write_file(t / "a", "a");
  write_file(t / "b", "b");
  make_dirs(t / "out");
  JobsFixture f;
  std::atomic<bool> release{false};
  JobTuning hold;
  hold.after_chunk = [&](jobs::JobProgress&) {
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(5ms);
  };
  const uint64_t first = f.start(TransferOp::Copy, {t / "a"}, t / "out", ConflictPolicy::Skip, std::nullopt, hold);
  const uint64_t queued = f.start(TransferOp::Copy, {t / "b"}, t / "out", ConflictPolicy::Skip);
  ASSERT_TRUE(f.sink.wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "job-progress" && e.payload["id"] == queued) return true;
        return false;
      },
      5000));
  f.jobs.cancel_job(queued);
  EXPECT_TRUE(f.done(queued, 10000)) << "a cancelled queued job ends while the first still runs";
  release = true;
  ASSERT_TRUE(f.done(first));
  EXPECT_EQ(f.progress(queued).back()["state"], "cancelled");
  EXPECT_EQ(f.done_payload(queued)["cancelled"], true);
  EXPECT_EQ(f.done_payload(queued)["doneFiles"], 0);
  EXPECT_FALSE(exists(t / "out/b"));
}

TEST(TransferJob, SourceDeletedWhileTheJobRuns) {
  TempDir t;
  make_dirs(t / "src");
  write_file(t / "src/a", "a");
  write_file(t / "src/b", "b");
  make_dirs(t / "out");
  JobsFixture f;
  JobTuning tuning;
  tuning.after_chunk = [&](jobs::JobProgress&) {
    ::unlink((t / "src/a").c_str());
    ::unlink((t / "src/b").c_str());
  };
  const uint64_t id = f.start(TransferOp::Copy, {t / "src"}, t / "out", ConflictPolicy::Skip, std::nullopt, tuning);
  ASSERT_TRUE(f.done(id));
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["status"], "done");
  EXPECT_EQ(recs[1]["status"], "failed");
  EXPECT_EQ(recs[1]["error"], "No such file or directory (os error 2)");
  EXPECT_EQ(f.done_payload(id)["failed"].size(), 1u);
}

// A destination that fills up: not retried, the old target is still there and no partial
// copy is left.
TEST(TransferJob, FullDeviceKeepsTheOldTarget) {
  TempDir t;
  make_dirs(t / "mnt");
  SmallTmpfs mnt(t / "mnt");
  if (!mnt.mounted()) GTEST_SKIP() << mnt.why_not();
  write_file(t / "mnt/big", "old contents");
  write_file(t / "big", pattern_bytes(3 * 1024 * 1024));
  JobsFixture f;
  const uint64_t id = f.start(TransferOp::Copy, {t / "big"}, t / "mnt", ConflictPolicy::Overwrite);
  ASSERT_TRUE(f.done(id));
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["status"], "failed");
  EXPECT_EQ(recs[0]["src"], t / "big");
  EXPECT_EQ(recs[0]["error"], t / "mnt/big: No space left on device (os error 28)");
  EXPECT_EQ(recs[0]["size"], 3 * 1024 * 1024);
  for (const Json& p : f.progress(id)) EXPECT_EQ(std::string(p["current"]).find("retry"), std::string::npos);
  EXPECT_EQ(read_file(t / "mnt/big"), "old contents");
  EXPECT_EQ(names_in(t / "mnt"), std::vector<std::string>{"big"});
}

// A copy that reads back wrong is retried three times, then recorded as failed and removed.
TEST(TransferJob, ChecksumMismatchIsRetriedThenFails) {
  TempDir t;
  write_file(t / "f", pattern_bytes(100000));
  make_dirs(t / "out");
  JobsFixture f;
  JobTuning tuning;
  tuning.after_chunk = [&](jobs::JobProgress& p) {
    if (p.phase != JobPhase::Copying) return;
    // Something between us and the device flips a byte of what was written.
    const int fd = ::open((t / "out/f").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::pwrite(fd, "\x01", 1, 0);
      ::close(fd);
    }
  };
  const uint64_t id = f.start(TransferOp::Copy, {t / "f"}, t / "out", ConflictPolicy::Skip, VerifyHash::Sha256, tuning);
  ASSERT_TRUE(f.done(id));
  std::vector<std::string> notices;
  for (const Json& p : f.progress(id)) {
    const std::string cur = p["current"];
    if (cur.find("retry") != std::string::npos && (notices.empty() || notices.back() != cur)) notices.push_back(cur);
  }
  const std::string src = t / "f";
  EXPECT_EQ(notices, (std::vector<std::string>{
                         src + " \u2014 retry 1/3 after: Sha256 checksum mismatch after copy",
                         src + " \u2014 retry 2/3 after: Sha256 checksum mismatch after copy",
                         src + " \u2014 retry 3/3 after: Sha256 checksum mismatch after copy",
                     }));
  const auto recs = f.records(id);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["status"], "failed");
  EXPECT_EQ(recs[0]["error"], "Sha256 checksum mismatch after copy");
  EXPECT_FALSE(exists(t / "out/f"));
  EXPECT_EQ(f.done_payload(id)["doneFiles"], 1);
}

// Another program cuts or rewrites the source while it is copied: the attempt is no copy of
// either version, so it is retried from the start, and a source that never holds still
// fails without leaving a target. With a digest too, which only sees the bytes as read.
TEST(TransferJob, SourceChangedWhileCopiedIsCopiedAgainOrFails) {
  constexpr size_t kSize = 10 * 1024 * 1024;
  // RewrittenInTheSameSecond keeps the size and the second of the modification time: only
  // its nanoseconds tell.
  enum class Change { ShrinksOnce, RewrittenOnce, RewrittenInTheSameSecond, KeepsShrinking };
  TempDir t;
  ShmDir shm(t.path());
  std::vector<std::string> dirs = {t / "src"};
  if (!shm.path.empty()) dirs.push_back(shm.path);
  make_dirs(t / "src");
  int run = 0;
  for (const std::string& dir : dirs) {
    for (Change change :
         {Change::ShrinksOnce, Change::RewrittenOnce, Change::RewrittenInTheSameSecond, Change::KeepsShrinking}) {
      for (std::optional<VerifyHash> verify :
           {std::optional<VerifyHash>{}, std::optional<VerifyHash>{VerifyHash::Xxh3}}) {
        SCOPED_TRACE(testing::Message() << dir << " change " << static_cast<int>(change)
                                        << (verify ? " verified" : " plain"));
        const std::string src = dir + "/f";
        write_file(src, pattern_bytes(kSize, 5));
        set_mtime(src, 1'600'000'000, 100);
        const std::string out = t / fmt::format("out{}", ++run);
        make_dirs(out);
        EngineRun r(ConflictPolicy::Overwrite, false, verify);
        int changes = 0;
        r.progress.after_chunk = [&](jobs::JobProgress& p) {
          if (p.phase != JobPhase::Copying || (change != Change::KeepsShrinking && changes > 0)) return;
          ++changes;
          if (change == Change::RewrittenOnce || change == Change::RewrittenInTheSameSecond) {
            const int fd = ::open(src.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "\x01", 1, 0), 1);
            ::close(fd);
            if (change == Change::RewrittenInTheSameSecond) set_mtime(src, 1'600'000'000, 200);
          } else {
            ASSERT_EQ(::truncate(src.c_str(), lstat_of(src).st_size / 4), 0);
          }
        };
        r.run({src}, out);

        std::vector<std::string> notices;
        for (const auto& rep : r.reports)
          if (rep.current.find(" retry ") != std::string::npos && (notices.empty() || notices.back() != rep.current))
            notices.push_back(rep.current);
        const auto recs = r.records();
        ASSERT_EQ(recs.size(), 1u);
        if (change == Change::KeepsShrinking) {
          ASSERT_EQ(notices.size(), 3u);
          EXPECT_EQ(recs[0].status, RecordStatus::Failed);
          const std::string error = recs[0].error.value_or("");
          EXPECT_TRUE(error.starts_with("the source changed while it was copied (")) << error;
          EXPECT_FALSE(exists(out + "/f"));
        } else {
          ASSERT_EQ(notices.size(), 1u);
          const size_t now_size = change == Change::ShrinksOnce ? kSize / 4 : kSize;
          EXPECT_TRUE(notices[0].starts_with(
              fmt::format("{} \u2014 retry 1/3 after: the source changed while it was copied ({} bytes when opened, "
                          "{} bytes now, ",
                          src, kSize, now_size)))
              << notices[0];
          EXPECT_EQ(recs[0].status, verify ? RecordStatus::Verified : RecordStatus::Done);
          EXPECT_EQ(read_file(out + "/f"), read_file(src)) << "the copy is of the source as it is now";
        }
      }
    }
  }
}

// Root reads everything, so the unreadable file is tried as the user nobody, in a child.
TEST(TransferJob, UnreadableFileAsNobody) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "src");
  make_dirs(t / "out");
  write_file(t / "src/open", "anyone");
  write_file(t / "src/secret", "root only");
  ::chmod((t / "src/secret").c_str(), 0600);
  ::chmod((t / "src/open").c_str(), 0644);
  ::chmod((t / "out").c_str(), 0777);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a multi-threaded process is not checked under ThreadSanitizer";
#endif
  const int rc = run_as_nobody([&]() -> int {
    EngineRun r(ConflictPolicy::Skip);
    r.run({t / "src/open", t / "src/secret"}, t / "out");
    const auto recs = r.records();
    if (recs.size() != 2) return 10;
    if (recs[0].status != RecordStatus::Done) return 11;
    if (recs[1].status != RecordStatus::Failed || recs[1].error != "Permission denied (os error 13)") return 12;
    for (const auto& p : r.reports)
      if (p.current.find("retry") != std::string::npos) return 13;  // EACCES is not retried
    if (exists(t / "out/secret")) return 14;
    return 0;
  });
  if (rc == -1) GTEST_SKIP() << "cannot drop privileges to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(t / "out/open"), "anyone");
}

// A destination folder nobody may write in: the records still name the sources, and each
// text names the target that refused, so that none reads as if its source were missing.
TEST(TransferJob, FailuresOnTheTargetsSideNameTheTarget) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "src/folder");
  make_dirs(t / "out");
  write_file(t / "src/new", "new");
  write_file(t / "src/old", "old");
  write_file(t / "src/folder/x", "x");
  write_file(t / "out/old", "kept");
  for (const char* p : {"src", "src/folder"}) ::chmod((t / p).c_str(), 0755);
  for (const char* p : {"src/new", "src/old", "src/folder/x", "out/old"}) ::chmod((t / p).c_str(), 0644);
  ::chmod((t / "out").c_str(), 0555);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a multi-threaded process is not checked under ThreadSanitizer";
#endif
  const int rc = run_as_nobody([&]() -> int {
    // A new file, one that replaces an existing file (written under a temporary name
    // first), and a folder.
    EngineRun r(ConflictPolicy::Overwrite);
    r.run({t / "src/new", t / "src/old", t / "src/folder"}, t / "out");
    const auto recs = r.records();
    if (recs.size() != 3) return 10;
    int i = 0;
    for (const char* name : {"new", "old", "folder"}) {
      const jobs::FileStatus& rec = recs[i++];
      const std::string want = t / "out/" + name + ": Permission denied (os error 13)";
      if (rec.src != t / "src/" + name || rec.dst != t / "out/" + name || rec.status != RecordStatus::Failed ||
          rec.error != want) {
        std::fprintf(stderr, "record %d: %s -> %s %.*s: %s\n  wanted: %s\n", i, rec.src.c_str(), rec.dst.c_str(),
                     static_cast<int>(kRecordStatuses.name(rec.status).size()), kRecordStatuses.name(rec.status).data(),
                     rec.error.value_or("").c_str(), want.c_str());
        return 10 + i;
      }
    }
    return 0;
  });
  if (rc == -1) GTEST_SKIP() << "cannot drop privileges to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(t / "out/old"), "kept");
  EXPECT_EQ(names_in(t / "out"), std::vector<std::string>{"old"});
}

// A copy owned by someone else than the source must not keep set-user-ID / set-group-ID.
TEST(TransferJob, SetIdBitsOnlyForTheSameOwner) {
  TempDir t;
  write_file(t / "mine", "x");
  write_file(t / "theirs", "y");
  ::chmod((t / "mine").c_str(), 06755);
  ::chmod((t / "theirs").c_str(), 06755);
  if (geteuid() != 0 || ::chown((t / "theirs").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to chown";
  ::chmod((t / "theirs").c_str(), 06755);
  make_dirs(t / "out");
  EngineRun r(ConflictPolicy::Skip);
  r.run({t / "mine", t / "theirs"}, t / "out");
  EXPECT_EQ(lstat_of(t / "out/mine").st_mode & 07777, 06755u);
  EXPECT_EQ(lstat_of(t / "out/theirs").st_mode & 07777, 0755u);
}
