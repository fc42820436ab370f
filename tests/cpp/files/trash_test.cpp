#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "files/file_commands.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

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

}  // namespace
}  // namespace dorvane::files
