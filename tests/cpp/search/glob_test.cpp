// The pattern text of find files: splitting and wrapping, the glob syntax, letter case and
// every error text, as tables of pattern, name and answer.
#include "search/glob.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>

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

// Compiles `pattern` in a child whose address space is capped (where the build allows a cap),
// so a set that would take gigabytes fails there instead of taking the machine; the child
// must answer within the deadline. Gives the error text, "<compiled>", or what went wrong.
std::string compile_in_small_child(const std::string& pattern, std::chrono::seconds deadline) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  const pid_t pid = ::fork();
  if (pid < 0) return "<no fork>";
  if (pid == 0) {
    ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit cap{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
    // Nothing may leave this block: the child must never go on with the test program.
    try {
      auto set = GlobSet::compile(pattern, false);
      const std::string text = set ? std::string("<compiled>") : set.error();
      const bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(ok ? 0 : 3);
    } catch (const std::bad_alloc&) {
      ::_exit(4);
    } catch (...) {
      ::_exit(5);
    }
  }
  ::close(fds[1]);
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      return "<still compiling after the deadline>";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) return "<out of memory>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child ended with status " + std::to_string(status) + ">";
  return text;
}

// Few globs, each one long: the count limit lets them through, so what they are written out
// to is bounded by its size as well, and refused before it is built.
TEST(Glob, AlternativesThatWouldWriteOutTooMuchAreRefusedQuicklyAndSmall) {
  const std::string size_text = "the patterns stand for more than " + std::to_string(kMaxGlobSize) +
                                " characters once their alternatives are written out";
  for (size_t long_alt : {10'000u, 100'000u}) {
    std::string p = "{" + std::string(long_alt, 'a') + ",b}";
    for (int i = 0; i < 12; ++i) p += "{x,y}";  // 8,192 globs, within the count limit
    EXPECT_EQ(compile_in_small_child(p, std::chrono::seconds(20)), size_text) << long_alt;
  }
  // Two pieces, each small enough alone, too large together.
  const std::string half = "*{" + std::string(kMaxGlobSize / 4, 'q') + ",r}{s,t}";
  EXPECT_EQ(compile_in_small_child(half, std::chrono::seconds(20)), "<compiled>");
  EXPECT_EQ(compile_in_small_child(half + ";" + half, std::chrono::seconds(20)), size_text);
  // Long plain patterns and ordinary brace patterns still compile and match.
  auto plain = GlobSet::compile(std::string(100'000, 'z'), false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->matches("x" + std::string(100'000, 'Z') + "y"));
  auto braces = GlobSet::compile("*.{jpg,png,gif}{,.bak}; report-{2023,2024}-{01,02,03,04,05,06,07,08,09,10,11,12}*",
                                 false);
  ASSERT_TRUE(braces) << braces.error();
  EXPECT_TRUE(braces->matches("cat.PNG.bak"));
  EXPECT_TRUE(braces->matches("report-2024-11-final.pdf"));
  EXPECT_FALSE(braces->matches("report-2025-11.pdf"));
}

}  // namespace
