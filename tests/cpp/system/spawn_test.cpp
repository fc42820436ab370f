/*
 * Checks the lower layer that starts processes, trims text and opens the user's private folder.
 * Spawn tests again use a PATH of recording fakes: detached starts are judged by what the child
 * records, captured runs by the output, status and time they return. The private folder tests put
 * wrong things at the folder's path one after another, removing each before the next, and expect
 * the same refusal. Signal settings, umask and environment belong to the whole test process, so
 * tests that change them put them back.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "system/fake_programs.h"
#include "system/launch.h"
#include "system/private_dir.h"
#include "system/process.h"
#include "system/text_trim.h"

namespace dorvane::system {
namespace {

using test::EnvGuard;
using test::FakePrograms;

// Fixture whose PATH names just the fakes' folder, so short names such as "a" and "b" exist only
// when a test adds them.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override { env.set("PATH", fakes.bin()); }
  FakePrograms fakes;
  EnvGuard env;
  test::TempDir work;
};

TEST_F(Spawn, FirstAvailableStartsTheFirstInstalledNameInListOrder) {
  fakes.add("c");
  // Neither a nor b is installed, and a name that is not found is passed over. The optional text
  // becomes one argument and is not split at its blank.
  ASSERT_TRUE(spawn_first_available({"a", "b", "c"}, std::string("two words"), work.path()));
  auto c = fakes.wait_for("c");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].args, std::vector<std::string>{"two words"});
  EXPECT_EQ(c[0].cwd, work.path());

  // With b installed too, b wins and c is not started again; no argument means none.
  fakes.add("b");
  ASSERT_TRUE(spawn_first_available({"a", "b", "c"}, std::nullopt, work.path()));
  auto b = fakes.wait_for("b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(b[0].args.empty());
  FakePrograms::settle();
  EXPECT_EQ(fakes.starts("c").size(), 1u);
}

TEST_F(Spawn, FirstAvailableStopsAtAStartFailureOtherThanNotFound) {
  // The file is there but may not be executed, so the error is "permission denied" and not "not
  // found". Only "not found" moves the search on to the next name.
  fakes.add_not_executable("a");
  fakes.add("c");
  auto r = spawn_first_available({"a", "c"}, std::nullopt, work.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  FakePrograms::settle();
  EXPECT_TRUE(fakes.starts("c").empty());
}

TEST_F(Spawn, FirstAvailableNamesEveryTriedProgramWhenNoneIsFound) {
  // Names are shown in double quotes with escapes: a quote and a backslash get a backslash in
  // front, and a real tab in the name becomes the two characters \t. An empty list fails as well,
  // with empty brackets.
  struct Case {
    std::vector<std::string> names;
    std::string text;
  } cases[] = {
      {{"a", "b"}, R"(none of ["a", "b"] could be started)"},
      {{"xdg-open"}, R"(none of ["xdg-open"] could be started)"},
      {{"q\"uote", "back\\slash", "tab\there"}, R"(none of ["q\"uote", "back\\slash", "tab\there"] could be started)"},
      {{}, "none of [] could be started"},
  };
  for (const auto& c : cases) {
    auto r = spawn_first_available(c.names, std::nullopt, work.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(Spawn, AMissingWorkingFolderMakesEveryProgramCountAsNotFound) {
  fakes.add("a");
  // The program is installed, so the error comes from the folder. The list search takes it for a
  // missing program, while the plain start below reports the system error itself.
  auto r = spawn_first_available({"a"}, std::nullopt, work / "gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(none of ["a"] could be started)");
  auto d = spawn_detached("a", {}, work / "gone");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "No such file or directory (os error 2)");
}

TEST_F(Spawn, DetachedChildIsReapedAndStartsWithDefaultSigpipeAndAnEmptyMask) {
  // This program ignores SIGPIPE; block a signal too, so an inherited mask would show.
  struct sigaction old_pipe {};
  // Ignored signals and the blocked mask both survive fork and exec, so the child would inherit
  // them unless the start code resets them.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const std::string status_out = work / "status";
  // The script copies its own two signal masks out of /proc while it runs. It uses shell built-ins
  // only, as PATH holds no other tools.
  fakes.add("probe", "", 0,
            "while read -r k v; do case $k in SigIgn:|SigBlk:) printf '%s %s\\n' \"$k\" \"$v\";; esac; done "
            "< /proc/$$/status > '" +
                status_out + "'");
  auto r = spawn_detached("probe", {"x"}, work.path());

  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests would run with the changed settings.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r) << r.error();

  auto s = fakes.wait_for("probe");
  ASSERT_EQ(s.size(), 1u);
  // Wait for the script to end and its reaper to collect it: the pid then no longer exists.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Signal 0 sends nothing and just asks whether the pid exists. A zombie still counts as
  // existing, so the call fails with ESRCH only once the child has been collected.
  while (::kill(static_cast<pid_t>(s[0].pid), 0) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(::kill(static_cast<pid_t>(s[0].pid), 0), -1) << "the child was not reaped (a zombie remains)";
  EXPECT_EQ(errno, ESRCH);

  const std::string status = test::read_file(status_out);
  // Reads the 16 hex digits after the key and one separator. Signal n is bit n - 1, so SIGPIPE, 13
  // on Linux, is 0x1000. If the key is missing the result has every bit set, which makes the
  // checks below fail instead of throwing.
  auto mask_of = [&](const std::string& key) {
    const size_t at = status.find(key);
    EXPECT_NE(at, std::string::npos) << status;
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + key.size() + 1, 16), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is still ignored in the child";
  EXPECT_EQ(mask_of("SigBlk:"), 0u) << "the child inherited a blocked signal";
}

TEST_F(Spawn, StartFailuresAreSystemErrorTextsWithoutTheProgramName) {
  auto missing = spawn_detached("no-such-program", {}, work.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fakes.add("a");
  // The explicit length 3 keeps the zero byte in the string. A program argument ends at its first
  // zero byte, so the start is refused rather than passing a shortened "x".
  auto nul = spawn_detached("a", {std::string("x\0y", 3)}, work.path());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Invalid argument (os error 22)");
}

TEST_F(Spawn, RunCaptureReadsOutputStatusAndGivesAnEmptyStandardInput) {
  // If a line could be read from standard input, the fake would add it to its output. The exact
  // match on "out-text" therefore also proves that the input was empty.
  fakes.add("talk", "out-text", 3, "printf 'err-text' >&2; if read -r line; then printf 'stdin:%s' \"$line\"; fi");
  auto r = run_capture({"talk", "a b"}, std::chrono::seconds(5));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->out, "out-text");
  EXPECT_EQ(r->err, "err-text");
  EXPECT_EQ(fakes.wait_for("talk").at(0).args, std::vector<std::string>{"a b"});

  auto missing = run_capture({"nothing-here"}, std::chrono::seconds(5));
  ASSERT_FALSE(missing);
  // This error carries the system's error number, where the detached start gives a finished text.
  EXPECT_EQ(missing.error().err, ENOENT);
}

TEST_F(Spawn, RunCaptureKillsAHungChildAtTheTimeLimit) {
  // exec puts sleep in the place of the recorded script, so the pid checked at the end is the
  // process that hung.
  fakes.add("hang", "", 0, "exec /bin/sleep 30");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_capture({"hang"}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  // A child that was killed has no exit status of its own, so -1 stands in and timed_out tells the
  // reason.
  EXPECT_EQ(r->exit_status, -1);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(::kill(static_cast<pid_t>(fakes.wait_for("hang").at(0).pid), 0), -1) << "the hung child still runs";
}

TEST_F(Spawn, RunCaptureDoesNotWaitForAGrandchildThatKeepsThePipesOpen) {
  const std::string pidfile = work / "grandchild";
  // The background sleep inherits the output pipes, so they do not reach their end when the script
  // exits. Reading until the end would last until the 8 second limit.
  fakes.add("forker", "done", 0, "/bin/sleep 30 & echo $! > '" + pidfile + "'");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_capture({"forker"}, std::chrono::seconds(8));
  const auto took = std::chrono::steady_clock::now() - t0;
  const long grandchild = std::atol(test::read_file(pidfile).c_str());
  // Done before the assertions so that a failure leaves no sleeper behind. An empty file reads as
  // 0, and kill with pid 0 would signal the test's own process group.
  if (grandchild > 0) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out, "done");
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAndQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  x y \n", "x y"},
      {"\t\r\n\v\f", ""},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  // Every quote is removed from both ends, not just one pair, while the one between x and y stays.
  EXPECT_EQ(trim_char("''x'y''", '\''), "x'y");
  EXPECT_EQ(trim_char("''", '\''), "");
}

class PrivateDir : public ::testing::Test {
 protected:
  test::TempDir base;
  // The name ends in the effective user id, for example "dorvane-1000", so users who share one
  // base folder get different paths.
  std::string dir() const { return private_dir_in(base.path()); }
};

TEST_F(PrivateDir, IsCreatedWithMode0700AndReopened) {
  EXPECT_EQ(dir(), base.path() + "/dorvane-" + std::to_string(geteuid()));
  // Under this mask a plain mkdir with 0700 would give 0500, a folder its owner cannot write to.
  // The mode 0700 checked below must therefore be set regardless of the mask.
  const mode_t old = ::umask(0277);  // even a strange umask leaves our folder usable
  auto fd = open_private_dir(dir(), true);
  ::umask(old);
  ASSERT_TRUE(fd) << fd.error();
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(open_private_dir(dir(), true));
  EXPECT_TRUE(open_private_dir(dir(), false));
}

TEST_F(PrivateDir, RefusesALinkAForeignFolderAWideModeAndAFile) {
  const std::string refusal_end =
      ": not a private folder of this user (it must be a real folder owned by this "
      "user, mode 0700)";
  // The target is a good private folder in itself, so the refusal can only be about the link.
  test::make_dirs(base / "elsewhere");
  ::chmod((base / "elsewhere").c_str(), 0700);
  ASSERT_EQ(::symlink((base / "elsewhere").c_str(), dir().c_str()), 0);
  auto link = open_private_dir(dir(), true);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), dir() + refusal_end);
  ::unlink(dir().c_str());

  ASSERT_EQ(::mkdir(dir().c_str(), 0755), 0);
  ::chmod(dir().c_str(), 0755);
  auto wide = open_private_dir(dir(), true);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), dir() + refusal_end);
  struct stat st;
  ::stat(dir().c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "a folder we did not create is never changed";

  // Only root can give a folder to another user, so this part is skipped in an ordinary run. The
  // mode is set to 0700 first, which leaves the owner as the one thing wrong.
  if (geteuid() == 0 && test::nobody_uid() >= 0) {
    ::chmod(dir().c_str(), 0700);
    ASSERT_EQ(::chown(dir().c_str(), test::nobody_uid(), test::nobody_gid()), 0);
    auto foreign = open_private_dir(dir(), true);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), dir() + refusal_end);
  }
  ::rmdir(dir().c_str());

  test::write_file(dir(), "planted");
  auto file = open_private_dir(dir(), true);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), dir() + refusal_end);
  ::unlink(dir().c_str());

  // Without the create flag a missing folder is a plain system error, not the refusal text, so
  // callers can tell "not there" from "not ours".
  auto missing = open_private_dir(dir(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(PrivateTempBase, UsesOnlyAnAbsoluteTmpdir) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> tmpdir;
    // An unset, empty or relative TMPDIR falls back to "/tmp"; a relative one would depend on the
    // current folder.
    std::string base;
  } cases[] = {{std::nullopt, "/tmp"}, {"", "/tmp"}, {"relative/x", "/tmp"}, {"/var/tmp", "/var/tmp"}};
  for (const auto& c : cases) {
    if (c.tmpdir) env.set("TMPDIR", *c.tmpdir);
    else env.unset("TMPDIR");
    EXPECT_EQ(private_temp_base(), c.base);
  }
}

}  // namespace
}  // namespace dorvane::system
