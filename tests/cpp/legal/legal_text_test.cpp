/*
 * Checks the texts built into the program: the licence, the library licences, the disclaimer and
 * the PDF user guide. The named texts come through legal_text, whose result holds either the text
 * or an error, so the tests assert success before they read it. They are compared with the LICENSE
 * file, with the embedded pieces they are joined from, or with the layout of headings they must
 * have. The guide is written to a temporary folder and read back by ghostscript.
 */
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "legal/embedded.h"
#include "legal/legal.h"
#include "support/temp_dir.h"

namespace dorvane::legal {
namespace {

// Works on its own copy and drops newlines from the end until another character or nothing is
// left. The empty test must come first, as back() on an empty string is undefined.
std::string strip_line_ends(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(LegalText, LicenseIsTheRepositoryLicence) {
  auto t = legal_text("license");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, strip_line_ends(test::read_file(DORVANE_SOURCE_DIR "/LICENSE")));
  EXPECT_NE(t->find("MIT License"), std::string::npos);
}

TEST(LegalText, LicencesAreTheNoticesABlankLineAndTheLibraryLicences) {
  auto t = legal_text("licences");
  ASSERT_TRUE(t);
  // The two newlines make exactly one blank line because the notices do not end with a newline
  // themselves, which is checked below.
  EXPECT_EQ(*t, std::string(embedded_notices()) + "\n\n" + std::string(embedded_library_licences()));
  EXPECT_TRUE(is_valid_utf8(*t));
  EXPECT_NE(embedded_notices().find("Dracula"), std::string_view::npos);
  EXPECT_NE(embedded_notices().back(), '\n');
}

TEST(LegalText, EveryLinkedLibraryHasItsCopyrightFileIncluded) {
  const std::string libs(embedded_library_licences());
  const char* names[] = {
      "GTK 3",  "WebKitGTK 4.1", "GLib",         "libsoup 3",        "fmt",    "nlohmann-json", "Brotli",
      "zlib",   "bzip2",         "xz (liblzma)", "Zstandard (zstd)", "xxHash", "OpenSSL",       "libarchive",
      "TagLib", "BLAKE3",        "gdk-pixbuf"};
  for (const char* name : names) {
    // The newline in front and the blank line behind make the whole heading match, so a name
    // inside a longer heading or in running text does not count.
    const std::string heading = std::string("\n## ") + name + "\n\n";
    const size_t at = libs.find(heading);
    ASSERT_NE(at, std::string::npos) << name;
    // scripts/setup-deps.sh installs every one of them, so each section holds the package's
    // copyright file, not the note for a missing one.
    const size_t end = libs.find("\n## ", at + heading.size());
    // A section runs to the next second-level heading, or to the end of the text for the last one.
    // "\n### " does not end it, since the search wants a blank after two hashes.
    const std::string section = libs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_NE(section.find("Debian package: "), std::string::npos) << name;
    EXPECT_NE(section.find("Copyright"), std::string::npos) << name;
    EXPECT_EQ(section.find("could not be included"), std::string::npos) << name;
  }
  // The common licences the copyright files point to are spelled out once each.
  const size_t common = libs.find("\n## Common licence texts\n");
  ASSERT_NE(common, std::string::npos);
  for (const char* l : {"\n### LGPL-2.1\n", "\n### Apache-2.0\n"}) {
    EXPECT_NE(libs.find(l, common), std::string::npos) << l;
    // The second search starts one character past the first hit, so it would find a repeat
    // anywhere in the rest of the text.
    EXPECT_EQ(libs.find(l, libs.find(l, common) + 1), std::string::npos) << l << " appears twice";
  }
}

TEST(LegalText, DisclaimerHasOneTitleNumberedSectionsAndParagraphs) {
  auto t = legal_text("disclaimer");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->starts_with("# ")) << *t;
  std::istringstream in(*t);
  // prev starts non-empty so that a section heading on the very first line fails the check for a
  // blank line before it.
  std::string line, prev = "x";
  int titles = 0, sections = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) ++titles;
    if (line.starts_with("## ")) {
      ++sections;
      EXPECT_TRUE(prev.empty()) << "a heading starts a block: " << line;
      // Sections must count up from 1 without gaps: "## 2. " as the second one gives "2. ", the
      // three characters after the hashes and blank.
      EXPECT_TRUE(line.substr(3, 3) == std::to_string(sections) + ". ") << line;
    }
    prev = line;
  }
  EXPECT_EQ(titles, 1);
  EXPECT_GE(sections, 3);
  EXPECT_NE(t->find("\n\n"), std::string::npos);
}

TEST(LegalText, OtherNamesAreUnknownLetterCaseIncluded) {
  // Names must match exactly, blanks included. The error repeats the name as given, so the empty
  // name ends in "unknown text " and nothing more.
  for (const char* which : {"License", "LICENSE", "licence", "Licences", "", " license", "disclaimer "}) {
    auto t = legal_text(which);
    ASSERT_FALSE(t) << which;
    EXPECT_EQ(t.error(), std::string("unknown text ") + which);
  }
}

TEST(UserGuide, IsARealPdfOfOurGuide) {
  const std::string_view pdf = embedded_user_guide();
  // This stops the test on a short or empty guide, which the substr below relies on: size() - 16
  // would wrap around for fewer than 16 bytes.
  ASSERT_GT(pdf.size(), 10'000u);
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_NE(pdf.substr(pdf.size() - 16).find("%%EOF"), std::string_view::npos);

  // Its text, as ghostscript reads it back, is the guide of this version.
  test::TempDir dir;
  test::write_file(dir / "guide.pdf", pdf);
  const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + (dir / "guide.pdf") +
                          "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // A missing gs makes the shell exit with 127 and print nothing, which skips the test. If gs
  // fails after giving some text, the checks below still run on it.
  if (::pclose(p) != 0 && text.empty()) GTEST_SKIP() << "ghostscript (scripts/setup-deps.sh) is not installed";
  for (const char* expected : {"Dorvane User Guide", "Version 0.16.1", "Copying, moving and deleting", "Archives",
                               "Finding files", "Places and popular folders", "Viewing files", "Settings", "F10"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace dorvane::legal
