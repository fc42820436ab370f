#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "files/dir_walker.h"
#include "files/file_commands.h"
#include "files/superseded_walks.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

struct Counts {
  uint64_t bytes, files, dirs;
  bool operator==(const Counts&) const = default;
};
Counts counts(const DirSize& s) { return {s.bytes, s.files, s.dirs}; }
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{bytes " << c.bytes << ", files " << c.files << ", dirs " << c.dirs << "}";
}

TEST(DirSize, CountsBelowTheFolderOnly) {
  TempDir t;
  make_dirs(t / "empty");
  make_dirs(t / "one/sub");
  write_file(t / "one/ten", "0123456789");
  make_dirs(t / "deep/a/b/c");
  write_file(t / "deep/a/b/c/five", "12345");
  write_file(t / "deep/a/seven", "1234567");
  write_file(t / "deep/a/b/zero", "");
  write_file(t / "file", "abc");

  const std::pair<std::string, Counts> cases[] = {
      {t / "empty", {0, 0, 0}},          {t / "one", {10, 1, 1}}, {t / "deep", {12, 3, 3}},
      {t / "missing", {0, 0, 0}},        {t / "file", {0, 0, 0}},  // not a folder: nothing is visited
      {t / "one/../one/./", {10, 1, 1}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(counts(dir_size(path)), want) << path;
}

TEST(DirSize, LinksCountAsFilesAndOnlyTheStartLinkIsFollowed) {
  TempDir t;
  make_dirs(t / "big");
  write_file(t / "big/data", std::string(1000, 'x'));
  make_dirs(t / "tree/inner");
  write_file(t / "tree/inner/f", "1234");
  make_link(t / "big", t / "tree/to_big");  // a link inside: its own length
  make_link(t / "tree", t / "start");       // the start: entered
  const uint64_t link_len = (t / "big").size();

  EXPECT_EQ(counts(dir_size(t / "tree")), (Counts{4 + link_len, 2, 1}));
  EXPECT_EQ(counts(dir_size(t / "start")), (Counts{4 + link_len, 2, 1}));
}

TEST(DirSize, HardLinkedFileCountsUnderEachName) {
  TempDir t;
  make_dirs(t / "d");
  write_file(t / "d/a", "123456");
  ASSERT_EQ(::link((t / "d/a").c_str(), (t / "d/b").c_str()), 0);
  EXPECT_EQ(counts(dir_size(t / "d")), (Counts{12, 2, 0}));
}

TEST(DirSize, UnreadableFolderCountsAsFolderWithNothingBelow) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "root/locked/deeper");
  make_dirs(t / "root/noexec");
  write_file(t / "root/locked/hidden", "123456789");
  write_file(t / "root/open.txt", "abcd");
  write_file(t / "root/noexec/seen", "12345678");
  ::chmod((t / "root").c_str(), 0755);
  ::chmod((t / "root/locked").c_str(), 0700);  // nobody cannot open it
  ::chmod((t / "root/noexec").c_str(), 0744);  // nobody can list it but not read statuses
  const std::string root = t / "root";
  const int rc = test::run_as_nobody([&] {
    // locked: one folder, nothing below; noexec: one folder and one file whose size
    // cannot be read; open.txt: 4 bytes.
    return counts(dir_size(root)) == Counts{4, 2, 2} ? 0 : 1;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(counts(dir_size(root)), (Counts{4 + 9 + 8, 3, 3}));  // root sees it all
}

TEST(DirSize, NulByteInPathMeasuresNothing) {
  TempDir t;
  write_file(t / "f", "abc");
  EXPECT_EQ(counts(dir_size(t.path() + std::string("\0x", 2))), (Counts{0, 0, 0}));
}

// A tree far deeper than the walker may hold folders open is still walked in full, and
// every folder is reported before and after its contents.
TEST(DirWalker, DeepTreeWithinTheOpenFolderBound) {
  TempDir t;
  constexpr int kDepth = 60;
  std::string p = t / "top";
  make_dirs(p);
  for (int i = 0; i < kDepth; ++i) {
    write_file(p + "/f", "x");
    write_file(p + "/g", "y");
    p += "/d";
    make_dirs(p);
  }
  const int fd = ::open((t / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirWalker walker(fd, 3);
  int entries = 0, dirs = 0, done = 0, depth = 0, max_depth = 0;
  while (auto s = walker.next()) {
    switch (s->kind) {
      case WalkKind::Entry:
        ++entries;
        EXPECT_EQ(::faccessat(s->dir_fd, std::string(s->name).c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0);
        break;
      case WalkKind::Dir:
        ++dirs;
        max_depth = std::max(max_depth, ++depth);
        break;
      case WalkKind::DirDone:
        ++done;
        --depth;
        EXPECT_EQ(s->name, "d");
        break;
      default: ADD_FAILURE() << "unexpected step, error " << s->error;
    }
  }
  EXPECT_EQ(entries, 2 * kDepth);
  EXPECT_EQ(dirs, kDepth);
  EXPECT_EQ(done, kDepth);
  EXPECT_EQ(max_depth, kDepth);
  EXPECT_EQ(depth, 0);
}

TEST(DirWalker, SkippedFolderIsNotEntered) {
  TempDir t;
  make_dirs(t / "a/b");
  write_file(t / "a/b/f", "x");
  write_file(t / "a/g", "x");
  const int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirWalker walker(fd);
  std::vector<std::string> seen;
  while (auto s = walker.next()) {
    seen.emplace_back(s->name);
    if (s->kind == WalkKind::Dir && s->name == "a") walker.skip_dir();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

// An abandoned walk stops at its next step; one that is not goes on to the end.
TEST(DirSize, AnAbandonedWalkStopsAtItsNextStep) {
  TempDir t;
  make_dirs(t / "a/b");
  write_file(t / "a/b/f", "xyz");
  write_file(t / "g", "x");
  std::atomic<bool> abandoned{false};
  EXPECT_EQ(counts(dir_size(t.path(), &abandoned)), (Counts{4, 2, 2}));
  abandoned = true;
  EXPECT_EQ(counts(dir_size(t.path(), &abandoned)), (Counts{0, 0, 0}));
}

// Each numbered walk abandons the live one numbered lower; a late one numbered lower than
// the live walk abandons nothing and is not abandoned by it.
TEST(SupersededWalks, ANewerNumberAbandonsTheLiveWalk) {
  SupersededWalks walks;
  EXPECT_EQ(walks.live(), std::nullopt);
  const auto one = walks.start(1);
  EXPECT_EQ(walks.live(), 1u);
  const auto three = walks.start(3);
  EXPECT_TRUE(one->load());
  EXPECT_FALSE(three->load());
  const auto late = walks.start(2);  // came in after 3
  EXPECT_FALSE(late->load());
  EXPECT_FALSE(three->load());
  EXPECT_EQ(walks.live(), 3u);
  walks.finish(late);
  EXPECT_EQ(walks.live(), 3u);
  walks.finish(one);  // long abandoned: changes nothing
  EXPECT_EQ(walks.live(), 3u);
  walks.finish(three);
  EXPECT_EQ(walks.live(), std::nullopt);
  // A page that started over counts from 1 again.
  const auto again = walks.start(1);
  EXPECT_EQ(walks.live(), 1u);
  EXPECT_FALSE(again->load());
  walks.finish(again);
}

}  // namespace
}  // namespace dorvane::files
