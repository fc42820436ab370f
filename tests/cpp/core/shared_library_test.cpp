/*
 * Loads zlib at run time and compares what comes back with known results: a bound function must
 * compute correctly, and a failed open or bind must say which name was missing.
 */
#include "core/shared_library.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(SharedLibrary, BindsFunctionsThatWorkLikeTheLinkedOnes) {
  auto lib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(lib) << lib.error();
  decltype(&crc32) crc = nullptr;
  ASSERT_TRUE(lib->bind("crc32", crc));
  const unsigned char text[] = "123456789";
  // The length 9 leaves out the array's closing NUL.
  EXPECT_EQ(crc(0, text, 9), 0xCBF43926u);
  // Opening it again gives the same library, not a second copy.
  auto again = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(again);
  decltype(&crc32) crc_again = nullptr;
  ASSERT_TRUE(again->bind("crc32", crc_again));
  EXPECT_EQ(crc_again, crc);
}

TEST(SharedLibrary, MissingLibrariesAndFunctionsAreNamedInTheError) {
  auto missing = SharedLibrary::open("libdorvane-no-such-library.so.7");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the rest is the loader's own wording.
  EXPECT_EQ(missing.error().rfind("cannot load libdorvane-no-such-library.so.7: ", 0), 0u) << missing.error();

  auto lib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(lib);
  void (*fn)() = nullptr;
  const Status st = lib->bind("no_such_function", fn);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "libz.so.1 has no no_such_function");
  EXPECT_EQ(fn, nullptr);
}

}  // namespace
}  // namespace dorvane
