// The reader of outside JSON: values as the library reads them, nesting counted without
// recursion, and a value nested beyond the limit left out rather than built.
#include "core/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace dorvane {
namespace {

std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReadJson, ReadsWhatTheLibraryReadsKeepingKeyOrder) {
  for (const char* text : {R"({"b":1,"a":[true,null,-2,18446744073709551615,1.5,"x\u00e9"],"c":{}})", "[]", "7",
                           R"("text")", R"({"k":"a","k":"b"})"}) {
    const JsonRead r = read_json(text);
    EXPECT_EQ(r.fault, JsonFault::none) << text;
    EXPECT_EQ(r.value, Json::parse(text)) << text;
    EXPECT_EQ(r.value.dump(), Json::parse(text).dump()) << text;
  }
}

TEST(ReadJson, NotJsonIsInvalid) {
  for (const char* text : {"", "{", R"({"a":})", "[1,]", "nul", "[1] 2", "{\"a\":1}}"}) {
    const JsonRead r = read_json(text);
    EXPECT_EQ(r.fault, JsonFault::invalid) << text;
    EXPECT_TRUE(r.value.is_null()) << text;
  }
  // Unclosed brackets beyond the limit are still not JSON.
  EXPECT_EQ(read_json(std::string(100000, '[')).fault, JsonFault::invalid);
}

TEST(ReadJson, DepthUpToTheLimitIsBuiltBeyondItLeftOut) {
  struct Case {
    std::string text;
    size_t limit;
    JsonFault fault;
  } cases[] = {
      {nested(256), kMaxPayloadDepth, JsonFault::none},
      {nested(257), kMaxPayloadDepth, JsonFault::too_deep},
      {nested(60000), kMaxPayloadDepth, JsonFault::too_deep},
      {R"({"a":{"b":{}}})", 3, JsonFault::none},
      {R"({"a":{"b":{}}})", 2, JsonFault::too_deep},
      {R"({"a":{"b":[1,2]}})", 2, JsonFault::too_deep},
      {"5", 0, JsonFault::none},
      {"[]", 0, JsonFault::too_deep},
      // Brackets inside texts are not nesting.
      {R"(["[[[[[[{{{{{{\"]]]]"])", 1, JsonFault::none},
  };
  for (const Case& c : cases) {
    const JsonRead r = read_json(c.text, c.limit);
    EXPECT_EQ(r.fault, c.fault) << c.text.substr(0, 40) << " limit " << c.limit;
    if (c.fault == JsonFault::none) {
      EXPECT_EQ(r.value, Json::parse(c.text));
    }
  }
}

TEST(ReadJson, TheTooDeepValueIsNullAndTheRestIsKept) {
  // The members around the deep one stay readable, so a bridge message still names its
  // command; the deep value itself is never built: the path's array is at the third level,
  // its content would be at the fourth.
  const std::string text = R"({"k":"invoke","cmd":"list_dir","args":{"path":)" + nested(60000, "\"x\"") +
                           R"(,"after":2},"bytes":false})";
  const JsonRead r = read_json(text, 3);
  ASSERT_EQ(r.fault, JsonFault::too_deep);
  EXPECT_EQ(r.value, Json::parse(R"({"k":"invoke","cmd":"list_dir","args":{"path":[null],"after":2},"bytes":false})"));
  const JsonRead arrays = read_json(R"([1,[2,[3,[4]],5],6])", 2);
  EXPECT_EQ(arrays.fault, JsonFault::too_deep);
  EXPECT_EQ(arrays.value, Json::parse(R"([1,[2,null,5],6])"));
}

}  // namespace
}  // namespace dorvane
