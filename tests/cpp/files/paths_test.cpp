#include "files/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dorvane::files {
namespace {

// Sets an environment variable for the length of one test (the tests of this suite run
// one at a time in their own process).
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(NormalizePath, PureTextRules) {
  EnvVar home("HOME", "/home/u");
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},           {"/", "/"},           {"//a//b/", "/a/b"},           {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},     {"a/b", "/a/b"},      {"../x", "/x"},                {"~", "/home/u"},
      {"~/", "/home/u"},   {"~/docs/../music", "/home/u/music"},               {"~//srv", "/srv"},
      {"~u/x", "/~u/x"},   {"/tmp/~", "/tmp/~"}, {"/link/../x", "/x"},          {".", "/"},
      {"~/..", "/home"},   {"/a/b/../../..", "/"},                               {"a//./b/", "/a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << "input: " << in;
}

TEST(NormalizePath, HomeFallbacks) {
  {
    EnvVar home("HOME", "h");
    EXPECT_EQ(normalize_path("~/x"), "/h/x");
  }
  {
    // An empty HOME falls back to the account database; root's entry names /root.
    EnvVar home("HOME", "");
    const auto h = home_dir();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(normalize_path("~/x"), normalize_path(*h + "/x"));
  }
}

TEST(DecodePercentEscapes, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"%2Fa%20b", "/a b"}, {"%41%4a%6b", "AJk"}, {"100%", "100%"},       {"%4", "%4"},
      {"%%41", "%A"},       {"%zz", "%zz"},       {"%C3%A9", "\xC3\xA9"}, {"%E9", "\xEF\xBF\xBD"},
      {"a+b", "a+b"},       {"%", "%"},           {"%2", "%2"},           {"x%41", "xA"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_percent_escapes(in), out) << "input: " << in;
}

TEST(StandardFolders, XdgVariablesCountOnlyWhenAbsolute) {
  EnvVar home("HOME", "/home/u");
  {
    EnvVar x("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(config_dir(), "/home/u/.config");
  }
  {
    EnvVar x("XDG_CONFIG_HOME", "/x/../y");
    EXPECT_EQ(config_dir(), "/x/../y");
  }
  {
    EnvVar x("XDG_DATA_HOME", "");
    EXPECT_EQ(data_dir(), "/home/u/.local/share");
  }
  {
    EnvVar x("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(cache_dir(), "/home/u/.cache");
  }
  {
    EnvVar t("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "");
  }
  {
    EnvVar t("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_dir(), "/tmp");
  }
}

}  // namespace
}  // namespace dorvane::files
