// zoxide's scored list: the line reader, the JSON form, a fake zoxide that fails after
// printing, zoxide missing, and the real zoxide on a private database.
#include "system/zoxide.h"

#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/temp_dir.h"
#include "system/fake_programs.h"
#include "system/process.h"

namespace dorvane::system {
namespace {

using test::TempDir;

// A line is a score, one blank and a path. The outer optional tells whether the line gives an
// entry at all; the inner one is empty when the score is a number that isn't finite, and then the
// folder is still kept. The rejected scores stand before a folder that exists, so the score alone
// rejects them.
TEST(ZoxideLine, ScoresBlanksAndFolders) {
  TempDir t;
  test::make_dirs(t / "src");
  test::make_dirs(t / "my docs");
  test::write_file(t / "file", "x");
  // The link leads to a folder, so it is accepted, and the result keeps the link's own path
  // instead of the one it leads to.
  ASSERT_EQ(::symlink((t / "src").c_str(), (t / "link").c_str()), 0);
  const std::string d = t.path();
  struct Case {
    std::string line;
    std::optional<ZoxideDir> want;
  } cases[] = {
      {"  12.5 " + d + "/src", ZoxideDir{d + "/src", 12.5}},
      {"4 " + d + "/my docs", ZoxideDir{d + "/my docs", 4.0}},
      {"   8 " + d + "/src\t", ZoxideDir{d + "/src", 8.0}},  // zoxide 0.4's padded whole numbers
      {"inf " + d, ZoxideDir{d, std::nullopt}},
      {"-Infinity " + d, ZoxideDir{d, std::nullopt}},
      {"NaN " + d, ZoxideDir{d, std::nullopt}},
      {"1e3 " + d, ZoxideDir{d, 1000.0}},
      {"+.5 " + d, ZoxideDir{d, 0.5}},
      {"-2. " + d, ZoxideDir{d, -2.0}},
      {"1e999 " + d, ZoxideDir{d, std::nullopt}},  // too large to hold: infinite
      {"0.3 " + d + "/link", ZoxideDir{d + "/link", 0.3}},
      {"abc " + d, std::nullopt},
      {d, std::nullopt},  // no score
      {"0x10 " + d, std::nullopt},
      {"nan(1) " + d, std::nullopt},
      {"1e " + d, std::nullopt},
      {". " + d, std::nullopt},
      {"5 " + d + "/file", std::nullopt},
      {"5 " + d + "/gone", std::nullopt},
      {"5  " + d, std::nullopt},  // the path is " /…", which does not exist
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_zoxide_line(c.line);
    // Stops on a mismatch, because the lines below read c.want whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->first, c.want->first) << c.line;
    EXPECT_EQ(got->second, c.want->second) << c.line;
  }
}

// The carriage return is dropped, the empty line gives no entry, and the last line counts without
// a line feed.
TEST(ZoxideOutput, LinesAtLineFeedsKeptInOrderWithDuplicates) {
  TempDir t;
  test::make_dirs(t / "a");
  // The folder's name holds U+FFFD itself. The output below has the invalid byte FF there, so the
  // entry survives only if that byte is replaced before the folder is looked up.
  test::make_dirs(t / "b\xEF\xBF\xBD");
  const std::string d = t.path();
  const auto dirs = parse_zoxide_output("3 " + d + "/a\r\n2 " + d + "/b\xFF\n\n1 " + d + "/a");
  const std::vector<ZoxideDir> want = {{d + "/a", 3.0}, {d + "/b\xEF\xBF\xBD", 2.0}, {d + "/a", 1.0}};
  EXPECT_EQ(dirs, want);
  // Whole scores keep their ".0" in the JSON, and a missing score becomes null.
  EXPECT_EQ(to_json(dirs).dump(), "[[\"" + d + "/a\",3.0],[\"" + d + "/b\xEF\xBF\xBD\",2.0],[\"" + d + "/a\",1.0]]");
  EXPECT_EQ(to_json({{"/x", std::nullopt}, {"/y", 0.1}, {"/z", 1e21}}).dump(),
            R"([["/x",null],["/y",0.1],["/z",1e+21]])");
}

TEST(ZoxideRun, UsesWhatWasPrintedWhateverTheStatusAndNothingWithoutZoxide) {
  test::FakePrograms fakes;
  TempDir t;
  test::make_dirs(t / "kept");
  // The fake's `read` waits for a line or the end of input, so a standard input left open and
  // silent would hold it up. The second printed folder is never made and must be missing from the
  // result.
  fakes.add("zoxide", "  7.5 " + t.path() + "/kept\n   2 " + t.path() + "/vanished\n", 1,
            "echo 'zoxide: something went wrong' >&2; read -r line && echo read-something >&2");
  test::EnvGuard env("PATH", fakes.bin() + ":/usr/bin:/bin");
  const auto dirs = zoxide_dirs();
  EXPECT_EQ(dirs, (std::vector<ZoxideDir>{{t.path() + "/kept", 7.5}}));
  const auto runs = fakes.starts("zoxide");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"query", "--list", "--score"}));

  // This folder holds only "kept", so no zoxide can be found, and the answer is an empty list.
  env.set("PATH", t.path());
  EXPECT_TRUE(zoxide_dirs().empty());
}

TEST(ZoxideRun, ReadsTheRealZoxidesList) {
  TempDir home;
  test::EnvGuard env("HOME", home.path());
  env.set("_ZO_DATA_DIR", home / "zoxide");
  env.set("XDG_DATA_HOME", home / "data");
  test::make_dirs(home / "zoxide");
  for (const char* d : {"often", "some times", "once", "removed"}) test::make_dirs(home / d);
  // False means only that the program could not be run. A bad exit status is recorded as a failure
  // but still returns true, so that it can't pass for a missing zoxide and skip the test.
  auto add = [&](const std::string& dir, int times) {
    for (int i = 0; i < times; ++i) {
      auto r = run_capture({"zoxide", "add", dir}, std::chrono::milliseconds(10000));
      if (!r) return false;
      EXPECT_EQ(r->exit_status, 0) << r->err;
    }
    return true;
  };
  // The first add also finds out whether zoxide is there.
  if (!add(home / "often", 3)) GTEST_SKIP() << "zoxide is not installed";
  add(home / "some times", 2);
  add(home / "once", 1);
  add(home / "removed", 2);
  // Removed only after its two adds, so the database knows a folder that no longer exists and the
  // list has to leave it out.
  ASSERT_EQ(::rmdir((home / "removed").c_str()), 0);

  const auto dirs = zoxide_dirs();
  std::vector<std::string> paths;
  for (const auto& [p, s] : dirs) {
    paths.push_back(p);
    ASSERT_TRUE(s.has_value()) << p;
    EXPECT_GT(*s, 0.0) << p;
  }
  // Highest score first: three adds, then two, then one.
  EXPECT_EQ(paths, (std::vector<std::string>{home / "often", home / "some times", home / "once"}));
  // Guards the indexing below.
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_GT(*dirs[0].second, *dirs[1].second);
  EXPECT_GT(*dirs[1].second, *dirs[2].second);
}

}  // namespace
}  // namespace dorvane::system
