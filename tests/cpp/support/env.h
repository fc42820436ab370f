#pragma once
// Environment variables changed for one scope: every variable a guard set or unset gets its
// earlier value (or its absence) back when the guard ends. The suites run each test in one
// process, one test at a time, so a guard held by a fixture or a block is enough.
#include <map>
#include <optional>
#include <string>

namespace dorvane::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets `name` to `value`, or unsets it when there is no value.
  EnvGuard(const std::string& name, const std::optional<std::string>& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> m_saved;  // the values before the first change
};

}  // namespace dorvane::test
