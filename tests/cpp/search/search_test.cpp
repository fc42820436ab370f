// Find files end to end on real trees: every hit of a walk against `find` of the same tree,
// the hidden and link rules, content across encodings and at the size limit, batches and
// their order, cancelling, and FIFOs and pseudo-files under the root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "jobs/jobs.h"
#include "search/search_events.h"
#include "search/search_job.h"
#include "search/walk.h"
#include "support/fifo.h"
#include "support/lasting.h"
#include "support/temp_dir.h"

using namespace dorvane;
using namespace dorvane::search;
using namespace dorvane::test;
using namespace std::chrono_literals;

namespace {

using dorvane::search::testing::collect;
using dorvane::search::testing::Outcome;

// Runs the search thread's body on this thread.
Outcome run(SearchRequest r, std::chrono::steady_clock::duration flush = SEARCH_FLUSH_INTERVAL) {
  auto task = prepare_search(r);
  EXPECT_TRUE(task) << (task ? "" : task.error());
  RecordingEventSink sink;
  task->id = 7;
  task->control = std::make_shared<jobs::JobControl>();
  task->sink = &sink;
  task->flush_interval = flush;
  search_job_thread(*task);
  return collect(sink.events(), 7);
}

SearchRequest req(const std::string& root, const std::string& pattern, bool hidden = true,
                  const std::string& content = "", bool case_sensitive = false) {
  return {root, pattern, content, case_sensitive, hidden};
}

std::vector<std::string> lines_of(const std::string& cmd) {
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string line;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  ::pclose(p);
  return out;
}

void touch(const std::string& path, std::string_view bytes = "") { write_file(path, bytes); }

void sparse(const std::string& path, off_t size, std::string_view head) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A tree with a bit of everything: nested folders, hidden files and folders at every
// level, links to a folder, to a file and to nothing, and a name that is not UTF-8.
void make_tree(const TempDir& t) {
  make_dirs(t / "a/b/c");
  make_dirs(t / "a/.hid/deep");
  make_dirs(t / ".top/x");
  touch(t / "a/one.txt", "one");
  touch(t / "a/b/two.TXT", "two two");
  touch(t / "a/b/c/three.md", "three");
  touch(t / "a/.hid/deep/found-only-hidden.txt");
  touch(t / "a/.dot.txt");
  touch(t / ".top/x/y.txt");
  touch(t / "plain.txt", "plain");
  touch(t / "bad-\xff-name.txt");
  ::symlink("a/b", (t / "link-to-b").c_str());
  ::symlink("plain.txt", (t / "link-to-plain.txt").c_str());
  ::symlink("nowhere", (t / "dangling.txt").c_str());
}

TEST(Search, EveryHitOnceInWalkOrderLikeFind) {
  TempDir t;
  make_tree(t);
  for (int i = 0; i < 300; ++i) touch(t / ("a/b/many-" + std::to_string(i)));
  // find walks depth first, a folder before its contents, in the order the folder gives
  // its entries, without following links: the same order as ours.
  const auto expected = lines_of("find '" + t.path() + "' -mindepth 1");
  ASSERT_GT(expected.size(), 300u);
  // A flush interval of zero sends a batch after nearly every hit, so batches are many.
  for (auto flush :
       {std::chrono::steady_clock::duration(0), std::chrono::steady_clock::duration(SEARCH_FLUSH_INTERVAL)}) {
    const Outcome o = run(req(t.path(), "", true), flush);
    std::vector<std::string> want;
    for (const auto& p : expected) want.push_back(p.find('\xff') == std::string::npos ? p : t / "bad-\uFFFD-name.txt");
    EXPECT_EQ(o.paths, want);
    ASSERT_FALSE(o.done.is_null());
    EXPECT_EQ(o.done["found"], want.size());
    EXPECT_EQ(o.done["cancelled"], false);
    EXPECT_EQ(o.batches.back()["current"], "");
    EXPECT_EQ(o.batches.back()["scanned"], want.size());
    if (flush == std::chrono::steady_clock::duration(0)) {
      EXPECT_GT(o.batches.size(), 10u);
      for (size_t i = 0; i + 1 < o.batches.size(); ++i) {
        const Json& b = o.batches[i];
        ASSERT_FALSE(b["hits"].empty());
        // `current` is the folder of the batch's last hit
        const std::string last = b["hits"].back()["path"];
        EXPECT_EQ(b["current"], last.substr(0, last.rfind('/')));
      }
    }
  }
}

TEST(Search, HiddenNamesLinksAndFacts) {
  TempDir t;
  make_tree(t);
  const Outcome o = run(req(t.path(), "*", false));
  const std::set<std::string> got(o.paths.begin(), o.paths.end());
  EXPECT_EQ(got, (std::set<std::string>{t / "a", t / "a/b", t / "a/b/c", t / "a/one.txt", t / "a/b/two.TXT",
                                        t / "a/b/c/three.md", t / "plain.txt", t / "bad-\uFFFD-name.txt",
                                        t / "link-to-b", t / "link-to-plain.txt", t / "dangling.txt"}));
  // hidden entries and everything below hidden folders are not even counted
  EXPECT_EQ(o.batches.back()["scanned"], got.size());
  for (const Json& h : o.hits) {
    const std::string p = h["path"];
    if (p == t / "link-to-b") {
      EXPECT_EQ(h["isDir"], true);  // a link to a folder is a folder hit, never entered
      EXPECT_EQ(h["size"], 0);
    }
    if (p == t / "link-to-plain.txt") {
      EXPECT_EQ(h["size"], 5);  // the target's size
    }
    if (p == t / "dangling.txt") {
      EXPECT_EQ(h["isDir"], false);
      EXPECT_EQ(h["size"], std::string("nowhere").size());  // the link's own
    }
    if (p == t / "a/b/two.TXT") {
      struct stat st;
      ::stat((t / "a/b/two.TXT").c_str(), &st);
      EXPECT_EQ(h["mtime"], st.st_mtim.tv_sec);
      EXPECT_EQ(h["size"], 7);
    }
    EXPECT_EQ(Json(h).dump().rfind(R"({"path":)", 0), 0u);
  }
  // The root is never a hit, and a hidden root (or one inside a hidden folder) is searched.
  const Outcome hidden_root = run(req(t / ".top", "", false));
  EXPECT_EQ(hidden_root.paths, (std::vector<std::string>{t / ".top/x", t / ".top/x/y.txt"}));
  const Outcome self = run(req(t / "a/b/c", "c", false));
  EXPECT_EQ(self.paths, std::vector<std::string>{});
}

TEST(Search, RootThatIsALinkIsEnteredAndAMissingRootFindsNothing) {
  TempDir t;
  make_tree(t);
  const Outcome via_link = run(req(t / "link-to-b", "*.txt"));
  EXPECT_EQ(via_link.paths, std::vector<std::string>{t / "link-to-b/two.TXT"});
  for (const std::string& root : {t / "missing", t / "plain.txt", std::string("relative\0nul", 12)}) {
    const Outcome none = run(req(root, ""));
    ASSERT_EQ(none.batches.size(), 1u) << root;
    EXPECT_EQ(none.batches[0].dump(), R"({"id":7,"hits":[],"scanned":0,"current":""})");
    EXPECT_EQ(none.done.dump(), R"({"id":7,"found":0,"cancelled":false})");
  }
}

TEST(Search, ContentAcrossEncodingsAndCase) {
  TempDir t;
  touch(t / "latin1.txt", "caf\xe9 NEEDLE here\xff");                          // not UTF-8
  touch(t / "utf8.txt", "L'\u00c9COLE est ferm\u00e9e");                       // ÉCOLE
  touch(t / "greek.txt", "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3");  // ΟΔΥΣΣΕΥΣ
  touch(t / "dotted.txt", "\u0130stanbul");
  touch(t / "none.txt", "nothing to see");
  ::symlink("latin1.txt", (t / "link.txt").c_str());
  make_dirs(t / "needle-folder");
  struct Case {
    const char* needle;
    bool cs;
    std::set<std::string> hits;
  };
  const Case cases[] = {
      {"needle", false, {"latin1.txt"}},  // ASCII needle in a file that is not UTF-8; the link is never a hit
      {"needle", true, {}},
      {"NEEDLE", true, {"latin1.txt"}},
      {"\u00e9cole", false, {"utf8.txt"}},  // école finds ÉCOLE
      {"\u00e9cole", true, {}},
      {"\u03c5\u03c2", false, {"greek.txt"}},        // the last Σ reads as a final sigma
      {"\u03a3\u03a3\u0395", false, {"greek.txt"}},  // ΣΣΕ: σσε
      {"\u03a5\u03a3", false, {"greek.txt"}},        // a needle ending in Σ reads it as final: υς
      {"\u03a3\u03a3", false, {}},                   // so ΣΣ is σς, which the text does not hold
      {"\u0130s", false, {"dotted.txt"}},
      {"\u00e9 ne", false, {"latin1.txt"}} /* ASCII-lowered bytes never match a decoded é */,
  };
  for (const Case& c : cases) {
    const Outcome o = run(req(t.path(), "", true, c.needle, c.cs));
    std::set<std::string> got;
    for (const auto& p : o.paths) got.insert(p.substr(t.path().size() + 1));
    if (std::string(c.needle) == "\u00e9 ne") {
      // Latin-1 é is one byte 0xE9: decoded it is U+FFFD, so the UTF-8 needle is not there.
      EXPECT_TRUE(got.empty()) << c.needle;
      continue;
    }
    EXPECT_EQ(got, c.hits) << c.needle << " cs " << c.cs;
  }
}

TEST(Search, ContentSizeLimitAndChunkBoundaries) {
  TempDir t;
  sparse(t / "exact.bin", static_cast<off_t>(SEARCH_CONTENT_MAX), "needle at the start");
  sparse(t / "over.bin", static_cast<off_t>(SEARCH_CONTENT_MAX) + 1, "needle at the start");
  // a needle that straddles two reads
  std::string straddle(ContentSearcher::kChunk + 10, 'x');
  straddle.replace(ContentSearcher::kChunk - 3, 6, "NEEDLE");
  touch(t / "straddle.bin", straddle);
  // at the very end of a file of exactly the limit
  sparse(t / "tail.bin", static_cast<off_t>(SEARCH_CONTENT_MAX) - 6, "");
  {
    const int fd = ::open((t / "tail.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(::write(fd, "needle", 6), 6);
    ::close(fd);
  }
  for (bool cs : {false, true}) {
    const Outcome o = run(req(t.path(), "", true, cs ? "NEEDLE" : "needle", cs));
    std::set<std::string> got(o.paths.begin(), o.paths.end());
    if (cs) EXPECT_EQ(got, (std::set<std::string>{t / "straddle.bin"}));
    else EXPECT_EQ(got, (std::set<std::string>{t / "exact.bin", t / "straddle.bin", t / "tail.bin"}));
  }
  // the whole-text mode (a needle with other characters) keeps the same limit
  sparse(t / "exact.bin", static_cast<off_t>(SEARCH_CONTENT_MAX), "n\u00e9edle");
  sparse(t / "over.bin", static_cast<off_t>(SEARCH_CONTENT_MAX) + 1, "n\u00e9edle");
  // a final sigma decided by the first bytes of the next read, and a needle across two reads
  std::string greek(ContentSearcher::kChunk - 4, 'x');
  greek += " \u0391\u03a3";  // ends the first read: what follows decides the sigma
  greek += " tail";
  touch(t / "greek.bin", greek);
  const Outcome u = run(req(t.path(), "*.bin", true, "N\u00c9EDLE", false));
  EXPECT_EQ(u.paths, std::vector<std::string>{t / "exact.bin"});
  const Outcome final_sigma = run(req(t.path(), "greek.bin", true, "\u03b1\u03c2 t", false));
  EXPECT_EQ(final_sigma.paths, std::vector<std::string>{t / "greek.bin"});
  const Outcome medial_sigma = run(req(t.path(), "greek.bin", true, "\u03b1\u03c3 t", false));
  EXPECT_EQ(medial_sigma.paths, std::vector<std::string>{});
}

// A sigma whose run of case-ignorable characters spans several reads, or runs to the end of
// the file, or which is the file's last character: decided as in the whole text.
TEST(Search, ASigmaDecidedAcrossManyReadsOrAtTheEnd) {
  TempDir t;
  const std::string marks(3 * ContentSearcher::kChunk + 5, '\'');
  touch(t / "letter-after.txt", "\u0391\u03a3" + marks + "\u0392");  // medial: a letter follows the run
  touch(t / "run-to-end.txt", "\u0391\u03a3" + marks);               // final
  touch(t / "sigma-last.txt", std::string(ContentSearcher::kChunk, 'x') + " \u0391\u03a3");
  struct Case {
    const char* needle;
    std::set<std::string> hits;
  } cases[] = {
      {"\u03b1\u03c3''", {"letter-after.txt"}},
      {"\u03b1\u03c2''", {"run-to-end.txt"}},
      {"''\u03b2", {"letter-after.txt"}},
      {" \u03b1\u03c2", {"sigma-last.txt"}},
      {" \u03b1\u03c3", {}},
  };
  for (const Case& c : cases) {
    const Outcome o = run(req(t.path(), "", true, c.needle, false));
    std::set<std::string> got;
    for (const auto& p : o.paths) got.insert(p.substr(t.path().size() + 1));
    EXPECT_EQ(got, c.hits) << c.needle;
  }
}

TEST(Search, UnreadableFoldersAndFilesArePassedOverSilently) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "open/inner");
  make_dirs(t / "shut/inside");
  touch(t / "open/inner/word.txt", "word");
  touch(t / "shut/inside/word.txt", "word");
  touch(t / "secret-word.txt", "word");
  touch(t / "z-word.txt", "word");
  ::chmod((t / "shut").c_str(), 0);
  ::chmod((t / "secret-word.txt").c_str(), 0);
  // As root nothing is unreadable, so the search runs as an unprivileged user.
  const int rc = run_as_nobody([&] {
    const Outcome names = run(req(t.path(), "word"));
    const Outcome content = run(req(t.path(), "", true, "WORD"));
    const std::set<std::string> by_name(names.paths.begin(), names.paths.end());
    const std::set<std::string> by_content(content.paths.begin(), content.paths.end());
    // the closed folder is an entry like any other; what lies inside it is not reached
    if (by_name != std::set<std::string>{t / "open/inner/word.txt", t / "secret-word.txt", t / "z-word.txt"}) return 1;
    if (by_content != std::set<std::string>{t / "open/inner/word.txt", t / "z-word.txt"}) return 2;
    if (names.done["found"] != 3 || content.done["cancelled"] != false) return 3;
    // "shut" is counted, its contents are not
    if (names.batches.back()["scanned"] != 6) return 4;  // open, inner, its file, shut, two files
    return 0;
  });
  ::chmod((t / "shut").c_str(), 0755);
  if (rc == -1) GTEST_SKIP() << "no unprivileged account to run as";
  EXPECT_EQ(rc, 0);
}

// A hit whose status cannot be read when its facts are due (gone meanwhile) keeps what the
// walk read from the folder: a folder stays a folder; its size and time are unknown.
TEST(Search, AHitWhoseStatusCannotBeReadKeepsTheTypeTheWalkRead) {
  TempDir t;
  make_dirs(t / "gone-dir");
  make_dirs(t / "kept-dir");
  touch(t / "gone-file", "12345");
  ::symlink("kept-dir", (t / "gone-link").c_str());
  // The statuses of a name search's hits are read after the walk found them.
  auto task = prepare_search(req(t.path(), "*-*"));
  ASSERT_TRUE(task);
  RecordingEventSink sink;
  task->id = 5;
  task->control = std::make_shared<jobs::JobControl>();
  task->sink = &sink;
  task->flush_interval = 1h;
  task->before_statuses = [&] {
    ::rmdir((t / "gone-dir").c_str());
    ::unlink((t / "gone-file").c_str());
    ::unlink((t / "gone-link").c_str());
  };
  search_job_thread(*task);
  const Outcome o = collect(sink.events(), 5);
  std::map<std::string, std::string> got;
  for (const Json& h : o.hits) {
    Json facts = h;
    facts.erase("path");
    if (facts["mtime"].is_number()) facts["mtime"] = "known";
    got[std::string(h["path"]).substr(t.path().size() + 1)] = facts.dump();
  }
  const std::map<std::string, std::string> want = {
      {"gone-dir", R"({"isDir":true,"size":0,"mtime":null})"},
      {"gone-file", R"({"isDir":false,"size":null,"mtime":null})"},
      {"gone-link", R"({"isDir":false,"size":null,"mtime":null})"},  // where it led is unknown
      {"kept-dir", R"({"isDir":true,"size":0,"mtime":"known"})"},
  };
  EXPECT_EQ(got, want);
}

TEST(Search, FifoAndPseudoFilesNeverHang) {
  TempDir t;
  const std::string pipe = t / "pipe.txt";
  make_fifo(pipe);
  touch(t / "real.txt", "text");
  // Each search runs on a thread of its own with a deadline: one that waits for a writer of
  // the FIFO fails here (and is then woken) instead of hanging the suite.
  auto within_deadline = [&](const std::function<void()>& fn) { return ends_within(5s, {pipe}, fn); };
  // A FIFO by name is a hit of a name search and never opened by a content search.
  Outcome names, content;
  EXPECT_TRUE(within_deadline([&] { names = run(req(t.path(), "*.txt")); })) << "the name search waited";
  EXPECT_EQ(std::set<std::string>(names.paths.begin(), names.paths.end()),
            (std::set<std::string>{pipe, t / "real.txt"}));
  EXPECT_TRUE(within_deadline([&] { content = run(req(t.path(), "", true, "text")); })) << "the content search waited";
  EXPECT_EQ(content.paths, std::vector<std::string>{t / "real.txt"});
  // A FIFO swapped in for a file after the folder was listed: the opened descriptor says
  // what it is, and nothing waits for a writer.
  const int dir = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ContentSearcher s("text", false);
  std::atomic<bool> cancelled{false};
  bool found = true;
  EXPECT_TRUE(within_deadline([&] { found = s.file_contains(dir, "pipe.txt", cancelled); }))
      << "file_contains waited for a writer";
  EXPECT_FALSE(found);
  ::close(dir);
  // Files in /proc report no size and are read to their end.
  const Outcome proc = run(req("/proc/sys/kernel", "ostype", true, "linux"));
  EXPECT_EQ(proc.paths, std::vector<std::string>{"/proc/sys/kernel/ostype"});
}

TEST(Search, CancelInsideAFileRead) {
  TempDir t;
  touch(t / "f.txt", "needle");
  const int dir = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atomic<bool> cancelled{true};
  for (bool cs : {true, false}) {
    ContentSearcher bytes("needle", cs), unicode("n\u00e9edle", false);
    EXPECT_FALSE(bytes.file_contains(dir, "f.txt", cancelled));
    EXPECT_FALSE(unicode.file_contains(dir, "f.txt", cancelled));
  }
  std::atomic<bool> running{false};
  ContentSearcher s("needle", false);
  EXPECT_TRUE(s.file_contains(dir, "f.txt", running));
  ::close(dir);
}

// Cancels its search when the first batch arrives.
class CancellingSink final : public EventSink {
 public:
  std::shared_ptr<jobs::JobControl> control;
  RecordingEventSink inner;
  void emit(std::string name, Json payload) override {
    if (name == "search-result") control->cancel();
    inner.emit(std::move(name), std::move(payload));
  }
};

TEST(Search, CancelMidWalkDeliversTheHitsFoundSoFar) {
  TempDir t;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 50; ++f) touch(t / (std::to_string(d) + "-" + std::to_string(f)));
  auto task = prepare_search(req(t.path(), ""));
  ASSERT_TRUE(task);
  CancellingSink sink;
  sink.control = std::make_shared<jobs::JobControl>();
  task->id = 3;
  task->control = sink.control;
  task->sink = &sink;
  task->flush_interval = 0ms;
  search_job_thread(*task);
  const Outcome o = collect(sink.inner.events(), 3);
  ASSERT_EQ(o.batches.size(), 2u);  // the one that cancelled, then the final one
  EXPECT_EQ(o.done["cancelled"], true);
  EXPECT_EQ(o.done["found"], o.paths.size());
  EXPECT_LT(o.paths.size(), 1000u);
  EXPECT_GE(o.paths.size(), 1u);
  EXPECT_EQ(o.batches.back()["current"], "");
}

TEST(Search, DeepTreeWalksWithFewDescriptors) {
  TempDir t;
  std::string p = t.path();
  for (int i = 0; i < 200; ++i) {
    p += "/d";
    ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
    touch(p + "/f" + std::to_string(i));
  }
  std::vector<std::string> got;
  const int before = static_cast<int>(lines_of("ls /proc/self/fd").size());
  {
    FolderWalk walk(t.path(), 4);
    WalkEntry e;
    int most_open = 0;
    while (walk.next(e)) {
      got.push_back(*e.dir_path + "/" + std::string(e.name));
      if (e.type == DT_DIR) walk.descend();
      if (got.size() % 50 == 0)
        most_open = std::max(most_open, static_cast<int>(lines_of("ls /proc/self/fd").size()) - before);
    }
    EXPECT_LE(most_open, 5);  // the ls itself opens one
  }
  const auto want = lines_of("find '" + t.path() + "' -mindepth 1");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
}

// Few descriptors stay open, so a folder left earlier is found again through ".." of its
// child. When that child was moved meanwhile, ".." is another folder: the walk must not go
// on there under the old folder's name.
TEST(Search, AFolderMovedMidWalkIsNotFollowedIntoItsNewParent) {
  TempDir t;
  make_dirs(t / "root");
  make_dirs(t / "elsewhere");
  for (int i = 0; i < 10; ++i) {
    const std::string b = "b" + std::to_string(i);
    make_dirs(t / ("root/a/" + b + "/c"));
    touch(t / ("root/a/" + b + "/c/file"));
    make_dirs(t / ("elsewhere/" + b));
    touch(t / ("elsewhere/" + b + "/intruder"));
  }
  FolderWalk walk(t / "root", 2);
  WalkEntry e;
  bool moved = false;
  size_t after_move = 0;
  while (walk.next(e)) {
    const std::string path = *e.dir_path + "/" + std::string(e.name);
    EXPECT_EQ(e.name.find("intruder"), std::string::npos) << path;
    // Whatever the walk gives, the folder it read the name from is the one its path names.
    struct stat held, named;
    ASSERT_EQ(::fstat(e.dir_fd, &held), 0);
    if (::stat(e.dir_path->c_str(), &named) == 0) {
      EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino) << path;
    }
    if (moved) ++after_move;
    if (!moved && e.name == "file") {
      // Deep in the first b: "root" and "a" are no longer held open. Move this b away.
      const std::string b = e.dir_path->substr(0, e.dir_path->size() - 2);
      ASSERT_EQ(::rename(b.c_str(), (t / "elsewhere/moved").c_str()), 0);
      moved = true;
    }
    if (e.type == DT_DIR) walk.descend();
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(after_move, 0u) << "the rest of a folder it cannot find again is left";
}

TEST(SearchJob, EventsInOrderAndNoRegistrationForABadPattern) {
  auto& jobs = lasting<jobs::Jobs>();
  auto& sink = lasting<RecordingEventSink>();
  AppHandle app{.events = &sink, .jobs = &jobs};
  TempDir t;
  make_tree(t);
  auto bad = start_search_job(app, jobs, req(t.path(), "*.txt;[oops"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "error parsing glob '[oops': unclosed character class; missing ']'");
  auto id = start_search_job(app, jobs, req(t.path(), "txt", false));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);  // the bad pattern took no id
  ASSERT_TRUE(sink.wait_for([&](const std::vector<Event>& ev) { return !collect(ev, *id).done.is_null(); }, 10000));
  const Outcome o = collect(sink.events(), *id);
  EXPECT_EQ(o.done["found"], 6);  // one.txt, two.TXT, plain.txt, the bad name and the two links
  EXPECT_TRUE(jobs.queue_order().empty());
  // A search never waits for a turn and ignores pause: a paused search still finishes.
  auto [copy_id, copy_control] = jobs.register_job({1, 2});
  auto second = start_search_job(app, jobs, req(t.path(), "*"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, copy_id + 1);
  jobs.pause_job(*second, true);
  EXPECT_TRUE(sink.wait_for([&](const std::vector<Event>& ev) { return !collect(ev, *second).done.is_null(); }, 10000));
  jobs.finish_job(copy_id);
}

}  // namespace

namespace {

// The ASCII-lowered search over every byte value at every place of a word-sized stretch
// and its tail: only "A" to "Z" change, nothing next to them does.
TEST(Search, AsciiLoweringOfEveryByte) {
  for (const char* needle : {"x", "a", "z", "@", "[", "`", "{"}) {
    ContentSearcher s(needle, false);
    ASSERT_EQ(s.mode(), ContentMode::AsciiLower);
    for (int b = 0; b < 256; ++b) {
      const bool want = b == needle[0] || (needle[0] >= 'a' && needle[0] <= 'z' && b == needle[0] - 32);
      for (size_t pos = 0; pos < 19; ++pos) {
        std::string hay(19, '#');
        hay[pos] = static_cast<char>(b);
        ASSERT_EQ(s.bytes_contain(hay), want) << "needle " << needle << " byte " << b << " at " << pos;
      }
    }
  }
}

}  // namespace

// One folder of 5,000 hits: files of many sizes, links to files, to a folder and to
// nothing, folders with hits of their own among them, every time fixed. Built the same way
// twice, the two folders give their names in the same order.
void make_many_hits(const std::string& d) {
  make_dirs(d);
  auto fix_time = [](const std::string& p, time_t sec) {
    const struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  for (int i = 0; i < 4700; ++i) {
    const std::string p = d + "/hit" + std::to_string(i);
    touch(p, std::string(static_cast<size_t>(i % 97), 'x'));
    fix_time(p, 1600000000 + i);
  }
  for (int i = 0; i < 200; ++i) {
    const std::string p = d + "/hit-link" + std::to_string(i);
    ASSERT_EQ(::symlink(("hit" + std::to_string(i * 7)).c_str(), p.c_str()), 0);
    fix_time(p, 1500000000 + i);
  }
  for (int i = 0; i < 90; ++i) {
    const std::string p = d + "/hit-dangling" + std::to_string(i);
    ASSERT_EQ(::symlink(("nowhere" + std::to_string(i)).c_str(), p.c_str()), 0);
    fix_time(p, 1400000000 + i);
  }
  for (int i = 0; i < 9; ++i) {
    const std::string p = d + "/hit-sub" + std::to_string(i);
    make_dirs(p);
    touch(p + "/hit-inside", "inside");
    fix_time(p + "/hit-inside", 1300000000 + i);
    fix_time(p, 1200000000 + i);
  }
  ASSERT_EQ(::symlink("hit-sub3", (d + "/hit-dirlink").c_str()), 0);
  fix_time(d + "/hit-dirlink", 1100000000);
}

// The hits of a name search with the folder's path cut off, their facts in one text each.
std::vector<std::string> relative_hits(const Outcome& o, const std::string& root) {
  std::vector<std::string> out;
  for (const Json& h : o.hits) {
    Json r = h;
    const std::string p = h["path"];
    EXPECT_EQ(p.rfind(root + "/", 0), 0u) << p;
    r["path"] = p.substr(root.size());
    out.push_back(r.dump());
  }
  return out;
}

TEST(Search, ManyHitsOfOneFolderGiveTheSameListWithStatusesReadOnThreads) {
  TempDir t;
  make_many_hits(t / "one/d");
  make_many_hits(t / "two/d");
  // Each hit on its own (a flush is due at every hit): statuses read one by one as found.
  const Outcome each = run(req(t / "two", "hit*"), 0ms);
  ASSERT_EQ(each.paths.size(), 5000u + 9u);
  // Grouped, read on this thread (threshold out of reach) and on threads (every group);
  // before the first group's statuses are read, one hit is removed.
  auto grouped = [&](const std::string& root, size_t threads_from) {
    auto task = prepare_search(req(root, "hit*"));
    EXPECT_TRUE(task);
    RecordingEventSink sink;
    task->id = 9;
    task->control = std::make_shared<jobs::JobControl>();
    task->sink = &sink;
    task->flush_interval = 1h;
    task->stat_threads_from = threads_from;
    int groups = 0;
    task->before_statuses = [&] {
      if (groups++ == 0) {
        EXPECT_EQ(::unlink((root + "/d/hit4321").c_str()), 0);
      }
    };
    search_job_thread(*task);
    EXPECT_GE(groups, 2);  // 5,000 hits do not fit one group
    return collect(sink.events(), 9);
  };
  const Outcome alone = grouped(t / "one", SIZE_MAX);
  const Outcome threaded = grouped(t / "two", 1);
  EXPECT_EQ(threaded.done["found"], 5009);
  const std::vector<std::string> a = relative_hits(alone, t / "one");
  const std::vector<std::string> b = relative_hits(threaded, t / "two");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "hit " << i;
  // The same as read one by one, except the removed hit, which has no facts.
  const std::vector<std::string> c = relative_hits(each, t / "two");
  ASSERT_EQ(b.size(), c.size());
  size_t differ = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == c[i]) continue;
    ++differ;
    EXPECT_EQ(b[i], R"({"path":"/d/hit4321","isDir":false,"size":null,"mtime":null})");
    EXPECT_EQ(c[i], R"({"path":"/d/hit4321","isDir":false,"size":53,"mtime":1600004321})");
  }
  EXPECT_EQ(differ, 1u);
  // Spot checks of the facts: a link to a file, to nothing and to a folder.
  for (const Json& h : threaded.hits) {
    const std::string p = h["path"];
    if (p == t / "two/d/hit-link3") {
      EXPECT_EQ(h["size"], 21 % 97);
    }
    if (p == t / "two/d/hit-dangling5") {
      EXPECT_EQ(h["mtime"], 1400000005);
    }
    if (p == t / "two/d/hit-dirlink") {
      EXPECT_EQ(h["isDir"], true);
    }
  }
}
