// The program's own environment settings: a variable the user set (even empty) is left as it
// is, and the environment for a child program leaves out exactly the variables set here,
// not others whose names merely begin the same way.
#include "core/own_environment.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.h"

namespace dorvane {
namespace {

std::vector<std::string> texts(const std::vector<char*>& env) {
  EXPECT_FALSE(env.empty());
  EXPECT_EQ(env.back(), nullptr) << "the list ends with a null pointer";
  std::vector<std::string> out;
  for (char* e : env)
    if (e != nullptr) out.emplace_back(e);
  return out;
}

bool has(const std::vector<std::string>& env, const std::string& entry) {
  for (const auto& e : env)
    if (e == entry) return true;
  return false;
}

TEST(OwnEnvironment, TheUsersSettingsWinAndChildrenGetOnlyTheirs) {
  test::EnvGuard env;
  env.unset("DORVANE_OWN_A");
  env.set("DORVANE_OWN_B", "theirs");
  env.set("DORVANE_OWN_C", "");
  env.set("DORVANE_OWN_AB", "longer name");
  env.set("DORVANE_OWN_", "shorter name");
  const auto set = set_own_environment(
      {{"DORVANE_OWN_A", "ours"}, {"DORVANE_OWN_B", "ours"}, {"DORVANE_OWN_C", "ours"}, {"BAD=NAME", "x"}});
  EXPECT_EQ(set, std::vector<std::string>{"DORVANE_OWN_A"});
  // This process (and WebKit's helpers, which start with its environment) sees it.
  ASSERT_NE(std::getenv("DORVANE_OWN_A"), nullptr);
  EXPECT_STREQ(std::getenv("DORVANE_OWN_A"), "ours");
  EXPECT_STREQ(std::getenv("DORVANE_OWN_B"), "theirs");
  EXPECT_STREQ(std::getenv("DORVANE_OWN_C"), "");

  const auto child = texts(child_environment());
  EXPECT_FALSE(has(child, "DORVANE_OWN_A=ours"));
  for (const char* kept :
       {"DORVANE_OWN_B=theirs", "DORVANE_OWN_C=", "DORVANE_OWN_AB=longer name", "DORVANE_OWN_=shorter name"})
    EXPECT_TRUE(has(child, kept)) << kept;
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_TRUE(has(child, std::string("PATH=") + std::getenv("PATH")));
}

}  // namespace
}  // namespace dorvane
