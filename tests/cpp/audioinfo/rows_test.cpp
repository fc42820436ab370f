// Fact rows: how values are cleaned before they are kept, and how fixed-width text fields
// are read out of binary chunks.
#include "audioinfo/rows.h"

#include <optional>

#include <gtest/gtest.h>

namespace dorvane::audioinfo {
namespace {

TEST(PushInfoField, TrimsWhiteSpaceAndNulsAndDropsEmptyValues) {
  struct C {
    std::string value;
    std::optional<std::string> kept;  // none: no row
  };
  const C cases[] = {
      {std::string("  Jazz\0\0 ", 9), "Jazz"},
      {std::string(" \0 \0\t", 5), std::nullopt},
      {"", std::nullopt},
      {std::string("\0 x \0", 5), "x"},                  // NULs, then blanks inside them
      {"\u3000Tokyo\u00a0\u2028", "Tokyo"},              // Unicode white space, not only ASCII
      {"a  b", "a  b"},                                  // inner space stays
      {std::string("x\0y", 3), std::string("x\0y", 3)},  // an inner NUL stays
  };
  for (const C& c : cases) {
    for (bool owned : {false, true}) {
      InfoRows rows;
      if (owned) push_info_field(rows, "S", "L", std::string(c.value));
      else push_info_field(rows, "S", "L", std::string_view(c.value));
      if (!c.kept) {
        EXPECT_TRUE(rows.empty()) << "owned=" << owned;
      } else {
        ASSERT_EQ(rows.size(), 1u) << *c.kept;
        EXPECT_EQ(rows[0], (InfoRow{"S", "L", *c.kept}));
      }
    }
  }
}

TEST(PushInfoField, RowsKeepTheirOrderAndSerialiseAsTriples) {
  InfoRows rows;
  push_info_field(rows, "Format", "Channel mode", std::string_view("Mono"));
  push_info_field(rows, "Tags", "Title", std::string("\"quoted\""));
  EXPECT_EQ(serialize_info_rows(rows).dump(), R"([["Format","Channel mode","Mono"],["Tags","Title","\"quoted\""]])");
  EXPECT_EQ(serialize_info_rows({}).dump(), "[]");
}

TEST(FixedText, ReadsUpToTheFirstNulAndOnlyPrintableUtf8) {
  const std::string buf = std::string("Lavf58\0\0\0", 9) + std::string("\0abc", 4) + "ok\x01z" + "caf\xC3\xA9 " +
                          "bad\xC3" + "c1\xC2\x85" + "tab\tend\r\n";
  // Field bounds into buf.
  EXPECT_EQ(fixed_text(buf, 0, 9), "Lavf58");
  EXPECT_EQ(fixed_text(buf, 9, 13), "");       // first byte NUL
  EXPECT_EQ(fixed_text(buf, 13, 17), "");      // U+0001 before the end
  EXPECT_EQ(fixed_text(buf, 17, 23), "café");  // trimmed
  EXPECT_EQ(fixed_text(buf, 23, 27), "");      // cut UTF-8 sequence
  EXPECT_EQ(fixed_text(buf, 27, 31), "");      // U+0085, a C1 control
  EXPECT_EQ(fixed_text(buf, 31, 40), "tab\tend");
}

TEST(FixedText, RangesAreCutToTheBuffer) {
  const std::string buf = "abcdef";
  EXPECT_EQ(fixed_text(buf, 2, 100), "cdef");
  EXPECT_EQ(fixed_text(buf, 6, 10), "");
  EXPECT_EQ(fixed_text(buf, 50, 60), "");
  EXPECT_EQ(fixed_text(buf, 4, 2), "");
  EXPECT_EQ(fixed_text(std::string_view(), 0, 9), "");
}

}  // namespace
}  // namespace dorvane::audioinfo
