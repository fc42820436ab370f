// Full lower-casing of the content needle and of file text: the final sigma, the dotted
// capital I, the capital sharp s, and ill-formed bytes.
#include "search/case_fold.h"

#include <chrono>

#include <gtest/gtest.h>

using namespace dorvane::search;

TEST(CaseFold, LowerFull) {
  const std::pair<const char*, const char*> cases[] = {
      {"HELLO World", "hello world"},
      {"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3",
       "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2"},  // ΟΔΥΣΣΕΥΣ
      {"\u03a3", "\u03c3"},                                  // alone: medial
      {"\u0391\u03a3 \u0392", "\u03b1\u03c2 \u03b2"},        // final before a blank
      {"\u0391\u03a3'", "\u03b1\u03c2'"},                    // a case-ignorable after it does not make it medial
      {"\u0391\u03a3'\u0392", "\u03b1\u03c3'\u03b2"},        // a letter after the apostrophe does
      {"\u0130", "i\u0307"},                                 // İ: two code points
      {"\u1E9E", "\u00df"},                                  // ẞ → ß
      {"\u00c9COLE", "\u00e9cole"},
      {"a\xff"
       "B",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},
      // after a run of ASCII: its last letter decides, past the case-ignorable marks
      {"ABCDEFGHIJKLMNOP.'\u03a3", "abcdefghijklmnop.'\u03c2"},
      {"ABCDEFGHIJKLMNO1.'\u03a3", "abcdefghijklmno1.'\u03c3"},
      {"\u0391 ..::^^``''\u03a3", "\u03b1 ..::^^``''\u03c3"},
      {"\u0391..::^^``''\u03a3", "\u03b1..::^^``''\u03c2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_full(in), out) << in;
}

TEST(CaseFold, FoldCharJoinsCaseClasses) {
  EXPECT_EQ(fold_char(U'\u03a3'), fold_char(U'\u03c2'));
  EXPECT_EQ(fold_char(U'\u03c3'), fold_char(U'\u03c2'));
  EXPECT_EQ(fold_char(U'\u017F'), U's');  // long s
  EXPECT_EQ(fold_char(U'\u1E9E'), fold_char(U'\u00df'));
  EXPECT_NE(fold_char(U'\u0130'), fold_char(U'i'));
  EXPECT_NE(fold_char(U'\u0131'), fold_char(U'I'));
  EXPECT_EQ(fold_char(U'\u01C5'), fold_char(U'\u01C4'));  // Dž and DŽ
}

// Text that arrives in pieces is lower-cased exactly as the whole text: every split point of
// texts with a sigma before and after case-ignorable marks, split sequences and bad bytes.
TEST(CaseFold, PiecesGiveTheSameTextAsTheWhole) {
  const std::string texts[] = {
      "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "\u0391\u03a3''\u0301 \u0392\u03a3'\u0301\u0392 \u03a3",
      "\u0130I\u1E9E\xff\xe2\x82 \U0001F600\u03a3",       "x\u03a3",
      "Long ASCII run.'\u03a3 12345678:\u03a3",
  };
  for (const std::string& text : texts) {
    const std::string whole = to_lower_full(text);
    for (size_t a = 0; a <= text.size(); ++a) {
      for (size_t b = a; b <= text.size(); ++b) {
        LowerStream lower;
        std::string out, pending;
        for (auto [from, to] : {std::pair{size_t{0}, a}, std::pair{a, b}, std::pair{b, text.size()}}) {
          pending += text.substr(from, to - from);
          pending.erase(0, lower.feed(pending, out, to == text.size()));
        }
        ASSERT_EQ(out, whole) << "split at " << a << " and " << b;
        ASSERT_TRUE(pending.empty());
      }
    }
  }
}

// A capital sigma waits for the first letter after its run of case-ignorable characters.
// However long that run and however it is cut into pieces, each piece is looked at once:
// 16 MiB of apostrophes in 16 KiB pieces must not be scanned again with every piece.
TEST(CaseFold, ALongRunAfterASigmaIsLookedAtOnce) {
  const size_t piece = 16 * 1024, run = 16u << 20;
  const std::string chunk(piece, '\'');
  for (const char* after : {"", "\u0392", " "}) {
    LowerStream lower;
    std::string out, pending = "\u0391\u03a3";  // ΑΣ: final unless a letter follows the run
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t fed = 0; fed < run; fed += piece) {
      pending += chunk;
      pending.erase(0, lower.feed(pending, out, false));
      ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "10 s gone with " << fed << " bytes fed";
    }
    pending += after;
    pending.erase(0, lower.feed(pending, out, true));
    EXPECT_TRUE(pending.empty());
    const std::string sigma = *after == '\xce' ? "\u03c3" : "\u03c2";  // medial only before a letter
    ASSERT_EQ(out.size(), 4 + run + std::string(after).size());
    EXPECT_EQ(out.substr(0, 4), "\u03b1" + sigma) << after;
    EXPECT_EQ(out.find_first_not_of('\'', 4), std::string(after).empty() ? std::string::npos : 4 + run);
  }
}
