/*
 * Checks how acceptance of the disclaimer is stored as a small marker file and read back. The rule
 * for the marker's text is tested on plain strings first. The fixture then points the environment
 * at a temporary folder and runs accepting and asking against real files, including ones that
 * cannot be read or written. The last tests work on a Spot, the folder plus a flag for the private
 * fallback, so the stricter rules for that folder are tried without using the real one in /tmp.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "legal/legal.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::legal {
namespace {

using test::EnvGuard;

// White space around the text is dropped; what remains must be ASCII digits, with at most one plus
// before them, worth 1 to 4294967295. So 0001 counts as 1, while 4294967296 is refused rather than
// wrapped to 0.
TEST(DisclaimerMarker, ContentRule) {
  struct Case {
    std::string content;
    bool accepted;
  } cases[] = {
      {"1", true},
      {"1\n", true},
      {" 7 ", true},
      {"+7", true},
      {"+1", true},
      {"0001", true},
      {"\t\r\n42\n", true},
      {"4294967295", true},
      {"\xC2\xA0"
       "5\xE3\x80\x80",
       true},  // Unicode white space around it
      {"0", false},
      {"00", false},
      {"", false},
      {"   ", false},
      {"-1", false},
      {"-0", false},
      {"+", false},
      {"++1", false},
      {"yes", false},
      {"true", false},
      {"1.0", false},
      {"1 2", false},
      {"4294967296", false},
      {"99999999999999999999999", false},
      {"0x10", false},
      {"\xFF"
       "1",
       false},                  // not UTF-8
      {"\xEF\xBC\x91", false},  // a full-width digit is not an ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(marker_accepts(c.content), c.accepted) << "content: [" << c.content << "]";
}

// env is declared after home and so destroyed first, while the folder its variables point to still
// exists.
class Disclaimer : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path());
    // Neither cfg nor deeper exists yet, so accepting has to create several levels of folders.
    env.set("XDG_CONFIG_HOME", home / "cfg/deeper");
  }
  std::string marker() const { return home / "cfg/deeper/dorvane/disclaimer-accepted"; }
  test::TempDir home;
  EnvGuard env;
};

TEST_F(Disclaimer, AcceptCreatesTheFoldersAndWritesOneByte) {
  EXPECT_FALSE(disclaimer_accepted());
  ASSERT_TRUE(accept_disclaimer());
  EXPECT_EQ(test::read_file(marker()), "1");
  EXPECT_TRUE(disclaimer_accepted());

  // Changing the file behind the program's back shows that the answer is read from disk each time
  // and that accepting replaces old content.
  test::write_file(marker(), "0");
  EXPECT_FALSE(disclaimer_accepted());
  ASSERT_TRUE(accept_disclaimer());
  EXPECT_EQ(test::read_file(marker()), "1");
  EXPECT_TRUE(disclaimer_accepted());
}

TEST_F(Disclaimer, UnreadableMarkersAreNotAccepted) {
  test::make_dirs(marker());  // a folder in its place
  EXPECT_FALSE(disclaimer_accepted());
  ::rmdir(marker().c_str());

  // Opening a FIFO for reading normally blocks until a writer comes, and here none ever does.
  ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0);  // must not block the window
  EXPECT_FALSE(disclaimer_accepted());
  ::unlink(marker().c_str());

  // Two MiB of spaces and then a 1 would pass the content rule once trimmed, so the refusal must
  // come from the size.
  test::write_file(marker(), std::string(2 << 20, ' ') + "1");
  EXPECT_FALSE(disclaimer_accepted()) << "a marker of megabytes is not one we wrote";
}

TEST_F(Disclaimer, FailuresAreSystemErrorTextsWithoutAPath) {
  test::make_dirs(home / "cfg");
  test::write_file(home / "cfg/file", "");
  // A regular file stands where a folder is needed, so creating sub below it fails with ENOTDIR.
  env.set("XDG_CONFIG_HOME", home / "cfg/file/sub");
  auto r = accept_disclaimer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  // As an unprivileged user in a folder it cannot write.
  if (test::nobody_uid() < 0) GTEST_SKIP() << "no unprivileged account to test permissions with";
  // Home gets 0755 so that the other account can reach the locked folder, whose 0555 lets it look
  // inside but not create anything.
  test::make_dirs(home / "locked");
  ::chmod(home.path().c_str(), 0755);
  ::chmod((home / "locked").c_str(), 0555);
  env.set("XDG_CONFIG_HOME", home / "locked");
  // The lambda's result comes back as rc: 0 if both the error text and the answer were right, 1 if
  // not. A negative rc means the account could not be switched.
  const int rc = test::run_as_nobody([] {
    auto denied = accept_disclaimer();
    return !denied && denied.error() == "Permission denied (os error 13)" && !disclaimer_accepted() ? 0 : 1;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(rc, 0);
}

TEST(DisclaimerSpot, FallsBackToAPrivateFolderInTmp) {
  const std::string uid = std::to_string(geteuid());
  Spot none = marker_spot(std::nullopt);
  EXPECT_EQ(none.dir, "/tmp/dorvane-" + uid);
  EXPECT_TRUE(none.private_fallback);
  Spot some = marker_spot("/home/u/.config");
  EXPECT_EQ(some.dir, "/home/u/.config/dorvane");
  EXPECT_FALSE(some.private_fallback);
}

TEST(DisclaimerSpot, ThePrivateFolderIsCreated0700AndLinksInItAreNotFollowed) {
  test::TempDir tmp;
  const Spot spot{tmp / ("dorvane-" + std::to_string(geteuid())), true};
  ASSERT_TRUE(accept_disclaimer_at(spot));
  struct stat st;
  ASSERT_EQ(::lstat(spot.dir.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(disclaimer_accepted_at(spot));

  // A link at the marker's name is refused, and what it points to stays as it was.
  test::write_file(tmp / "victim", "precious");
  ::unlink((spot.dir + "/disclaimer-accepted").c_str());
  ASSERT_EQ(::symlink((tmp / "victim").c_str(), (spot.dir + "/disclaimer-accepted").c_str()), 0);
  auto r = accept_disclaimer_at(spot);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::read_file(tmp / "victim"), "precious");
  // The link's target now holds an acceptable text, so a false answer can only come from not
  // following the link.
  test::write_file(tmp / "victim", "1");
  EXPECT_FALSE(disclaimer_accepted_at(spot));

  // A folder planted in its place as a link is not used at all.
  const Spot planted{tmp / "planted", true};
  test::make_dirs(tmp / "elsewhere");
  ::chmod((tmp / "elsewhere").c_str(), 0700);
  // The target is a 0700 folder of this same user and would pass by itself; being reached through
  // a link is what rules it out.
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), planted.dir.c_str()), 0);
  auto p = accept_disclaimer_at(planted);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("not a private folder of this user"), std::string::npos) << p.error();
  EXPECT_FALSE(::access((tmp / "elsewhere/disclaimer-accepted").c_str(), F_OK) == 0);
}

}  // namespace
}  // namespace dorvane::legal
