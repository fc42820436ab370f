// Names that are not UTF-8, as the page sends them back (repaired with U+FFFD): each
// resolves to the one file it stands for, component by component, and a name that two
// files show as is refused with the folder named.
#include "files/shown_names.h"

#include <string>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "files/files_test_util.h"

namespace dorvane::files {
namespace {

using namespace testing;

// How the listing shows a raw name.
std::string shown(const std::string& raw) { return lossy_utf8(raw); }

TEST(ResolveShownPath, EachRepairedComponentBecomesItsFile) {
  TempDir tmp;
  const std::string t = tmp.path();
  // Three kinds of bad bytes: a byte that never starts UTF-8, a lead byte without its
  // continuation, and an overlong form of "/" (two replacement characters).
  write_file(t + "/a\xff", "1");
  write_file(t + "/b\xc3\x28.txt", "2");
  write_file(t + "/c\xc0\xaf", "3");
  make_dirs(t + "/d\xff/e\xfe");
  write_file(t + "/d\xff/e\xfe/inner.txt", "4");
  write_file(t + "/lit\xEF\xBF\xBD", "5");  // a name that really holds U+FFFD
  write_file(t + "/z\xff.zip", "PK");
  ASSERT_EQ(shown("c\xc0\xaf"), "c\xEF\xBF\xBD\xEF\xBF\xBD");
  ASSERT_EQ(shown("b\xc3\x28.txt"), "b\xEF\xBF\xBD(.txt");

  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {t + "/" + shown("a\xff"), t + "/a\xff"},
      {t + "/" + shown("b\xc3\x28.txt"), t + "/b\xc3\x28.txt"},
      {t + "/" + shown("c\xc0\xaf"), t + "/c\xc0\xaf"},
      // Repaired folders in the middle, and a name after them that needs nothing.
      {t + "/" + shown("d\xff") + "/" + shown("e\xfe") + "/inner.txt", t + "/d\xff/e\xfe/inner.txt"},
      {t + "/" + shown("d\xff"), t + "/d\xff"},
      // Normalised as the commands normalise: the result is the clean path.
      {t + "//x/../" + shown("a\xff"), t + "/a\xff"},
      // A path inside an archive: the archive file resolves, the member part stays.
      {t + "/" + shown("z\xff.zip") + "/docs/" + shown("m\xff"), t + "/z\xff.zip/docs/" + shown("m\xff")},
      // Unchanged: an existing name that holds U+FFFD itself, a text without U+FFFD, a
      // repaired name no entry matches (and what follows it).
      {t + "/lit\xEF\xBF\xBD", t + "/lit\xEF\xBF\xBD"},
      {t + "//x/../lit\xEF\xBF\xBD", t + "//x/../lit\xEF\xBF\xBD"},
      {t + "/missing", t + "/missing"},
      {t + "/" + shown("q\xff"), t + "/" + shown("q\xff")},
      {t + "/" + shown("q\xff") + "/" + shown("a\xff"), t + "/" + shown("q\xff") + "/" + shown("a\xff")},
      {t + "/a\xEF\xBF\xBD\xEF\xBF\xBD", t + "/a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto got = resolve_shown_path(c.text);
    ASSERT_TRUE(got) << shown(c.text) << ": " << got.error();
    EXPECT_EQ(*got, c.want) << shown(c.text);
  }
}

TEST(ResolveShownPath, TwoFilesShownAlikeAreRefusedNamingTheFolder) {
  TempDir tmp;
  make_dirs(tmp / "twins");
  write_file(tmp / "twins/x\xff", "1");
  write_file(tmp / "twins/x\xfe", "2");
  write_file(tmp / "twins/only\xff", "3");
  const auto got = resolve_shown_path(tmp / "twins/x\xEF\xBF\xBD");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "More than one name in " + tmp / "twins" +
                             " is shown as \"x\xEF\xBF\xBD\": they differ only in bytes that are not valid UTF-8, so "
                             "which one is meant cannot be told");
  // Another name of the same folder is not affected.
  EXPECT_EQ(resolve_shown_path(tmp / "twins/only\xEF\xBF\xBD").value(), tmp / "twins/only\xff");
}

TEST(ResolveShownPath, TextsWithoutTheReplacementCharacterAreKeptAsGiven) {
  // Not even normalised: the commands do that themselves, and their texts name the path
  // as the page sent it.
  for (const char* text : {"/proc/self/nonexistent/x", "", "~/x", "relative/name"})
    EXPECT_EQ(resolve_shown_path(text).value(), text);
}

}  // namespace
}  // namespace dorvane::files
