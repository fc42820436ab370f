// The command-line tool as a process: a copy it starts runs to its end before the tool
// ends, and a stop signal in the middle of the copy cancels it, waits until the partial
// file is gone and then ends the tool by that signal.
#include <gtest/gtest.h>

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

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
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
