// The command-line tool as a process: a copy it starts runs to its end before the tool
// ends, and a stop signal in the middle of the copy cancels it, waits until the partial
// file is gone and then ends the tool by that signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace dorvane::test;
using namespace std::chrono_literals;

namespace {

const std::string kCli = DORVANE_BINARY_DIR "/tools/dorvane-cli";

// The tool's process; one that a failed check left running is killed with the test.
struct Tool {
  pid_t pid = -1;
  std::string out, err;  // files that receive its standard output and error
  ~Tool() {
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
};

// unread_stdout: its standard output is a pipe that nobody reads any more.
void start_tool(Tool& tool, const TempDir& t, const std::vector<std::string>& args, bool unread_stdout = false) {
  tool.out = t / "stdout";
  tool.err = t / "stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kCli.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  tool.pid = ::fork();
  if (tool.pid == 0) {
    int o = ::open(tool.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (unread_stdout) {
      int p[2];
      if (::pipe(p) != 0) ::_exit(126);
      ::close(p[0]);
      o = p[1];
    }
    const int e = ::open(tool.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

// The wait status once the tool has ended, or none after the time allowed.
std::optional<int> wait_for_end(Tool& tool, std::chrono::milliseconds allowed) {
  const auto end = std::chrono::steady_clock::now() + allowed;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(tool.pid, &status, WNOHANG) == tool.pid) {
      tool.pid = -1;
      return status;
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::string copy_args(const std::string& source, const std::string& dest, const char* conflict) {
  return fmt::format(R"({{"op":"copy","sources":["{}"],"dest":"{}","conflict":"{}"}})", source, dest, conflict);
}

// Bytes written so far into dir by a copy: the largest entry there that is not `except`.
off_t partial_size(const std::string& dir, const std::string& except) {
  off_t biggest = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n == "." || n == ".." || n == except) continue;
      struct stat st {};
      if (::lstat((dir + "/" + n).c_str(), &st) == 0 && st.st_size > biggest) biggest = st.st_size;
    }
    ::closedir(d);
  }
  return biggest;
}

}  // namespace

// Also when the answer finds nobody to read it (a pipe closed early): the copy is not
// stopped half-way by the failed write.
TEST(CommandLineTool, StaysUntilItsCopyHasEnded) {
  for (bool unread_stdout : {false, true}) {
    SCOPED_TRACE(unread_stdout ? "standard output unread" : "standard output to a file");
    TempDir t;
    const std::string data(40 * 1024 * 1024 + 5, 'x');
    write_file(t / "f", data);
    make_dirs(t / "out");
    Tool tool;
    start_tool(tool, t, {"start_transfer", copy_args(t / "f", t / "out", "skip")}, unread_stdout);
    const auto status = wait_for_end(tool, 30s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    if (!unread_stdout) {
      EXPECT_EQ(read_file(tool.out), "1\n");
    }
    EXPECT_TRUE(read_file(t / "out/f") == data) << "the copy is whole";
    const std::string err = read_file(tool.err);
    EXPECT_NE(err.find("event job-done {\"id\":1,\"op\":\"copy\",\"verify\":null,\"cancelled\":false,\"doneFiles\":1"),
              std::string::npos)
        << err;
  }
}

// A big file mostly of holes, so that making it costs nothing while its copy takes seconds.
TEST(CommandLineTool, StopSignalMidCopyLeavesNoPartialFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", strsignal(sig), replacing ? ", replacing an old file" : ""));
      TempDir t;
      const int fd = ::open((t / "big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
      ::close(fd);
      make_dirs(t / "out");
      if (replacing) write_file(t / "out/big", "the old version");
      Tool tool;
      start_tool(tool, t, {"start_transfer", copy_args(t / "big", t / "out", replacing ? "overwrite" : "skip")});

      bool copying = false;
      for (int i = 0; i < 10000 && !copying; ++i) {
        copying = partial_size(t / "out", replacing ? "big" : "") > 0;
        if (!copying) std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(copying) << "the copy never began";
      ASSERT_TRUE(still_running(tool.pid)) << "the tool ended while its copy was running";
      ASSERT_EQ(::kill(tool.pid, sig), 0);
      const auto status = wait_for_end(tool, 15s);
      ASSERT_TRUE(status) << "the tool did not end";
      ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
      EXPECT_EQ(WTERMSIG(*status), sig);
      if (replacing) {
        EXPECT_EQ(names_in(t / "out"), std::vector<std::string>{"big"});
        EXPECT_EQ(read_file(t / "out/big"), "the old version");
      } else {
        EXPECT_TRUE(names_in(t / "out").empty()) << "a partial copy under the final name";
      }
      EXPECT_EQ(read_file(tool.out), "1\n");
    }
  }
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string pack_args(const std::string& source, const std::string& dest) {
  return fmt::format(R"({{"sources":["{}"],"dest":"{}","format":"tar-gz"}})", source, dest);
}

}  // namespace

// The answer comes first, then the job's events in order, the last being its "job-done";
// standard error stays empty and the status is 0.
TEST(CommandLineTool, WaitPrintsTheJobUntilItEnds) {
  TempDir t;
  make_dirs(t / "src");
  write_file(t / "src/a.txt", "alpha");
  Tool tool;
  start_tool(tool, t, {"--wait", "pack_files", pack_args(t / "src", t / "out.tar.gz")});
  const auto status = wait_for_end(tool, 30s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(read_file(tool.err), "");
  const std::vector<std::string> lines = lines_of(read_file(tool.out));
  ASSERT_GE(lines.size(), 3u) << read_file(tool.out);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines[1].rfind("event job-progress {\"id\":1,\"op\":\"pack\"", 0), 0u) << lines[1];
  const std::string done = fmt::format(
      R"(event job-done {{"id":1,"op":"pack","verify":null,"cancelled":false,"doneFiles":1,"skipped":0,"verified":0,"failed":[]}})");
  EXPECT_EQ(lines.back(), done);
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("event job-progress ", 0), 0u) << "line " << i << ": " << lines[i];
  EXPECT_TRUE(read_file(t / "out.tar.gz").size() > 0);
}

// A job that ends with a failed item (here: the archive exists already) makes --wait end
// with status 1 and say so; without --wait the same command still ends with 0.
TEST(CommandLineTool, WaitFailsWhenTheJobHadAFailure) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "with --wait" : "without --wait");
    TempDir t;
    make_dirs(t / "src");
    write_file(t / "src/a.txt", "alpha");
    write_file(t / "out.tar.gz", "already here");
    Tool tool;
    std::vector<std::string> args = {"pack_files", pack_args(t / "src", t / "out.tar.gz")};
    if (follow) args.insert(args.begin(), "--wait");
    start_tool(tool, t, args);
    const auto status = wait_for_end(tool, 30s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(read_file(t / "out.tar.gz"), "already here");
    if (!follow) {
      EXPECT_EQ(WEXITSTATUS(*status), 0);
      EXPECT_EQ(read_file(tool.out), "1\n");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(read_file(tool.err), "dorvane-cli: job 1 ended with 1 failed item(s)\n");
    const std::vector<std::string> lines = lines_of(read_file(tool.out));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back().rfind("event job-done {\"id\":1,\"op\":\"pack\",\"verify\":null,\"cancelled\":false", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find("\"status\":\"failed\""), std::string::npos) << lines.back();
  }
}

// A command that starts nothing is answered as without --wait; a refused one still ends
// with its error text and status 1.
TEST(CommandLineTool, WaitLeavesOtherCommandsAsTheyAre) {
  TempDir t;
  make_dirs(t / "d");
  write_file(t / "d/a.txt", "alpha");
  const std::string args = fmt::format(R"({{"path":"{}"}})", t / "d");
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "with --wait" : "without --wait");
    TempDir run;
    Tool tool;
    std::vector<std::string> argv = {"dir_size", args};
    if (follow) argv.insert(argv.begin(), "--wait");
    start_tool(tool, run, argv);
    const auto status = wait_for_end(tool, 30s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(read_file(tool.out), "{\"bytes\":5,\"files\":1,\"dirs\":0}\n");
    EXPECT_EQ(read_file(tool.err), "");
  }

  Tool refused;
  TempDir t3;
  start_tool(refused, t3, {"--wait", "pack_files", R"({"sources":[],"dest":"x","format":"nope"})"});
  const auto status = wait_for_end(refused, 30s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(read_file(refused.out), "");
  EXPECT_NE(read_file(refused.err), "");
}
