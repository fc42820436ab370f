#include "audioinfo/taglib_module.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane::audioinfo {
namespace {

TEST(TaglibModule, LookedForOnlyBesideTheProgramAndInItsInstalledPlace) {
  EXPECT_EQ(taglib_module_candidates("/usr/bin/dorvane"),
            (std::vector<std::string>{"/usr/bin/dorvane-taglib.so", "/usr/bin/../lib/dorvane/dorvane-taglib.so"}));
  // The program's own path unknown: nowhere, rather than some folder fixed in advance.
  EXPECT_TRUE(taglib_module_candidates("").empty());
}

}  // namespace
}  // namespace dorvane::audioinfo
