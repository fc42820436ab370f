// The child runner on its own: pipes in both directions while the child runs, the null
// device, the working folder, kill and reaping, pipe ends never leaking into another
// child, SIGPIPE at its default in the child, and captures without a time limit.
#include "system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/own_environment.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::system {
namespace {

// A Launch with every stream at its default (the null device).
Launch run(std::vector<std::string> argv, std::string cwd = "") {
  Launch how;
  how.argv = std::move(argv);
  how.cwd = std::move(cwd);
  return how;
}
Launch shell(const std::string& script) { return run({"/bin/sh", "-c", script}); }

// One line from a blocking pipe, without reading past it.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Child, TalksThroughPipesWhileItRunsInItsFolder) {
  test::TempDir dir;
  Launch how = shell("echo ready; read -r line; echo \"got:$line\"; pwd -P >&2; exit 7");
  how.in = how.out = how.err = ChildStream::Pipe;
  how.cwd = dir.path();
  auto child = Child::start(how);
  ASSERT_TRUE(child) << child.error().text;
  // The first line arrives before the child has its input: output streams, it is not
  // held until the end.
  EXPECT_EQ(read_line(child->out().get()), "ready");
  ASSERT_EQ(::write(child->in().get(), "hello\n", 6), 6);
  child->in().reset();
  EXPECT_EQ(read_all(child->out().get()), "got:hello\n");
  char real[4096];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(read_all(child->err().get()), std::string(real) + "\n");
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_FALSE(exited_ok(*status));
  EXPECT_FALSE(child->wait()) << "a reaped child cannot be waited for twice";
}

TEST(Child, NullStreamsGiveAnEmptyInputAndSwallowOutput) {
  Launch how = shell("if read -r x; then echo read-something >&2; else echo at-end >&2; fi; echo lost");
  how.err = ChildStream::Pipe;
  auto child = Child::start(how);
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_FALSE(child->in()) << "no pipe was asked for";
  EXPECT_FALSE(child->out());
  EXPECT_EQ(read_all(child->err().get()), "at-end\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(exited_ok(*status));
}

TEST(Child, KillAndDropLeaveNoRunawayAndNoZombie) {
  Launch how = shell("exec sleep 30");
  auto child = Child::start(how);
  ASSERT_TRUE(child);
  const pid_t first = child->pid();
  auto none = child->try_wait();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "still running";
  const auto t0 = std::chrono::steady_clock::now();
  child->kill_and_wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(running(first)) << "killed and reaped: the pid is gone";
  child->kill_and_wait();  // a second call does nothing

  pid_t second = -1;
  {
    auto dropped = Child::start(how);
    ASSERT_TRUE(dropped);
    second = dropped->pid();
    EXPECT_TRUE(running(second));
  }
  EXPECT_FALSE(running(second)) << "dropping a child kills and reaps it";

  auto released = Child::start(how);
  ASSERT_TRUE(released);
  const pid_t third = released->release();
  { Child gone = std::move(*released); }
  EXPECT_TRUE(running(third)) << "a released child is the caller's";
  ::kill(third, SIGKILL);
  int st = 0;
  EXPECT_EQ(::waitpid(third, &st, 0), third);
}

TEST(Child, PipeEndsNeverReachAnotherChild) {
  Launch holder = shell("exec sleep 30");
  holder.in = holder.out = holder.err = ChildStream::Pipe;
  auto first = Child::start(holder);
  ASSERT_TRUE(first);
  // Every descriptor the second child has, as the kernel names them ("pipe:[inode]").
  Launch lister = shell("for f in /proc/$$/fd/*; do readlink \"$f\"; done");
  lister.out = ChildStream::Pipe;
  auto second = Child::start(lister);
  ASSERT_TRUE(second);
  const std::string seen = read_all(second->out().get());
  ASSERT_TRUE(second->wait());
  ASSERT_NE(seen.find("pipe:["), std::string::npos) << "its own output pipe is listed: " << seen;
  for (UniqueFd* ours : {&first->in(), &first->out(), &first->err()}) {
    char name[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(ours->get());
    ASSERT_GT(::readlink(link.c_str(), name, sizeof name - 1), 0);
    EXPECT_EQ(seen.find(name), std::string::npos) << name << " leaked into the second child:\n" << seen;
  }
}

TEST(Child, SigpipeEndsAWriterWhoseReaderIsGoneEvenThoughWeIgnoreIt) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  Launch how = shell("while echo y; do :; done; exit 0");
  how.out = ChildStream::Pipe;
  auto child = Child::start(how);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(child);
  char buf[16];
  ASSERT_GT(::read(child->out().get(), buf, sizeof buf), 0);
  child->out().reset();
  auto status = child->wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status)) << "the child saw an ignored SIGPIPE and went on to exit " << WEXITSTATUS(*status);
  EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
}

TEST(Child, StartFailuresKeepTheirErrno) {
  struct Case {
    Launch how;
    int err;
  } cases[] = {
      {run({}), EINVAL},
      {run({"/bin/sh", std::string("-c\0x", 4)}), EINVAL},
      {run({"/bin/true"}, std::string("/tmp\0x", 6)), EINVAL},
      {run({"no-such-program-anywhere"}), ENOENT},
      {run({"/bin/true"}, "/no/such/folder"), ENOENT},
  };
  for (const auto& c : cases) {
    auto child = Child::start(c.how);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().err, c.err);
    EXPECT_EQ(child.error().text,
              c.err == EINVAL ? "Invalid argument (os error 22)" : "No such file or directory (os error 2)");
  }
}

TEST(RunCapture, WithoutALimitKeepsLargeOutputOfBothStreamsWhole) {
  // More than a pipe holds on both streams at once: reading only one would deadlock.
  test::TempDir dir;
  Launch how = shell(
      "i=0; while [ $i -lt 20000 ]; do echo out-line-$i; echo err-line-$i >&2; i=$((i+1)); done; "
      "pwd -P; exit 3");
  how.cwd = dir.path();
  auto r = run_capture(how, std::nullopt, std::numeric_limits<size_t>::max());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_TRUE(r->out.starts_with("out-line-0\nout-line-1\n"));
  EXPECT_NE(r->out.find("out-line-19999\n"), std::string::npos);
  EXPECT_EQ(r->err.size(), r->out.find("out-line-19999\n") + 15);  // the same lines, "err" for "out"
  char real[4096];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  EXPECT_TRUE(r->out.ends_with(std::string(real) + "\n"));

  auto capped = run_capture(how, std::nullopt, 100);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out.size(), 100u);
  EXPECT_EQ(capped->err.size(), 100u);
  EXPECT_EQ(capped->exit_status, 3) << "the rest was read and dropped, so the child ran to its end";
}

TEST(RunCapture, HandsTheOutputOverInPiecesAsItArrivesAndKeepsTheErrors) {
  Launch how = shell(
      "i=0; while [ $i -lt 20000 ]; do echo out-line-$i; echo err-line-$i >&2; i=$((i+1)); done; exit 3");
  std::string joined;
  int pieces = 0;
  auto r = run_capture(how, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    joined.append(piece);
    ++pieces;
  });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_TRUE(r->out.empty()) << "the output went to the caller, not into the result";
  std::string want;
  for (int i = 0; i < 20000; ++i) want += "out-line-" + std::to_string(i) + "\n";
  EXPECT_EQ(joined, want);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(r->err.size(), want.size());
}

// Looked up as posix_spawnp looks a program up, without starting anything.
TEST(ProgramInPath, FindsOnlyRegularFilesThatMayBeRun) {
  test::TempDir dir;
  test::write_file(dir / "runs", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir / "runs").c_str(), 0755), 0);
  test::write_file(dir / "plain", "text\n");
  ASSERT_EQ(::chmod((dir / "plain").c_str(), 0644), 0);
  test::make_dirs(dir / "folder");
  ASSERT_EQ(::symlink("runs", (dir / "linked").c_str()), 0);
  test::TempDir other;
  test::EnvGuard env;
  env.set("PATH", other.path() + ":" + dir.path());
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"runs", true},       {"linked", true},
      {"plain", false},     {"folder", false},
      {"missing", false},   {"", false},
      {dir / "runs", true}, {dir / "plain", false},
      {"sh", false},        {std::string("ru\0ns", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(program_in_path(c.name), c.found) << c.name;
  env.set("PATH", dir.path() + "::/bin");
  EXPECT_TRUE(program_in_path("sh"));
  EXPECT_TRUE(program_in_path("runs"));
}

TEST(RunCapture, WritesTheInputExactlyAndThenClosesIt) {
  // Every byte value, no line feed added; the child sees the end of its input (cat ends).
  std::string input;
  for (int i = 0; i < 256; ++i) input.push_back(static_cast<char>(i));
  auto r = run_capture(run({"cat"}), input, std::nullopt, 1 << 20);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->write_error, 0);
  EXPECT_EQ(r->out, input);

  // Empty input: the pipe is closed at once, so a child reading it is not left waiting.
  auto empty = run_capture(shell("wc -c"), std::string_view(), std::chrono::milliseconds(5000), 1 << 20);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->timed_out);
  EXPECT_EQ(empty->out, "0\n");
}

TEST(RunCapture, InputLargerThanAPipeWhileTheChildTalksFirst) {
  // The child fills its output pipe before it reads a byte: writing the input before
  // reading the output would stall both sides.
  const std::string input(4u << 20, 'k');
  auto r = run_capture(shell("head -c 1000000 /dev/zero; wc -c"), input, std::chrono::milliseconds(20000), 8u << 20);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->write_error, 0);
  EXPECT_EQ(r->out.size(), 1000000u + std::to_string(input.size()).size() + 1);
  EXPECT_TRUE(r->out.ends_with(std::to_string(input.size()) + "\n"));
}

TEST(RunCapture, AChildThatClosesItsInputEndsTheRunWithTheWriteError) {
  // As in the program, which ignores SIGPIPE so that such a write fails instead.
  struct IgnorePipe {
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { ::signal(SIGPIPE, old); }
  } ignore;
  const std::string input(4u << 20, 'k');
  const auto start = std::chrono::steady_clock::now();
  auto r = run_capture(shell("exec 0<&-; exec sleep 30"), input, std::nullopt, 1 << 20);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->write_error, EPIPE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "the child was killed, not waited for";
}

// The settings the program made for its own processes (WebKit's and GTK's knobs) never reach
// a program it starts for the user; what the user set themselves still does.
TEST(Child, ProgramsStartedHereDoNotInheritTheProgramsOwnSettings) {
  test::EnvGuard env;
  env.unset("DORVANE_CHILD_OWN");
  env.set("DORVANE_CHILD_USERS", "theirs");
  ASSERT_EQ(set_own_environment({{"DORVANE_CHILD_OWN", "ours"}, {"DORVANE_CHILD_USERS", "ours"}}),
            std::vector<std::string>{"DORVANE_CHILD_OWN"});
  auto got = run_capture({"/bin/sh", "-c",
                          "printf '%s|%s|%s' \"${DORVANE_CHILD_OWN-absent}\" "
                          "\"${DORVANE_CHILD_USERS-absent}\" \"$HOME\""},
                         std::chrono::seconds(10));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->out, std::string("absent|theirs|") + (std::getenv("HOME") ? std::getenv("HOME") : ""));
}

}  // namespace
}  // namespace dorvane::system
