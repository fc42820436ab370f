#pragma once
// A small tmpfs mounted for one test, for what only a full or separate device shows (a
// write that runs out of space, a volume's own Trash). Mounting needs privilege: where it is
// refused, mounted() is false and why_not() says why, for the test to skip with. Detached
// when dropped.
#include <string>

namespace dorvane::test {

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `size` (as mount's size option: "1m") on the folder `at`, which must exist.
  explicit SmallTmpfs(std::string at, const std::string& size = "1m");
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& why_not() const { return m_why_not; }

 private:
  std::string m_at;
  bool m_mounted = false;
  std::string m_why_not;
};

}  // namespace dorvane::test
