#pragma once
// Helpers shared by the test suites: a private temporary folder per test, small file
// writers, and a way to run a check as an unprivileged user (the suites run as root in CI,
// and root ignores permissions).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(std::string_view rel) const { return m_path + "/" + std::string(rel); }

 private:
  std::string m_path;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
// Whether anything (a link too, followed or not) stands at path.
bool exists(const std::string& path);
// Names in a folder, without "." and "..", sorted.
std::vector<std::string> names_in(const std::string& dir);

// The uid and gid of an unprivileged account ("nobody"), or -1 when there is none.
int nobody_uid();
int nobody_gid();

// Runs fn in a forked child that has dropped to nobody; returns the child's exit status
// (fn's return value), or -1 when privileges could not be dropped.
int run_as_nobody(const std::function<int()>& fn);

}  // namespace dorvane::test
