// The legacy-folder migration at start-up: what moves, what stays, and that nothing it
// meets can make it fail.
#include "app/migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/config.h"
#include "support/temp_dir.h"

namespace dorvane::app {
namespace {

using test::TempDir;

bool exists_no_follow(const std::string& p) {
  // lstat looks at the link itself, so a dangling link counts as existing. Any failure of the
  // call, not just a missing name, gives false.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& p) {
  char buf[4096];
  const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  // readlink adds no terminating zero, so the string is built from the returned length. A failed
  // call gives an empty string.
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

TEST(LegacyFolders, RowsNameTheFormerAndCurrentFoldersInOrder) {
  // A base that is not known still gets its row, with base left empty, so there are three rows
  // whatever is passed.
  const auto rows = legacy_folders("/c", "/d", std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].base, "/c");
  EXPECT_EQ(rows[0].former, "brevane");
  EXPECT_EQ(rows[0].current, "dorvane");
  EXPECT_EQ(rows[1].base, "/d");
  // The data folder is named after the application id, while the configuration and cache folders
  // use the short name.
  EXPECT_EQ(rows[1].former, kFormerAppId);
  EXPECT_EQ(rows[1].current, kAppId);
  EXPECT_FALSE(rows[2].base.has_value());
  EXPECT_EQ(rows[2].former, "brevane");
  EXPECT_EQ(rows[2].current, "dorvane");
}

TEST(Migration, MovesEachFormerFolderWithItsContents) {
  TempDir t;
  const std::string config = t / "config", data = t / "data", cache = t / "cache";
  // The nested folder shows that the whole tree moves, not just the files directly inside the
  // former folder.
  test::make_dirs(config + "/brevane/sub");
  test::write_file(config + "/brevane/sub/marker", "c");
  test::make_dirs(data + "/" + std::string(kFormerAppId));
  test::write_file(data + "/" + std::string(kFormerAppId) + "/storage", "d");
  test::make_dirs(cache + "/brevane");
  test::write_file(cache + "/brevane/guide", "g");

  migrate_legacy_folders(legacy_folders(config, data, cache));

  EXPECT_FALSE(exists_no_follow(config + "/brevane"));
  EXPECT_EQ(test::read_file(config + "/dorvane/sub/marker"), "c");
  EXPECT_FALSE(exists_no_follow(data + "/" + std::string(kFormerAppId)));
  EXPECT_EQ(test::read_file(data + "/" + std::string(kAppId) + "/storage"), "d");
  EXPECT_FALSE(exists_no_follow(cache + "/brevane"));
  EXPECT_EQ(test::read_file(cache + "/dorvane/guide"), "g");
}

// Cases of one row (the configuration folder), each set up in a fresh base folder.
struct Case {
  const char* name;
  // setup runs before the migration and check after it, both with the same base folder.
  void (*setup)(const std::string& base);
  void (*check)(const std::string& base);
};

const Case kCases[] = {
    {"both exist: neither changes",
     [](const std::string& b) {
       // Each folder holds a file of a different name, so check can tell a merge or a replacement
       // from two untouched folders.
       test::make_dirs(b + "/brevane");
       test::write_file(b + "/brevane/old", "1");
       test::make_dirs(b + "/dorvane");
       test::write_file(b + "/dorvane/new", "2");
     },
     [](const std::string& b) {
       EXPECT_EQ(test::read_file(b + "/brevane/old"), "1");
       EXPECT_EQ(test::read_file(b + "/dorvane/new"), "2");
       EXPECT_FALSE(exists_no_follow(b + "/dorvane/old"));
     }},
    {"former is a file: nothing happens", [](const std::string& b) { test::write_file(b + "/brevane", "file"); },
     [](const std::string& b) {
       EXPECT_EQ(test::read_file(b + "/brevane"), "file");
       EXPECT_FALSE(exists_no_follow(b + "/dorvane"));
     }},
    {"current is a file: nothing happens",
     [](const std::string& b) {
       // A plain file at the new name blocks the move just as a folder would, and must keep its
       // content.
       test::make_dirs(b + "/brevane");
       test::write_file(b + "/dorvane", "file");
     },
     [](const std::string& b) {
       EXPECT_TRUE(exists_no_follow(b + "/brevane"));
       EXPECT_EQ(test::read_file(b + "/dorvane"), "file");
     }},
    {"former is a link to a folder: the link itself moves and still points there",
     [](const std::string& b) {
       // The link's target is an absolute path, so it stays valid when the link gets its new name;
       // the target folder itself must stay where it is.
       test::make_dirs(b + "/elsewhere");
       ASSERT_EQ(::symlink((b + "/elsewhere").c_str(), (b + "/brevane").c_str()), 0);
     },
     [](const std::string& b) {
       EXPECT_FALSE(exists_no_follow(b + "/brevane"));
       EXPECT_TRUE(is_link(b + "/dorvane"));
       EXPECT_EQ(link_target(b + "/dorvane"), b + "/elsewhere");
       EXPECT_TRUE(exists_no_follow(b + "/elsewhere"));
     }},
    {"former is a dangling link: nothing happens",
     [](const std::string& b) { ASSERT_EQ(::symlink((b + "/gone").c_str(), (b + "/brevane").c_str()), 0); },
     [](const std::string& b) {
       // Both checks look at the names without following links, so they see the dangling link
       // itself and would notice one moved to the new name.
       EXPECT_TRUE(is_link(b + "/brevane"));
       EXPECT_FALSE(exists_no_follow(b + "/dorvane"));
     }},
    {"current is a dangling link: it is not replaced and the former stays",
     [](const std::string& b) {
       test::make_dirs(b + "/brevane");
       test::write_file(b + "/brevane/keep", "k");
       // The name is taken although its target does not exist. A check that follows links would
       // report it as free, so this case fails if the link is overwritten.
       ASSERT_EQ(::symlink((b + "/gone").c_str(), (b + "/dorvane").c_str()), 0);
     },
     [](const std::string& b) {
       EXPECT_EQ(test::read_file(b + "/brevane/keep"), "k");
       EXPECT_TRUE(is_link(b + "/dorvane"));
       EXPECT_EQ(link_target(b + "/dorvane"), b + "/gone");
     }},
};

TEST(Migration, RowCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.setup(t.path());
    // Only the configuration row has a base here; the other two rows have none, so each case
    // exercises a single brevane to dorvane move.
    migrate_legacy_folders(legacy_folders(t.path(), std::nullopt, std::nullopt));
    c.check(t.path());
  }
}

TEST(Migration, UnknownOrMissingBaseFoldersAreSkippedQuietly) {
  TempDir t;
  test::make_dirs(t / "brevane");
  migrate_legacy_folders(legacy_folders(std::nullopt, std::nullopt, std::nullopt));
  // All three rows point at a folder that does not exist. The brevane folder lies in its parent,
  // which is no row's base, so it must stay.
  migrate_legacy_folders(legacy_folders(t / "missing", t / "missing", t / "missing"));
  EXPECT_TRUE(exists_no_follow(t / "brevane"));
  EXPECT_FALSE(exists_no_follow(t / "dorvane"));
}

TEST(Migration, AnUnwritableBaseFolderFailsSilentlyAndLaterRowsStillMove) {
  TempDir t;
  const std::string locked = t / "locked", open = t / "open";
  test::make_dirs(locked + "/brevane");
  test::make_dirs(open + "/brevane");
  ASSERT_EQ(::chown(open.c_str(), test::nobody_uid(), test::nobody_gid()), 0);
  ASSERT_EQ(::chown((open + "/brevane").c_str(), test::nobody_uid(), test::nobody_gid()), 0);
  // The other user must be able to pass through the temporary folder to reach both bases.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);  // root's: nobody may not rename inside it
  // Root is not held back by the folder's permission bits, so the migration has to run as another
  // user for the rename in locked to fail.
  const int status = test::run_as_nobody([&] {
    // The base that fails is in the first row and the one that works in the last, so a move in
    // open proves that the failure did not end the loop.
    migrate_legacy_folders(legacy_folders(locked, std::nullopt, open));
    return 0;
  });
  // -1 means the switch of user did not happen, which says nothing about the migration; 0 is the
  // lambda's own result, reached only if the migration returned normally.
  if (status == -1) GTEST_SKIP() << "cannot drop privileges to nobody here";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists_no_follow(locked + "/brevane"));
  EXPECT_FALSE(exists_no_follow(locked + "/dorvane"));
  EXPECT_FALSE(exists_no_follow(open + "/brevane"));
  EXPECT_TRUE(exists_no_follow(open + "/dorvane"));
}

}  // namespace
}  // namespace dorvane::app
