#pragma once
// Fake programs for the launching tests: small shell scripts in a private bin folder that
// append what they were started with (pid, working folder, arguments) to a record file
// and print canned output. Tests point PATH at them with support/env.h's EnvGuard, which
// puts the environment back when the fixture ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/env.h"  // EnvGuard, which the launching tests use with these
#include "support/temp_dir.h"

namespace dorvane::test {

// One start of a fake program, as it recorded itself.
struct Started {
  long pid = 0;
  std::string cwd;
  std::vector<std::string> args;
};

// printf format that reproduces bytes exactly (every byte as an octal escape).
inline std::string octal_format(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out;
}

class FakePrograms {
 public:
  FakePrograms() {
    make_dirs(m_dir / "bin");
    make_dirs(m_dir / "rec");
  }
  std::string bin() const { return m_dir / "bin"; }
  std::string root() const { return m_dir.path(); }

  // A program that records its start, prints `out` and ends with `status`. `body` is
  // extra shell text run before printing.
  void add(const std::string& name, const std::string& out = "", int status = 0, const std::string& body = "") {
    const std::string rec = m_dir / ("rec/" + name);
    // The block is written with one printf, so starts running at the same time never
    // interleave their lines.
    std::string script =
        "#!/bin/sh\nr=\"pid:$$\ncwd:$(pwd -P)\n\"\n"
        "for a in \"$@\"; do r=\"${r}arg:$a\n\"; done\n"
        "printf '%send\\n' \"$r\" >> '" +
        rec + "'\n" + body + "\n";
    if (!out.empty()) script += "printf '" + octal_format(out) + "'\n";
    script += "exit " + std::to_string(status) + "\n";
    write_file(bin() + "/" + name, script);
    ::chmod((bin() + "/" + name).c_str(), 0755);
  }

  // A file under the name that is not executable.
  void add_not_executable(const std::string& name) {
    write_file(bin() + "/" + name, "#!/bin/sh\nexit 0\n");
    ::chmod((bin() + "/" + name).c_str(), 0644);
  }

  // The real shell under the name "sh", for tests that need a working shell on a PATH
  // that holds nothing else.
  void add_real_shell() { (void)::symlink("/bin/sh", (bin() + "/sh").c_str()); }

  // Every recorded start of the program so far.
  std::vector<Started> starts(const std::string& name) const {
    std::vector<Started> out;
    const std::string text = read_file(m_dir / ("rec/" + name));
    Started cur;
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) break;  // a block still being written
      const std::string line = text.substr(i, j - i);
      i = j + 1;
      if (line.rfind("pid:", 0) == 0) cur = Started{std::atol(line.c_str() + 4), {}, {}};
      else if (line.rfind("cwd:", 0) == 0) cur.cwd = line.substr(4);
      else if (line.rfind("arg:", 0) == 0) cur.args.push_back(line.substr(4));
      else if (line == "end") out.push_back(cur);
    }
    return out;
  }

  // Waits (up to 5 s) until the program has recorded n starts; gives what it recorded.
  std::vector<Started> wait_for(const std::string& name, size_t n = 1) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto s = starts(name);
      if (s.size() >= n || std::chrono::steady_clock::now() > until) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Gives detached children a moment, for checks that something did NOT start.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

 private:
  TempDir m_dir;
};

}  // namespace dorvane::test
