#include "core/utf8.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // a 4-byte sequence is kept
      {"a\xE2\x82z", "a" + R + "z"},                     // truncated 3-byte sequence: one replacement
      {"\xC0\xAF", R + R},                               // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},                       // surrogates: the second byte is out of range
      {"\xF4\x90\x80\x80", R + R + R + R},               // above U+10FFFF
      {"\x80\x80", R + R},                               // stray continuation bytes
      {"\xE9", R},                                       // Latin-1 byte alone
      {"\xF0\x9F\x98", R},                               // truncated at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << "input bytes: " << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace dorvane
