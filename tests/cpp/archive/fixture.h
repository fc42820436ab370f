#pragma once
// The archive fixtures, made once per build folder by tests/fixtures/archive/make_fixtures.sh
// (guarded by a lock so that parallel test processes wait for one maker), and small helpers.
#include <string>

#include "core/json.h"

namespace dorvane::archive::test {

// The folder holding the fixtures; fails the calling test when they cannot be made.
const std::string& fixture_dir();
std::string fixture(const std::string& name);
// The oracle listings read by independent readers, keyed by fixture name.
const Json& oracle();
// The first of 7z, 7zz, 7za found in PATH, or "".
std::string sevenzip_program();
// Runs a shell command; its exit status.
int sh(const std::string& command);

// Sets an environment variable for the scope, restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::string m_old;
  bool m_had;
};

}  // namespace dorvane::archive::test
