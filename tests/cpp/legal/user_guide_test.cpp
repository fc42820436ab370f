/*
 * Checks how the user guide reaches the reader: open_user_guide writes the embedded PDF to the
 * cache folder and starts xdg-open on that copy. The fixture points the environment at a temporary
 * home and puts a fake xdg-open on the PATH, whose recorded starts show what was opened. Ageing
 * the copy between two calls tells a rewrite from a mere comparison. The GuideSpot tests call
 * guide_spot and write_guide_copy directly, for the choice of folder and for the private folder
 * used when there is no cache folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "legal/embedded.h"
#include "legal/legal.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/fake_programs.h"

namespace dorvane::legal {
namespace {

using test::EnvGuard;
using test::FakePrograms;

class Guide : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path());
    env.set("XDG_CACHE_HOME", home / "cache");
    // The PATH is just the fakes' folder, so no xdg-open of the system can be started by a test.
    env.set("PATH", fakes.bin());
    fakes.add("xdg-open");
  }
  std::string folder() const { return home / "cache/dorvane"; }
  std::string copy() const { return folder() + "/dorvane-user-guide-0.16.1.pdf"; }
  // The struct is zeroed first, so a missing copy shows as inode 0 and time 0 instead of stray
  // values.
  struct stat status() const {
    struct stat st {};
    ::stat(copy().c_str(), &st);
    return st;
  }
  // Sets the copy's time well into the past, so that a rewrite shows as a new time.
  void age_copy() const {
    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, copy().c_str(), times, 0);
  }
  test::TempDir home;
  EnvGuard env;
  FakePrograms fakes;
};

TEST_F(Guide, IsWrittenOnceAndOpenedFromItsFolder) {
  EXPECT_EQ(guide_file_name(), "dorvane-user-guide-0.16.1.pdf");
  ASSERT_TRUE(open_user_guide());
  EXPECT_EQ(test::read_file(copy()), std::string(embedded_user_guide()));
  auto opened = fakes.wait_for("xdg-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args, std::vector<std::string>{copy()});
  EXPECT_EQ(opened[0].cwd, folder());

  // The second time only compares: same file, same time.
  age_copy();
  const struct stat before = status();
  ASSERT_TRUE(open_user_guide());
  const struct stat after = status();
  // The same inode shows the copy was not replaced by a new file, and the old time that it was not
  // written in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000);
  // The starts add up over the test: one from the first call and one from the second.
  EXPECT_EQ(fakes.wait_for("xdg-open", 2).size(), 2u);
}

TEST_F(Guide, ACopyThatDiffersIsRewrittenAndOtherVersionsAreLeftAlone) {
  const std::string guide(embedded_user_guide());
  test::make_dirs(folder());
  test::write_file(folder() + "/dorvane-user-guide-0.1.0.pdf", "old version");
  std::string edited = guide;
  // Flipping one bit in the middle keeps the length, so a comparison of sizes alone would miss
  // this change. The loop then tries a copy one byte short, one a byte too long and an empty one.
  edited[edited.size() / 2] ^= 0x20;
  for (const std::string& changed : {edited, guide.substr(0, guide.size() - 1), guide + "x", std::string()}) {
    test::write_file(copy(), changed);
    age_copy();
    ASSERT_TRUE(open_user_guide());
    EXPECT_EQ(test::read_file(copy()), guide) << "a copy of " << changed.size() << " bytes was kept";
    EXPECT_NE(status().st_mtim.tv_sec, 1'000'000);
  }
  EXPECT_EQ(test::read_file(folder() + "/dorvane-user-guide-0.1.0.pdf"), "old version");
}

TEST_F(Guide, FailuresOpenNothing) {
  // With a plain file at the cache path, the folder below it cannot be made, which gives error 20.
  test::write_file(home / "cache", "a file where the cache folder should be");
  auto r = open_user_guide();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  ::unlink((home / "cache").c_str());
  test::make_dirs(copy());  // a folder in the copy's place cannot be written
  auto w = open_user_guide();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory (os error 21)");
  // That nothing was started cannot be waited for like a start, so the record is looked at after
  // settling.
  FakePrograms::settle();
  EXPECT_TRUE(fakes.starts("xdg-open").empty());
}

TEST_F(Guide, WithoutAnOpenerTheCopyIsStillWritten) {
  ::unlink((fakes.bin() + "/xdg-open").c_str());
  // The copy is written before the opener is tried, so this failure still leaves the whole guide
  // on disk for the reader.
  auto r = open_user_guide();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(none of ["xdg-open"] could be started)");
  EXPECT_EQ(test::read_file(copy()).size(), embedded_user_guide().size());
}

TEST(GuideSpot, FallsBackToAPrivateFolderInTheTemporaryFolder) {
  EnvGuard env;
  const std::string me = "/dorvane-" + std::to_string(geteuid());
  // TMPDIR counts when it is an absolute path; empty or relative, it gives way to /tmp. The
  // effective user id in the name keeps the folders of different users apart.
  env.set("TMPDIR", "/var/tmp");
  EXPECT_EQ(guide_spot(std::nullopt).dir, "/var/tmp" + me);
  EXPECT_TRUE(guide_spot(std::nullopt).private_fallback);
  env.set("TMPDIR", "");
  EXPECT_EQ(guide_spot(std::nullopt).dir, "/tmp" + me);
  env.set("TMPDIR", "relative");
  EXPECT_EQ(guide_spot(std::nullopt).dir, "/tmp" + me);
  EXPECT_EQ(guide_spot("/home/u/.cache").dir, "/home/u/.cache/dorvane");
  EXPECT_FALSE(guide_spot("/home/u/.cache").private_fallback);
}

TEST(GuideSpot, InThePrivateFolderALinkAtTheCopysNameIsNeverWrittenThrough) {
  test::TempDir tmp;
  const Spot spot{tmp / "dorvane-me", true};
  auto first = write_guide_copy(spot);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, spot.dir + "/dorvane-user-guide-0.16.1.pdf");
  struct stat st;
  ASSERT_EQ(::lstat(spot.dir.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700: nobody but
  // the owner may enter.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  test::write_file(tmp / "victim", "precious");
  ::unlink(first->c_str());
  // The first copy had to be unlinked, as symlink fails on a name that exists. Error 40 is what
  // Linux gives when an open that refuses links meets one, and the target keeps its text.
  ASSERT_EQ(::symlink((tmp / "victim").c_str(), first->c_str()), 0);
  auto r = write_guide_copy(spot);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::read_file(tmp / "victim"), "precious");
}

}  // namespace
}  // namespace dorvane::legal
