/*
 * Checks the path helpers against fixed tables: cleaning a path, decoding percent escapes, and
 * finding the home and standard folders. Results that depend on the environment are read while an
 * EnvGuard holds the variable, so each guard must outlive the calls it serves.
 */
#include "files/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/env.h"

namespace dorvane::files {
namespace {

using test::EnvGuard;

TEST(NormalizePath, PureTextRules) {
  EnvGuard home("HOME", "/home/u");
  // "~" is replaced before ".." is applied, so "~/.." gives /home. In "~//srv" the rest after "~/"
  // is itself absolute and replaces the home folder. "/link/../x" is reduced as text, without
  // looking at links.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},
      {"a/b", "/a/b"},
      {"../x", "/x"},
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/docs/../music", "/home/u/music"},
      {"~//srv", "/srv"},
      {"~u/x", "/~u/x"},
      {"/tmp/~", "/tmp/~"},
      {"/link/../x", "/x"},
      {".", "/"},
      {"~/..", "/home"},
      {"/a/b/../../..", "/"},
      {"a//./b/", "/a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << "input: " << in;
}

TEST(NormalizePath, HomeFallbacks) {
  {
    // A relative HOME is rooted like any other text: h/x becomes /h/x.
    EnvGuard home("HOME", "h");
    EXPECT_EQ(normalize_path("~/x"), "/h/x");
  }
  {
    // An empty HOME falls back to the account database; root's entry names /root.
    EnvGuard home("HOME", "");
    const auto h = home_dir();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(normalize_path("~/x"), normalize_path(*h + "/x"));
  }
}

TEST(DecodePercentEscapes, Table) {
  // In "%%41" the first % has no two hex digits after it and stays; %41 then gives A. A lone E9 is
  // not valid UTF-8 and becomes U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"%2Fa%20b", "/a b"},   {"%41%4a%6b", "AJk"},    {"100%", "100%"}, {"%4", "%4"}, {"%%41", "%A"}, {"%zz", "%zz"},
      {"%C3%A9", "\xC3\xA9"}, {"%E9", "\xEF\xBF\xBD"}, {"a+b", "a+b"},   {"%", "%"},   {"%2", "%2"},   {"x%41", "xA"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_percent_escapes(in), out) << "input: " << in;
}

TEST(StandardFolders, XdgVariablesCountOnlyWhenAbsolute) {
  EnvGuard home("HOME", "/home/u");
  {
    EnvGuard x("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(config_dir(), "/home/u/.config");
  }
  {
    EnvGuard x("XDG_CONFIG_HOME", "/x/../y");
    // An absolute value is returned as it stands, with its ".." kept.
    EXPECT_EQ(config_dir(), "/x/../y");
  }
  {
    EnvGuard x("XDG_DATA_HOME", "");
    EXPECT_EQ(data_dir(), "/home/u/.local/share");
  }
  {
    EnvGuard x("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(cache_dir(), "/home/u/.cache");
  }
  {
    // Unlike the XDG variables, an empty TMPDIR counts as set; only an unset one gives /tmp.
    EnvGuard t("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "");
  }
  {
    EnvGuard t("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_dir(), "/tmp");
  }
}

}  // namespace
}  // namespace dorvane::files
