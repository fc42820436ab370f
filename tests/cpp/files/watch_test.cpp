#include "files/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "files/watcher.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using test::TempDir;
using test::write_file;

constexpr int kWaitMs = 5000;

// Reports in the order they arrived, each with the panel it came for ("" when a test
// drives a Watcher directly). One watcher delivers in the kernel's order, so once the
// report of a change made last (a sentinel) is here, so is everything the changes before
// it caused; a check that nothing more happened needs no waiting beyond that.
class ReportLog {
 public:
  void add(const WatchReport& r, const std::string& pane = "") {
    {
      std::lock_guard l(m_lock);
      m_reports.emplace_back(pane, r);
    }
    m_cv.notify_all();
  }
  // Waits for a report naming `path`; returns every report up to and including it.
  std::vector<WatchReport> until(const std::string& path, int timeout_ms = kWaitMs) {
    std::unique_lock l(m_lock);
    std::vector<WatchReport> out;
    m_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
      for (size_t i = 0; i < m_reports.size(); ++i)
        for (const auto& p : m_reports[i].second.paths)
          if (p == path) {
            for (size_t k = 0; k <= i; ++k) out.push_back(m_reports[k].second);
            return true;
          }
      return false;
    });
    return out;
  }
  // Waits for a report of `kind` naming `path` that came for `pane`.
  bool seen(const std::string& pane, const std::string& path, ReportKind kind = ReportKind::Create) {
    std::unique_lock l(m_lock);
    return m_cv.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] {
      for (const auto& [p, r] : m_reports)
        if (p == pane && r.kind == kind && std::find(r.paths.begin(), r.paths.end(), path) != r.paths.end())
          return true;
      return false;
    });
  }
  bool names(const std::string& path) {
    std::lock_guard l(m_lock);
    for (const auto& [p, r] : m_reports)
      if (std::find(r.paths.begin(), r.paths.end(), path) != r.paths.end()) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::pair<std::string, WatchReport>> m_reports;
};

ReportLog& new_log() {
  static auto* keep = new std::vector<std::unique_ptr<ReportLog>>;
  keep->push_back(std::make_unique<ReportLog>());
  return *keep->back();
}

// A file's identity as inotify's records in /proc give it: the inode, and the device in
// the kernel's own encoding (major << 20 | minor).
struct FileId {
  unsigned long ino = 0;
  unsigned long dev = 0;
};

FileId file_id(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned long>(st.st_ino),
          (static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev)};
}

// How many inotify watches this process holds on the file. A watcher's watches go when its
// instance is closed, and the instance is closed only after the watcher's thread ended, so
// a watcher without watches left has delivered the last report it ever will.
size_t watches_on(FileId id) {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/fdinfo");
  if (d == nullptr) return n;
  while (const dirent* de = ::readdir(d)) {
    if (de->d_name[0] == '.') continue;
    FILE* f = std::fopen((std::string("/proc/self/fdinfo/") + de->d_name).c_str(), "r");
    if (f == nullptr) continue;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned wd = 0;
      unsigned long ino = 0, dev = 0;
      if (std::sscanf(line, "inotify wd:%x ino:%lx sdev:%lx", &wd, &ino, &dev) == 3 && ino == id.ino && dev == id.dev)
        ++n;
    }
    std::fclose(f);
  }
  ::closedir(d);
  return n;
}

bool wait_watches_on(FileId id, size_t count) {
  for (int i = 0; i < kWaitMs / 5; ++i) {
    if (watches_on(id) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return watches_on(id) == count;
}

// Watcher threads are detached and may still run when a test ends, so whatever they can
// reach lives as long as the process, as in the program itself.
RecordingEventSink& new_sink() {
  static auto* keep = new std::vector<std::unique_ptr<RecordingEventSink>>;
  keep->push_back(std::make_unique<RecordingEventSink>());
  return *keep->back();
}

size_t changed(const RecordingEventSink& sink, const std::string& pane) {
  size_t n = 0;
  for (const Event& e : sink.events()) n += (e.name == "dir-changed" && e.payload == Json(pane));
  return n;
}

bool wait_changed(const RecordingEventSink& sink, const std::string& pane, size_t at_least) {
  return sink.wait_for(
      [&](const std::vector<Event>& evs) {
        size_t n = 0;
        for (const Event& e : evs) n += (e.name == "dir-changed" && e.payload == Json(pane));
        return n >= at_least;
      },
      kWaitMs);
}

struct Fixture : ::testing::Test {
  RecordingEventSink& sink = new_sink();
  ReportLog& log = new_log();
  // Dropped at the end: its threads are asked to stop.
  Watchers watchers{[&log = log](const std::string& pane, const WatchReport& r) { log.add(r, pane); }};
  AppHandle app{.events = &sink, .watchers = &watchers};
  TempDir tmp;

  // Makes a folder in `dir` as the last change and waits until the panel's watcher has
  // reported it: every event the earlier changes caused is in the sink by then.
  ::testing::AssertionResult sentinel(const std::string& pane, const std::string& dir) {
    const std::string s = dir + "/sentinel-" + std::to_string(++m_sentinels);
    if (::mkdir(s.c_str(), 0755) != 0) return ::testing::AssertionFailure() << "mkdir " << s;
    if (!log.seen(pane, s)) return ::testing::AssertionFailure() << "the sentinel never reached " << pane;
    return ::testing::AssertionSuccess();
  }

 private:
  int m_sentinels = 0;
};

using WatchDir = Fixture;

TEST_F(WatchDir, CreateModifyChmodDeleteEachReported) {
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  const std::string f = tmp / "a.txt";

  write_file(f, "x");  // IN_CREATE (+ IN_MODIFY; IN_OPEN and IN_CLOSE_WRITE are accesses)
  ASSERT_TRUE(wait_changed(sink, "left", 1));

  size_t before = changed(sink, "left");
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  ASSERT_TRUE(wait_changed(sink, "left", before + 1)) << "metadata change not reported";

  before = changed(sink, "left");
  ASSERT_EQ(::unlink(f.c_str()), 0);
  ASSERT_TRUE(wait_changed(sink, "left", before + 1)) << "deletion not reported";

  before = changed(sink, "left");
  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(wait_changed(sink, "left", before + 1)) << "new folder not reported";

  for (const Event& e : sink.events()) {
    EXPECT_EQ(e.name, "dir-changed");
    EXPECT_EQ(e.payload, Json("left"));
  }
}

TEST_F(WatchDir, WriteGivesOneEventPerModifyNoneForOpenOrClose) {
  const std::string f = tmp / "a.txt";
  write_file(f, "");
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  // One write: open (access), modify, close after writing (access) -> exactly one event.
  const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  ASSERT_TRUE(sentinel("left", tmp.path()));
  EXPECT_EQ(changed(sink, "left"), 2u) << "one for the write, one for the sentinel";
}

TEST_F(WatchDir, RenameInsideFolderGivesExactlyThree) {
  write_file(tmp / "old", "x");
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  ASSERT_EQ(::rename((tmp / "old").c_str(), (tmp / "new").c_str()), 0);
  ASSERT_TRUE(sentinel("left", tmp.path()));
  EXPECT_EQ(changed(sink, "left"), 4u) << "three for the rename, one for the sentinel";
}

TEST_F(WatchDir, ReadingAndListingGiveNoEvent) {
  write_file(tmp / "a.txt", "hello");
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));

  const int fd = ::open((tmp / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[8];
  ASSERT_GT(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  DIR* d = ::opendir(tmp.path().c_str());
  ASSERT_NE(d, nullptr);
  while (::readdir(d) != nullptr) {
  }
  ::closedir(d);

  // A change after the reads: its event arrives after any the reads could have caused,
  // since one watcher delivers in the kernel's order.
  ASSERT_TRUE(sentinel("left", tmp.path()));
  EXPECT_EQ(changed(sink, "left"), 1u) << "only the sentinel's";
}

TEST_F(WatchDir, DeletingTheFolderItselfIsReportedThenSilence) {
  const std::string dir = tmp / "gone";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const FileId old_id = file_id(dir);
  ASSERT_TRUE(watchers.watch_dir(app, "right", dir));
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  ASSERT_TRUE(log.seen("right", dir, ReportKind::Remove));
  EXPECT_GE(changed(sink, "right"), 1u);
  // The kernel drops the watch with the folder; the folder's removal was its last report.
  ASSERT_TRUE(wait_watches_on(old_id, 0)) << "the deleted folder is still watched";
  const size_t after_delete = changed(sink, "right");
  // A new folder under the same name is another inode: nothing watches it.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/x", "1");
  EXPECT_EQ(watches_on(file_id(dir)), 0u) << "the new folder is watched";
  EXPECT_EQ(changed(sink, "right"), after_delete);
}

TEST_F(WatchDir, TwoPanesOnOneFolderEachGetTheirOwnEvent) {
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  ASSERT_TRUE(watchers.watch_dir(app, "right", tmp.path()));
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(sentinel("left", tmp.path()));
  ASSERT_TRUE(log.seen("right", tmp / "sentinel-1"));
  EXPECT_EQ(changed(sink, "left"), 2u);
  EXPECT_EQ(changed(sink, "right"), 2u);
}

TEST_F(WatchDir, AnyPaneTextIsAKey) {
  const std::string pane = "Links \"quoted\"";
  ASSERT_TRUE(watchers.watch_dir(app, pane, tmp.path()));
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(wait_changed(sink, pane, 1));
}

TEST_F(WatchDir, ReplacingAPanesWatcherSilencesTheOldOne) {
  const std::string a = tmp / "a", b = tmp / "b";
  ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
  ASSERT_TRUE(watchers.watch_dir(app, "left", a));
  ASSERT_TRUE(watchers.watch_dir(app, "left", b));
  ASSERT_EQ(::mkdir((a + "/x").c_str(), 0755), 0);
  // Whatever the replaced watcher delivers, it delivers before its watch goes.
  ASSERT_TRUE(wait_watches_on(file_id(a), 0)) << "the replaced watcher still watches";
  EXPECT_EQ(changed(sink, "left"), 0u) << "the replaced watcher still reports";
  EXPECT_FALSE(log.names(a + "/x"));
  ASSERT_EQ(::mkdir((b + "/y").c_str(), 0755), 0);
  ASSERT_TRUE(wait_changed(sink, "left", 1));
}

TEST_F(WatchDir, RepeatingTheSameFolderStillGivesOneEventPerChange) {
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(sentinel("left", tmp.path()));
  // One watcher is left, and the one replaced has delivered all it ever will.
  ASSERT_TRUE(wait_watches_on(file_id(tmp.path()), 1)) << "the replaced watcher still watches";
  EXPECT_EQ(changed(sink, "left"), 2u) << "one for the change, one for the sentinel";
}

TEST_F(WatchDir, AFileCanBeWatched) {
  const std::string f = tmp / "pack.zip";
  write_file(f, "PK");
  ASSERT_TRUE(watchers.watch_dir(app, "left", f));
  ASSERT_EQ(::rename(f.c_str(), (tmp / "moved.zip").c_str()), 0);  // IN_MOVE_SELF
  ASSERT_TRUE(wait_changed(sink, "left", 1));
}

TEST_F(WatchDir, PathIsNormalisedBeforeWatching) {
  // "sub/.." and doubled slashes resolve to the temporary folder itself.
  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path() + "//sub/../"));
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(wait_changed(sink, "left", 1));
}

TEST_F(WatchDir, TildeIsTheHomeFolderAndEmptyIsTheRoot) {
  const Status home = [&] {
    test::EnvGuard env("HOME", tmp.path());
    return watchers.watch_dir(app, "left", "~");
  }();
  ASSERT_TRUE(home) << home.error();
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(wait_changed(sink, "left", 1));
  EXPECT_TRUE(watchers.watch_dir(app, "right", ""));
}

TEST_F(WatchDir, MissingFolderFailsWithTheNormalisedPathAndDropsTheOldWatcher) {
  ASSERT_TRUE(watchers.watch_dir(app, "left", tmp.path()));
  const std::string missing = tmp / "archive.zip/inner";
  const Status s = watchers.watch_dir(app, "left", missing + "/./");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No such file or directory (os error 2) about [\"" + missing + "\"]");
  // The panel now has no watcher: changes in its previous folder go unreported.
  ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
  ASSERT_TRUE(wait_watches_on(file_id(tmp.path()), 0)) << "the previous watcher still watches";
  EXPECT_EQ(changed(sink, "left"), 0u);
  EXPECT_FALSE(log.names(tmp / "d"));
}

TEST(WatchErrorText, LimitAndEscaping) {
  EXPECT_EQ(watch_error_text(ENOSPC, "/home/u"), "OS file watch limit reached. about [\"/home/u\"]");
  EXPECT_EQ(watch_error_text(EACCES, "/a \"b\"\\c"), "Permission denied (os error 13) about [\"/a \\\"b\\\"\\\\c\"]");
  EXPECT_EQ(watch_error_text(ENOENT,
                             "/x\n\t\x01\x7f"
                             "\xC2\x85"
                             "é"),
            "No such file or directory (os error 2) about [\"/x\\n\\t\\u{1}\\u{7f}\\u{85}é\"]");
  // Bytes that are not UTF-8 are shown repaired.
  EXPECT_EQ(watch_error_text(ENOENT, "/\xff"), "No such file or directory (os error 2) about [\"/\xEF\xBF\xBD\"]");
}

TEST(WatchDirAsNobody, UnreadableFolderGivesPermissionText) {
  TempDir tmp;
  const std::string locked = tmp / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);  // owned by root: nobody may not read it
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const int rc = test::run_as_nobody([&] {
    RecordingEventSink sink;
    Watchers w;
    AppHandle app{.events = &sink, .watchers = &w};
    const Status s = w.watch_dir(app, "left", locked);
    if (s) return 10;
    return s.error() == "Permission denied (os error 13) about [\"" + locked + "\"]" ? 0 : 11;
  });
  if (rc == -1) GTEST_SKIP() << "cannot drop to the user nobody here";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a folder nobody cannot read";
  EXPECT_EQ(rc, 0);
}

// With no descriptor left the watcher cannot be made: the answer is the system's text and
// the panel keeps the watcher it had. Runs in a child so the lowered limit stays there.
TEST(WatchDirLimits, NoDescriptorsLeftKeepsThePreviousWatcher) {
  TempDir tmp;
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    const auto report = [&](const std::string& text, int code) {
      [[maybe_unused]] ssize_t w = ::write(pipefd[1], text.data(), text.size());
      ::_exit(code);
    };
    RecordingEventSink sink;
    Watchers w;
    AppHandle app{.events = &sink, .watchers = &w};
    if (!w.watch_dir(app, "left", tmp.path())) report("first watch failed", 3);
    rlimit lim{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) report("setrlimit failed", 4);
    std::vector<int> held;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held.push_back(fd);
    }
    const Status s = w.watch_dir(app, "left", "/");
    for (int fd : held) ::close(fd);
    if (s) report("watch_dir succeeded without descriptors", 5);
    if (s.error() != "Too many open files (os error 24)") report("text: " + s.error(), 6);
    if (::mkdir((tmp / "d").c_str(), 0755) != 0) report("mkdir failed", 7);
    const bool got = sink.wait_for(
        [](const std::vector<Event>& evs) { return !evs.empty() && evs[0].payload == Json("left"); }, kWaitMs);
    if (!got) report("previous watcher no longer reports", 8);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string msg;
  char buf[256];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << msg;
}

// --- the watcher itself: reports in order, with their kinds ---------------------------

TEST(Watcher, RenameGivesOldNewThenBoth) {
  TempDir tmp;
  write_file(tmp / "a", "x");
  ReportLog& log = new_log();
  auto w = Watcher::create([&log](const WatchReport& r) { log.add(r); });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_watch(tmp.path()));
  ASSERT_EQ(::rename((tmp / "a").c_str(), (tmp / "b").c_str()), 0);
  ASSERT_EQ(::mkdir((tmp / "sentinel").c_str(), 0755), 0);
  const auto reports = log.until(tmp / "sentinel");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].kind, ReportKind::Modify);
  EXPECT_EQ(reports[0].detail, ReportDetail::NameOld);
  EXPECT_EQ(reports[0].paths, std::vector<std::string>{tmp / "a"});
  EXPECT_EQ(reports[1].detail, ReportDetail::NameNew);
  EXPECT_EQ(reports[1].paths, std::vector<std::string>{tmp / "b"});
  EXPECT_EQ(reports[2].detail, ReportDetail::NameBoth);
  EXPECT_EQ(reports[2].paths, (std::vector<std::string>{tmp / "a", tmp / "b"}));
  EXPECT_EQ(reports[3].kind, ReportKind::Create);
  EXPECT_EQ(reports[3].detail, ReportDetail::Folder);
}

TEST(Watcher, WritingAFileGivesAccessesAroundTheChange) {
  TempDir tmp;
  ReportLog& log = new_log();
  auto w = Watcher::create([&log](const WatchReport& r) { log.add(r); });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_watch(tmp.path()));
  write_file(tmp / "f", "data");
  ASSERT_EQ(::mkdir((tmp / "sentinel").c_str(), 0755), 0);
  const auto reports = log.until(tmp / "sentinel");
  std::vector<std::pair<ReportKind, ReportDetail>> got;
  for (const auto& r : reports) got.emplace_back(r.kind, r.detail);
  const std::vector<std::pair<ReportKind, ReportDetail>> want = {
      {ReportKind::Create, ReportDetail::File},     {ReportKind::Access, ReportDetail::Opened},
      {ReportKind::Modify, ReportDetail::Contents}, {ReportKind::Access, ReportDetail::ClosedAfterWrite},
      {ReportKind::Create, ReportDetail::Folder},
  };
  EXPECT_EQ(got, want);
}

TEST(Watcher, DroppingItStopsReportsWithoutWaiting) {
  TempDir tmp;
  ReportLog& log = new_log();
  auto w = Watcher::create([&log](const WatchReport& r) { log.add(r); });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_watch(tmp.path()));
  w->reset();
  ASSERT_EQ(::mkdir((tmp / "late").c_str(), 0755), 0);
  // The instance closes once the thread has ended, after anything it could still deliver.
  ASSERT_TRUE(wait_watches_on(file_id(tmp.path()), 0)) << "the dropped watcher's thread did not end";
  EXPECT_FALSE(log.names(tmp / "late"));
}

TEST(ReportMapper, EveryInotifyEventToItsReport) {
  struct Case {
    uint32_t mask;
    std::vector<std::pair<ReportKind, ReportDetail>> want;
  };
  const Case cases[] = {
      {IN_OPEN, {{ReportKind::Access, ReportDetail::Opened}}},
      {IN_OPEN | IN_ISDIR, {{ReportKind::Access, ReportDetail::Opened}}},
      {IN_CLOSE_WRITE, {{ReportKind::Access, ReportDetail::ClosedAfterWrite}}},
      {IN_MODIFY, {{ReportKind::Modify, ReportDetail::Contents}}},
      {IN_ATTRIB, {{ReportKind::Modify, ReportDetail::Metadata}}},
      {IN_MOVE_SELF, {{ReportKind::Modify, ReportDetail::NameOld}}},
      {IN_CREATE, {{ReportKind::Create, ReportDetail::File}}},
      {IN_CREATE | IN_ISDIR, {{ReportKind::Create, ReportDetail::Folder}}},
      {IN_DELETE, {{ReportKind::Remove, ReportDetail::File}}},
      {IN_DELETE | IN_ISDIR, {{ReportKind::Remove, ReportDetail::Folder}}},
      {IN_DELETE_SELF, {{ReportKind::Remove, ReportDetail::File}}},
      {IN_Q_OVERFLOW, {{ReportKind::Other, ReportDetail::None}}},
      {IN_IGNORED, {}},
      {IN_UNMOUNT, {}},
      // A "moved to" without the matching "moved from" (moved in from elsewhere).
      {IN_MOVED_TO, {{ReportKind::Modify, ReportDetail::NameNew}}},
  };
  for (const Case& c : cases) {
    ReportMapper m;
    std::vector<std::pair<ReportKind, ReportDetail>> got;
    for (const auto& r : m.map(c.mask, 7, "/w", "n")) got.emplace_back(r.kind, r.detail);
    EXPECT_EQ(got, c.want) << "mask 0x" << std::hex << c.mask;
  }
}

TEST(ReportMapper, MovedToPairsOnlyWithTheCookieSeenBefore) {
  ReportMapper m;
  ASSERT_EQ(m.map(IN_MOVED_FROM, 5, "/w", "a").size(), 1u);
  EXPECT_EQ(m.map(IN_MOVED_TO, 6, "/w", "x").size(), 1u);  // another rename's half
  const auto both = m.map(IN_MOVED_TO, 5, "/w", "b");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].detail, ReportDetail::NameBoth);
  EXPECT_EQ(both[1].paths, (std::vector<std::string>{"/w/a", "/w/b"}));
  EXPECT_EQ(m.map(IN_MOVED_TO, 5, "/w", "c").size(), 1u);  // a pair is reported once
}

}  // namespace
}  // namespace dorvane::files
