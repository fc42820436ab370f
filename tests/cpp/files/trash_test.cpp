#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "files/file_commands.h"
#include "files_test_util.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;
using dorvane::test::names_in;

// GIO reads HOME and XDG_DATA_HOME once per process and keeps them, so every Trash test
// of this process uses the same private home, set before the first move; each test starts
// with that home's Trash empty, whatever the tests before it (a repeated run too) left there.
class TrashTest : public ::testing::Test {
 protected:
  TrashTest() { std::filesystem::remove_all(trash()); }
  static std::string& home() {
    static TempDir dir;  // lives until the process ends
    static std::string path = dir.path();
    return path;
  }
  std::string trash() const { return home() + "/data/Trash"; }
  EnvGuard m_home{"HOME", home()};
  EnvGuard m_data{"XDG_DATA_HOME", home() + "/data"};
  TempDir t;  // same file system as the home, so the home Trash is used
};

TEST_F(TrashTest, MovesEntriesWithDeletionRecords) {
  write_file(t / "note.txt", "hello");
  make_dirs(t / "real");
  write_file(t / "real/inner.txt", "in");
  make_link(t / "real", t / "via_link");
  make_link(t / "real", t / "folder_link");

  ASSERT_TRUE(delete_paths({t / "note.txt", t / "via_link/inner.txt", t / "folder_link"}, false));

  EXPECT_FALSE(exists(t / "note.txt"));
  EXPECT_EQ(read_file(trash() + "/files/note.txt"), "hello");
  const std::string info = read_file(trash() + "/info/note.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path=" + t / "note.txt" + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

  // The folder part is resolved: the record names the real folder, not the link.
  EXPECT_NE(read_file(trash() + "/info/inner.txt.trashinfo").find("Path=" + t / "real/inner.txt" + "\n"),
            std::string::npos);
  // A link goes to the Trash itself; its target stays.
  struct stat st {};
  ASSERT_EQ(::lstat((trash() + "/files/folder_link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(exists(t / "real"));
}

TEST_F(TrashTest, RootOrUnresolvableFolderFailsBeforeAnythingMoves) {
  write_file(t / "stay.txt", "x");
  const std::string prefix = "Error during a `trash` operation: ";
  for (const std::string& bad : {std::string("/"), std::string(""), std::string(".."), t / "no/such/x"}) {
    auto r = delete_paths({t / "stay.txt", bad}, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), prefix.size());
    EXPECT_TRUE(exists(t / "stay.txt")) << bad;
  }
}

TEST_F(TrashTest, MissingEntryFailsWithThePrefixAndEmptyListSucceeds) {
  auto r = delete_paths({t / "missing"}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Error during a `trash` operation: ", 0), 0u) << r.error();
  EXPECT_TRUE(delete_paths({}, false));
}

// Deleting what already lies in a Trash, from the Trash's own folder or through a link to
// it: the entry is deleted for good with its deletion record, not filed a second time.
TEST_F(TrashTest, WhatIsInATrashIsDeletedForGoodWithItsRecord) {
  write_file(t / "again-big", "big");
  make_dirs(t / "again-dir/sub");
  write_file(t / "again-dir/sub/inner", "in");
  write_file(t / "again-dir/keep", "k");
  ASSERT_TRUE(delete_paths({t / "again-big", t / "again-dir"}, false));
  const std::string files = trash() + "/files", info = trash() + "/info";
  ASSERT_EQ(read_file(files + "/again-big"), "big");
  ASSERT_TRUE(exists(info + "/again-dir.trashinfo"));
  make_link(files, t / "to-trash");
  const auto in_trash = [&](const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& dir : {files, info})
      for (const std::string& name : names_in(dir))
        if (name.starts_with(prefix)) found.push_back(dir + "/" + name);
    return found;
  };

  // Something inside a trashed folder has no record of its own: the folder's stays.
  ASSERT_TRUE(delete_paths({files + "/again-dir/sub"}, false));
  EXPECT_EQ(names_in(files + "/again-dir"), std::vector<std::string>{"keep"});
  EXPECT_EQ(in_trash("again-dir"), (std::vector<std::string>{files + "/again-dir", info + "/again-dir.trashinfo"}));
  EXPECT_EQ(in_trash("sub"), std::vector<std::string>{});

  ASSERT_TRUE(delete_paths({files + "/again-big", t / "to-trash/again-dir"}, false));
  EXPECT_EQ(in_trash("again-"), std::vector<std::string>{});

  // Shift+F8 in the Trash takes the record along too.
  write_file(t / "again-perm", "p");
  ASSERT_TRUE(delete_paths({t / "again-perm"}, false));
  ASSERT_TRUE(delete_paths({files + "/again-perm"}, true));
  EXPECT_EQ(in_trash("again-"), std::vector<std::string>{});
}

// A volume's Trash sits at the top of its file system; a folder of the same name anywhere
// else is an ordinary folder whose entries go to the Trash as usual.
TEST_F(TrashTest, AVolumesTrashIsKnownOnlyAtTheTopOfItsFileSystem) {
  make_dirs(t / "mnt");
  dorvane::test::SmallTmpfs mnt(t / "mnt");
  if (!mnt.mounted()) GTEST_SKIP() << mnt.why_not();
  const std::string uid = std::to_string(::getuid());
  for (const std::string& trash : {t / "mnt/.Trash-" + uid, t / "mnt/.Trash/" + uid, t / "not-top/.Trash-" + uid}) {
    make_dirs(trash + "/files");
    make_dirs(trash + "/info");
    write_file(trash + "/files/vol-entry", "v");
    write_file(trash + "/info/vol-entry.trashinfo", "[Trash Info]\n");
  }
  ASSERT_TRUE(delete_paths({t / "mnt/.Trash-" + uid + "/files/vol-entry", t / "mnt/.Trash/" + uid + "/files/vol-entry",
                            t / "not-top/.Trash-" + uid + "/files/vol-entry"},
                           false));
  for (const std::string& trash : {t / "mnt/.Trash-" + uid, t / "mnt/.Trash/" + uid}) {
    EXPECT_EQ(names_in(trash + "/files"), std::vector<std::string>{}) << trash;
    EXPECT_EQ(names_in(trash + "/info"), std::vector<std::string>{}) << trash;
  }
  EXPECT_EQ(read_file(trash() + "/files/vol-entry"), "v");
  EXPECT_TRUE(exists(t / "not-top/.Trash-" + uid + "/info/vol-entry.trashinfo"));
}

}  // namespace
}  // namespace dorvane::files
