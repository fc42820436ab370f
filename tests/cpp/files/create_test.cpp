/*
 * Creates files and folders in a fresh temporary folder and compares the outcome on disk and the
 * exact error text with what is expected. Tables of path and expected text drive most checks, with
 * links, dangling links and files used as folders among the cases. Umask, HOME and the working
 * directory belong to the whole process, so each test that changes one puts it back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_commands.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

// Sets the umask for one scope, so the modes checked below don't depend on the shell that started
// the tests.
class Umask {
 public:
  explicit Umask(mode_t m) : m_old(::umask(m)) {}
  ~Umask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

mode_t mode_of(const std::string& p) {
  // lstat reports a link itself, so a link left in place of a file or folder fails the mode
  // checks.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(CreateFile, CreatesEmptyFileOnlyWhereNothingIs) {
  TempDir t;
  Umask mask(022);
  write_file(t / "existing", "keep");
  make_dirs(t / "dir");
  make_link(t / "target_never_made", t / "dangling");

  ASSERT_TRUE(create_file(t / "new"));
  EXPECT_EQ(mode_of(t / "new"), S_IFREG | 0644u);
  EXPECT_EQ(read_file(t / "new"), "");

  const std::pair<std::string, std::string> failing[] = {
      {t / "existing", "File exists (os error 17)"},       {t / "dir", "File exists (os error 17)"},
      {t / "dangling", "File exists (os error 17)"},       {t / "no/such/f", "No such file or directory (os error 2)"},
      {t / "existing/f", "Not a directory (os error 20)"},
  };
  for (const auto& [p, want] : failing) {
    auto r = create_file(p);
    EXPECT_EQ(r ? std::string("success") : r.error(), want) << p;
  }
  EXPECT_EQ(read_file(t / "existing"), "keep");
  EXPECT_FALSE(exists(t / "target_never_made"));
}

TEST(CreateFile, NulByteIsRefusedAndNothingIsCreated) {
  TempDir t;
  // The explicit length keeps the NUL inside the string. A system call would stop reading there
  // and create "f", which the last check rules out.
  auto r = create_file(t / "f" + std::string("\0.txt", 5));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("NUL"), std::string::npos);
  EXPECT_FALSE(exists(t / "f"));
}

TEST(MakeDir, CreatesMissingLevelsAndAcceptsExistingFolders) {
  TempDir t;
  Umask mask(022);
  make_dirs(t / "real");
  make_link(t / "real", t / "link_to_dir");
  write_file(t / "file", "x");
  make_link(t / "nowhere", t / "dangling");

  ASSERT_TRUE(make_dir(t / "a/b/c"));
  // 0777 less the umask 022 gives 0755, on the levels in between as well as the last.
  for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(t / level), S_IFDIR | 0755u) << level;

  const std::pair<std::string, std::string> cases[] = {
      {t / "a/b/c", ""},
      {t / "real", ""},
      {t / "link_to_dir", ""},
      {t / "link_to_dir/new/deeper", ""},
      {t / "file", "File exists (os error 17)"},
      {t / "dangling", "File exists (os error 17)"},
      {t / "file/below", "Not a directory (os error 20)"},
      {t / "file/below/more", "Not a directory (os error 20)"},
      {"/", ""},
  };
  for (const auto& [p, want] : cases) {
    auto r = make_dir(p);
    EXPECT_EQ(r ? std::string("") : r.error(), want) << p;
  }
  EXPECT_TRUE(exists(t / "real/new/deeper"));
  EXPECT_FALSE(exists(t / "nowhere"));
}

TEST(MakeDir, PermissionDeniedAsNobody) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  make_dirs(t / "ro");
  ::chmod((t / "ro").c_str(), 0755);
  // Two levels are missing, so the failure comes at x, which nobody may not create in a folder of
  // mode 0755 owned by someone else.
  const std::string target = t / "ro/x/y";
  const int rc = test::run_as_nobody([&] {
    auto r = make_dir(target);
    return !r && r.error() == "Permission denied (os error 13)" ? 0 : 1;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(exists(t / "ro/x"));
}

TEST(MakeDir, NulByteIsRefused) {
  TempDir t;
  auto r = make_dir(t / "d" + std::string("\0e", 2));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("NUL"), std::string::npos);
  EXPECT_FALSE(exists(t / "d"));
}

TEST(ExistingDirs, KeepsFoldersAsGivenInOrder) {
  TempDir t;
  make_dirs(t / "dir/sub");
  write_file(t / "file", "x");
  make_link(t / "dir", t / "link");
  // HOME names a real folder, so "~" would be kept if it were expanded; the expected list leaves
  // it out.
  EnvGuard home("HOME", t.path());
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir((t / "dir").c_str()), 0);

  const std::vector<std::string> in = {
      t / "dir",      t / "missing", t / "file", t / "dir", t / "dir/", "sub",
      "./sub/../sub", "~",           t / "link", "",        "nothing",  t / "dir" + std::string("\0x", 2),
  };
  // Repeats and odd spellings stay as given, and relative names count from the working directory
  // set above.
  const std::vector<std::string> want = {t / "dir", t / "dir", t / "dir/", "sub", "./sub/../sub", t / "link"};
  EXPECT_EQ(existing_dirs(in), want);
  ASSERT_EQ(::chdir(old_cwd), 0);
}

}  // namespace
}  // namespace dorvane::files
