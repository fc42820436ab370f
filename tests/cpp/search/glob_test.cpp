// The pattern text of find files: splitting and wrapping, the glob syntax, letter case and
// every error text, as tables of pattern, name and answer.
#include "search/glob.h"

#include <gtest/gtest.h>

using namespace dorvane::search;

namespace {

struct MatchCase {
  const char* pattern;
  bool case_sensitive;
  const char* name;
  bool match;
};

TEST(Glob, MatchTable) {
  const MatchCase cases[] = {
      // empty, blanks and semicolons only: every name
      {"", false, "anything.txt", true},
      {" ; ;\u00A0; ", true, ".hidden", true},
      // a plain word, with blanks around it, is found anywhere in the name, in any case
      {"  report  ", false, "Q3-REPORT-final.pdf", true},
      {"  report  ", true, "Q3-REPORT-final.pdf", false},
      {"report", false, "repor.pdf", false},
      // no-break space and ideographic space trimmed too
      {"\u00A0\u3000notes\u2003", false, "my note.md", false},
      {"\u00A0\u3000notes\u2003", false, "mynotes.md", true},
      // two pieces, either matches; upper-case extension against lower-case names
      {"*.RS; *.toml", false, "main.rs", true},
      {"*.RS; *.toml", false, "Cargo.toml", true},
      {"*.RS; *.toml", false, "main.rsx", false},
      {"*.RS; *.toml", true, "main.rs", false},
      // "?" is one character, also a non-ASCII one
      {"?.txt", true, "\u00e9.txt", true},
      {"?.txt", true, "ab.txt", false},
      {"a*b*c", true, "aXbYbZc", true},
      {"a*b*c", true, "aXbYbZ", false},
      {"*a*a*a*a*b", true, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // classes: ranges, negation by ! and ^, "]" first, "-" last, "\" literal inside
      {"[a-c]x", true, "bx", true},
      {"[a-c]x", true, "dx", false},
      {"[a-c]x", false, "Bx", true},
      {"[!a-c]x", true, "dx", true},
      {"[^a-c]x", true, "ax", false},
      {"[]]", true, "]", true},
      {"[a-]", true, "-", true},
      {"[\\]", true, "\\", true},
      {"[!]]", true, "x", true},
      {"[!]]", true, "]", false},
      // alternatives, an empty one included; "," outside a group is a literal
      {"*.{jpg,png}", false, "Photo.PNG", true},
      {"*.{jpg,png}", false, "photo.gif", false},
      {"x{,y}.c", true, "x.c", true},
      {"x{,y}.c", true, "xy.c", true},
      {"a,b", true, "a,b", true},
      {"{a,b}", true, "xax", true},  // wrapped: no * ? [ in it
      {"{a,b}", true, "xcx", false},
      // "\" escapes; a plain word ending in "\" escapes the wrapping "*"
      {"\\*.txt", true, "*.txt", true},
      {"\\*.txt", true, "a.txt", false},
      {"abc\\", true, "xabc*", true},
      {"abc\\", true, "xabc", false},
      // "**" as the whole pattern, and at the start of a path
      {"**", true, "x", true},
      {"**/*.c", true, "m.c", true},
      {"a/**", true, "a", false},
      // letter case beyond ASCII
      {"\u03a3\u039f\u03a6\u0399\u0391*", false, "\u03c3\u03bf\u03c6\u03b9\u03b1.txt", true},  // ΣΟΦΙΑ vs σοφια
      {"*\u03c3", false, "\u039b\u039f\u0393\u039f\u03a3", true},                              // σ vs Σ
      {"*\u03c3", false, "\u03bb\u03bf\u03b3\u03bf\u03c2", true},                              // σ vs final ς
      {"stra\u00dfe", false, "STRA\u1E9EE.txt", true},                                         // ß vs ẞ
      {"stra\u00dfe", false, "strasse", false},
      {"\u0130stanbul", false, "istanbul.txt", false},  // İ stays apart
      {"\u0130stanbul", false, "\u0130STANBUL.txt", true},
      {"ist", false, "\u0131st", false},           // ı stays apart
      {"kelvin", false, "\u212Aelvin", true},      // Kelvin sign
      {"[\u00e0-\u00e5]", false, "\u00c4", true},  // class folds
      {"\u00e9t\u00e9", false, "\u00c9T\u00c9", true},
      // ill-formed UTF-8 in the name reads as U+FFFD
      {"a?b", true,
       "a\xff"
       "b",
       true},
      {"*\uFFFD*", true, "x\xc3(", true},
  };
  for (const auto& c : cases) {
    auto set = GlobSet::compile(c.pattern, c.case_sensitive);
    ASSERT_TRUE(set) << c.pattern << ": " << set.error();
    EXPECT_EQ(set->matches(c.name), c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "' case " << c.case_sensitive;
  }
}

TEST(Glob, ErrorTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abc", "error parsing glob '[abc': unclosed character class; missing ']'"},
      {"*.txt; [", "error parsing glob '[': unclosed character class; missing ']'"},
      {"a}*", "error parsing glob 'a}*': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      // a piece without wildcards is wrapped before it is compiled
      {"{abc", "error parsing glob '*{abc*': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"*{a,{b}}", "error parsing glob '*{a,{b}}': nested alternate groups are not allowed"},
      {"*\\", "error parsing glob '*\\': dangling '\\'"},
      {"a**", "error parsing glob 'a**': invalid use of **; must be one path component"},
      {"**a", "error parsing glob '**a': invalid use of **; must be one path component"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"[\u00e9-a]*", "error parsing glob '[\u00e9-a]*': invalid range; '\u00e9' > 'a'"},
      // the first bad piece decides
      {"[x; {y", "error parsing glob '[x': unclosed character class; missing ']'"},
  };
  for (const auto& [pattern, text] : cases) {
    auto set = GlobSet::compile(pattern, false);
    ASSERT_FALSE(set) << pattern;
    EXPECT_EQ(set.error(), text);
  }
}

TEST(Glob, PiecesAreSplitTrimmedAndWrapped) {
  EXPECT_EQ(split_patterns(" *.rs ;; toml ;\t[ab] ; "), (std::vector<std::string>{"*.rs", "*toml*", "[ab]"}));
  EXPECT_EQ(split_patterns("a b"), (std::vector<std::string>{"*a b*"}));
  EXPECT_TRUE(split_patterns(" ;\u2028; ").empty());
}

TEST(Glob, TooManyAlternativesIsRefusedWithoutTheLeadIn) {
  std::string p = "*";
  for (int i = 0; i < 5; ++i) p += "{a,b,c,d,e,f,g,h,i,j}";
  auto set = GlobSet::compile(p, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("error parsing glob", 0), std::string::npos) << set.error();
  EXPECT_TRUE(GlobSet::compile("*{a,b,c,d,e,f,g,h,i,j}{a,b,c,d,e,f,g,h,i,j}", false));
}

}  // namespace
