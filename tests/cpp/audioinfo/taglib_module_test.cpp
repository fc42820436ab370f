#include "audioinfo/taglib_module.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane::audioinfo {
namespace {

TEST(TaglibModule, LookedForBesideTheProgramThenInItsInstalledPlaceThenInTheBuild) {
  const std::vector<std::string> c = taglib_module_candidates("/usr/bin/dorvane");
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "/usr/bin/dorvane-taglib.so");
  EXPECT_EQ(c[1], "/usr/bin/../lib/dorvane/dorvane-taglib.so");
  // The build's own copy comes last, so an installed program never prefers it.
  EXPECT_EQ(c.back(), std::string(DORVANE_BINARY_DIR) + "/dorvane-taglib.so");
  EXPECT_EQ(taglib_module_candidates("").size(), c.size() - 2);
}

}  // namespace
}  // namespace dorvane::audioinfo
