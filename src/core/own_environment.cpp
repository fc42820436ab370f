/*
 * Names that were set successfully go into one process-wide list, and the child's environment is
 * built by leaving out each entry whose name is in it. A name that was already present never
 * enters the list, so children still receive it.
 */
#include "core/own_environment.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace dorvane {
namespace {

// The variables set by set_own_environment: written before other threads exist, only read
// afterwards.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::vector<std::string> set_own_environment(const std::vector<EnvSetting>& settings) {
  std::vector<std::string> set;
  for (const auto& s : settings) {
    if (s.name.empty() || s.name.find('=') != std::string::npos) continue;
    if (std::getenv(s.name.c_str()) != nullptr) continue;  // the user's own setting stays
    // The name is recorded only after setenv succeeds, so a failed one is neither returned nor
    // filtered later.
    if (::setenv(s.name.c_str(), s.value.c_str(), 0) != 0) continue;
    own_names().push_back(s.name);
    set.push_back(s.name);
  }
  return set;
}

std::vector<char*> child_environment() {
  const auto& own = own_names();
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The comparison takes the whole name: a recorded "FOO" drops "FOO=1" but keeps "FOOBAR=1".
    const std::string_view name = entry.substr(0, entry.find('='));
    bool ours = false;
    for (const auto& n : own) ours = ours || n == name;
    if (!ours) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace dorvane
