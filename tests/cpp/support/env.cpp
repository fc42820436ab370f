/*
 * Both setters save a variable's earlier state through remember() before they touch the
 * environment, and the destructor writes the saved states back.
 */
#include "support/env.h"

#include <cstdlib>

namespace dorvane::test {

EnvGuard::EnvGuard(const std::string& name, const std::optional<std::string>& value) {
  if (value) set(name, *value);
  else unset(name);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : m_saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void EnvGuard::remember(const std::string& name) {
  // Only the first change is saved: a variable taken from x to y and then to z still goes back to
  // x.
  if (m_saved.contains(name)) return;
  const char* v = std::getenv(name.c_str());
  m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace dorvane::test
