/*
 * Deletes real trees for good and checks both what went and what had to stay. Most tests go
 * through delete_paths, which takes a list of paths; two call remove_permanently directly, to
 * watch the walk or to bound its open folders. Permission cases run in a child as nobody, because
 * root passes the mode checks, and are skipped where that can't be set up. The child reports
 * through its exit code, and the parent then looks at the disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_commands.h"
#include "files/removal.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

TEST(DeletePermanently, StopsAtTheFirstFailureWithTheBareSystemText) {
  TempDir t;
  write_file(t / "a", "1");
  write_file(t / "b", "2");
  // The missing path stands in the middle: a is already gone when the call fails, and b is never
  // reached.
  auto r = delete_paths({t / "a", t / "missing", t / "b"}, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(exists(t / "a"));
  EXPECT_TRUE(exists(t / "b"));
  EXPECT_TRUE(delete_paths({}, true));
}

TEST(DeletePermanently, RemovesTreesButNeverWhatLinksPointAt) {
  TempDir t;
  make_dirs(t / "outside/sub");
  write_file(t / "outside/keep", "k");
  write_file(t / "outside/sub/keep2", "k");
  make_dirs(t / "tree/a/b");
  write_file(t / "tree/a/b/f", "x");
  write_file(t / "tree/top", "x");
  make_link(t / "outside", t / "tree/a/to_outside");
  make_link(t / "outside/keep", t / "tree/to_file");
  make_link("nowhere", t / "tree/a/b/dangling");
  make_link(t / "outside", t / "link_to_outside");

  // Links occur inside the tree and as a given path. In both places the link goes and its target
  // stays.
  ASSERT_TRUE(delete_paths({t / "tree", t / "link_to_outside"}, true));
  EXPECT_FALSE(exists(t / "tree"));
  EXPECT_FALSE(exists(t / "link_to_outside"));
  EXPECT_EQ(read_file(t / "outside/keep"), "k");
  EXPECT_EQ(read_file(t / "outside/sub/keep2"), "k");
}

TEST(DeletePermanently, FailureInsideAFolderNamesTheGivenPath) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "tree/locked");
  write_file(t / "tree/locked/f", "x");
  write_file(t / "tree/other", "x");
  // nobody owns the tree, but locked then goes back to root with mode 0755, so f inside it can be
  // seen and not unlinked.
  chown_tree_to_nobody(t / "tree");
  ::chown((t / "tree/locked").c_str(), 0, 0);
  ::chmod((t / "tree/locked").c_str(), 0755);  // nobody can list it, not change it
  const std::string tree = t / "tree";
  const int rc = test::run_as_nobody([&] {
    auto r = delete_paths({tree}, true);
    if (r) return 1;
    // Exit code 1 means the deletion succeeded, 2 that it failed with another text.
    return r.error() == tree + ": Permission denied (os error 13)" ? 0 : 2;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(exists(t / "tree/locked/f"));  // what could not be removed stays
}

// Removing needs write and search permission on the folder holding the entry, not read.
TEST(DeletePermanently, FolderInsideAWriteOnlyFolder) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "dropbox/d/e");
  write_file(t / "dropbox/d/e/f", "x");
  // As owner of dropbox, nobody gets write and search from mode 0333 but no read, so d can be
  // reached by name only.
  chown_tree_to_nobody(t / "dropbox");
  ::chmod((t / "dropbox").c_str(), 0333);
  const std::string d = t / "dropbox/d";
  const int rc = test::run_as_nobody([&] {
    auto r = delete_paths({d}, true);
    return r ? 0 : 1;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(exists(t / "dropbox/d"));
}

// A folder swapped for a link to somewhere else after the walk read its name must be
// removed as a link: the folder the link points at is untouched.
TEST(DeletePermanently, LinkSwappedInMidWalkIsNotFollowed) {
  TempDir t;
  make_dirs(t / "tree/sub");
  write_file(t / "tree/sub/f", "x");
  make_dirs(t / "victim");
  write_file(t / "victim/precious", "p");
  make_dirs(t / "away");
  bool swapped = false;
  auto observer = [&](const WalkStep& s) {
    // The step has already called sub a folder when the observer moves it away and puts a link in
    // its place. The removal must therefore not rely on the kind it read earlier.
    if (s.kind == WalkKind::Dir && s.name == "sub" && !swapped) {
      ASSERT_EQ(::rename((t / "tree/sub").c_str(), (t / "away/sub").c_str()), 0);
      make_link(t / "victim", t / "tree/sub");
      swapped = true;
    }
  };
  ASSERT_TRUE(remove_permanently(t / "tree", observer));
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(exists(t / "tree"));
  EXPECT_EQ(read_file(t / "victim/precious"), "p");
  // The moved folder keeps its file, so nothing was deleted through its new place either.
  EXPECT_TRUE(exists(t / "away/sub/f"));
}

TEST(DeletePermanently, DeepTreeWithFewOpenFolders) {
  TempDir t;
  std::string p = t / "deep";
  for (int i = 0; i < 40; ++i) {
    make_dirs(p);
    write_file(p + "/f", "x");
    make_link("..", p + "/up");
    p += "/d";
  }
  // Forty nested levels with a bound of 2 make the walk give up folders it still has to return to.
  // The "up" links would lead it back to the parent if they were followed.
  ASSERT_TRUE(remove_permanently(t / "deep", {}, 2));
  EXPECT_FALSE(exists(t / "deep"));
}

TEST(DeletePermanently, RefusesTheHomeFolderBeforeRemovingAnything) {
  TempDir t;
  make_dirs(t / "home/docs");
  write_file(t / "home/docs/f", "x");
  write_file(t / "first", "x");
  make_dirs(t / "elsewhere");
  EnvGuard home("HOME", t / "home");
  make_link(t / "home", t / "elsewhere/home_link");

  for (const std::string& spelled : {std::string("~"), std::string("~/"), t / "home/docs/..", t / "home"}) {
    // The harmless path comes first and must survive, which shows that the whole list is checked
    // before anything is removed.
    auto r = delete_paths({t / "first", spelled}, true);
    ASSERT_FALSE(r) << spelled;
    EXPECT_EQ(r.error(), "Refusing to delete " + t / "home" + " for good: it is the home folder");
    EXPECT_TRUE(exists(t / "first"));
    EXPECT_TRUE(exists(t / "home/docs/f"));
  }
  // The home folder reached through another name is refused too; the link itself is not
  // the home folder and goes.
  {
    // HOME now holds a link while the given path is the real folder, so comparing the two texts
    // would not find the match.
    EnvGuard home2("HOME", t / "elsewhere/home_link");
    auto r = delete_paths({t / "home"}, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(exists(t / "home/docs/f"));
  }
  ASSERT_TRUE(delete_paths({t / "elsewhere/home_link"}, true));
  EXPECT_TRUE(exists(t / "home/docs/f"));
}

// The root folder: checked inside a sandbox whose root is a temporary folder, so that a
// broken refusal can only remove the test's own files.
TEST(DeletePermanently, RefusesTheRootFolderBeforeRemovingAnything) {
  TempDir t;
  make_dirs(t / "root/data");
  write_file(t / "root/data/f", "x");
  write_file(t / "root/first", "x");
  chown_tree_to_nobody(t / "root");
  const int rc = run_in_sandbox(t / "root", [] {
    // HOME points below the root, so that the refusal must come from the root check and not from
    // the one for the home folder.
    EnvGuard home("HOME", "/data");
    int bad = 0;
    for (const char* spelled : {"/", "", "..", "/data/../", "."}) {
      auto r = delete_paths({"/first", spelled}, true);
      // Bit 1 marks a missing or wrong refusal, bit 2 a lost file; an exit code of 3 means both.
      if (r || r.error() != "Refusing to delete / for good: it is the root folder") bad |= 1;
    }
    struct stat st {};
    if (::lstat("/first", &st) != 0 || ::lstat("/data/f", &st) != 0) bad |= 2;
    return bad;
  });
  if (rc < 0) GTEST_SKIP() << "cannot set up a chroot sandbox as nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(exists(t / "root/first"));
  EXPECT_TRUE(exists(t / "root/data/f"));
}

TEST(DeletePaths, NulByteIsRefusedBeforeAnythingHappens) {
  TempDir t;
  write_file(t / "a", "x");
  write_file(t / "b", "x");
  for (bool permanent : {true, false}) {
    // Cut at the NUL, the second path would name the existing b. Both files must survive, in
    // either mode, although the first path is valid.
    auto r = delete_paths({t / "a", t / "b" + std::string("\0/x", 3)}, permanent);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("NUL"), std::string::npos) << r.error();
    EXPECT_TRUE(exists(t / "a"));
    EXPECT_TRUE(exists(t / "b"));
  }
}

}  // namespace
}  // namespace dorvane::files
