#include "files/rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_commands.h"
#include "files/paths.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

TEST(RenamePath, OnTheRealFileSystem) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "other", "O");
  make_dirs(t / "d1");
  make_dirs(t / "d2");
  write_file(t / "d1/h", "H");
  ASSERT_EQ(::link((t / "d1/h").c_str(), (t / "d2/h2").c_str()), 0);
  write_file(t / "x", "X");
  ASSERT_EQ(::link((t / "x").c_str(), (t / "X").c_str()), 0);  // a case variant, but a second entry

  struct Case {
    std::string from, to, error;  // error empty: success
  };
  const Case cases[] = {
      {t / "a", t / "b", ""},
      {t / "b", t / "other", t / "other" + " already exists"},
      {t / "b", t / "./d1/../b/", ""},                             // itself, spelled differently
      {t / "d1/h", t / "d2/h2", t / "d2/h2" + " already exists"},  // hard links
      {t / "x", t / "X", t / "X" + " already exists"},             // hard links differing in case
      {t / "missing", t / "new", "No such file or directory (os error 2)"},
      {t / "missing", t / "other", t / "other" + " already exists"},
      {t / "b", t / "no/dir/b", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto r = rename_path(c.from, c.to);
    if (c.error.empty()) EXPECT_TRUE(r) << c.from << " -> " << c.to << ": " << r.error();
    else EXPECT_EQ(r ? std::string("success") : r.error(), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(read_file(t / "b"), "A");
  EXPECT_FALSE(exists(t / "a"));
  EXPECT_EQ(read_file(t / "other"), "O");
  EXPECT_EQ(read_file(t / "d1/h"), "H");
  EXPECT_EQ(read_file(t / "d2/h2"), "H");
  EXPECT_EQ(read_file(t / "x"), "X");
  EXPECT_EQ(read_file(t / "X"), "X");
  EXPECT_FALSE(exists(t / rename_temp_name()));
}

TEST(RenamePath, NulByteIsRefused) {
  TempDir t;
  write_file(t / "a", "A");
  for (const auto& [from, to] :
       {std::pair{t / "a" + std::string("\0z", 2), t / "b"}, std::pair{t / "a", t / "b" + std::string("\0z", 2)}}) {
    auto r = rename_path(from, to);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("NUL"), std::string::npos);
  }
  EXPECT_TRUE(exists(t / "a"));
  EXPECT_FALSE(exists(t / "b"));
}

// A file system that ignores letter case, as vfat does: a name finds its entry whatever
// the case, and a rename with no_replace refuses any name that finds an entry, the
// source's own included.
class CaseInsensitiveFs : public RenameFs {
 public:
  void add(const std::string& path) { m_entries[key(path)] = {path, m_next_ino++}; }
  std::string name_of(const std::string& path) const {
    auto it = m_entries.find(key(path));
    return it == m_entries.end() ? "" : it->second.path;
  }
  bool has(const std::string& path) const { return m_entries.count(key(path)) != 0; }
  void fail_rename(const std::string& from, const std::string& to, int err) { m_failures[{from, to}] = err; }

  int lstat(const std::string& path, struct stat& st) override {
    auto it = m_entries.find(key(path));
    if (it == m_entries.end()) return ENOENT;
    st = {};
    st.st_dev = 7;
    st.st_ino = it->second.ino;
    st.st_mode = S_IFREG | 0644;
    return 0;
  }
  int stat(const std::string& path, struct stat& st) override {
    // Folders: the same folder whatever the case of its name.
    st = {};
    st.st_dev = 7;
    st.st_ino = std::hash<std::string>{}(key(path));
    st.st_mode = S_IFDIR | 0755;
    return 0;
  }
  int rename(const std::string& from, const std::string& to, bool no_replace) override {
    log.push_back(from + " -> " + to);
    if (auto f = m_failures.find({from, to}); f != m_failures.end()) return f->second;
    auto it = m_entries.find(key(from));
    if (it == m_entries.end()) return ENOENT;
    if (no_replace && m_entries.count(key(to))) return EEXIST;
    Entry e = it->second;
    m_entries.erase(it);
    e.path = to;
    m_entries[key(to)] = e;
    return 0;
  }
  std::vector<std::string> log;

 private:
  struct Entry {
    std::string path;
    ino_t ino;
  };
  static std::string key(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }
  std::map<std::string, Entry> m_entries;
  std::map<std::pair<std::string, std::string>, int> m_failures;
  ino_t m_next_ino = 100;
};

const std::string kTemp = "/m/" + rename_temp_name();

TEST(RenamePathIgnoringCase, ChangeOfCaseGoesThroughTheTemporaryName) {
  CaseInsensitiveFs fs;
  fs.add("/m/Readme.txt");
  ASSERT_TRUE(rename_path_on(fs, "/m/Readme.txt", "/m/README.TXT"));
  EXPECT_EQ(fs.name_of("/m/readme.txt"), "/m/README.TXT");
  EXPECT_EQ(fs.log, (std::vector<std::string>{"/m/Readme.txt -> " + kTemp, kTemp + " -> /m/README.TXT"}));
  EXPECT_FALSE(fs.has(kTemp));
}

TEST(SameNameIgnoringCase, UnicodeFoldingAndRawBytes) {
  EXPECT_TRUE(same_name_ignoring_case("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));  // été / ÉTÉ
  EXPECT_TRUE(
      same_name_ignoring_case("Stra\xC3\x9F"
                              "e",
                              "STRASSE"));  // ß folds to ss
  EXPECT_FALSE(same_name_ignoring_case("a", "b"));
  EXPECT_TRUE(
      same_name_ignoring_case("\xFF"
                              "Ab",
                              "\xFF"
                              "aB"));  // not UTF-8: ASCII
}

TEST(RenamePathIgnoringCase, NewNameIsOnePlainRename) {
  CaseInsensitiveFs fs;
  fs.add("/m/a");
  ASSERT_TRUE(rename_path_on(fs, "/m/a", "/m/b"));
  EXPECT_EQ(fs.log, (std::vector<std::string>{"/m/a -> /m/b"}));
  EXPECT_EQ(fs.name_of("/m/b"), "/m/b");
}

TEST(RenamePathIgnoringCase, SameSpellingRenamesOntoItself) {
  CaseInsensitiveFs fs;
  fs.add("/m/a");
  ASSERT_TRUE(rename_path_on(fs, "/m/a", "/m//a/"));
  EXPECT_EQ(fs.log, (std::vector<std::string>{"/m/a -> /m/a"}));
}

TEST(RenamePathIgnoringCase, FailuresOnTheWayAndBack) {
  struct Case {
    int to_target, way_back;
    std::string error, final_path;
  };
  const Case cases[] = {
      // The second step fails, the way back succeeds: its error is reported, the name restored.
      {EIO, 0, "Input/output error (os error 5)", "/m/Readme"},
      // Both fail: the way back's error is reported and the entry stays under the temporary name.
      {EIO, EACCES, "Permission denied (os error 13)", kTemp},
  };
  for (const Case& c : cases) {
    CaseInsensitiveFs fs;
    fs.add("/m/Readme");
    fs.fail_rename(kTemp, "/m/README", c.to_target);
    if (c.way_back) fs.fail_rename(kTemp, "/m/Readme", c.way_back);
    auto r = rename_path_on(fs, "/m/Readme", "/m/README");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(fs.name_of(c.final_path), c.final_path);
  }
}

TEST(RenamePathIgnoringCase, LeftoverTemporaryNameIsNeverReplaced) {
  CaseInsensitiveFs fs;
  fs.add("/m/Readme");
  fs.add(kTemp);  // left behind by an earlier failed way back
  auto r = rename_path_on(fs, "/m/Readme", "/m/README");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(fs.name_of("/m/readme"), "/m/Readme");
  EXPECT_TRUE(fs.has(kTemp));
}

// Another program creates the target after it was looked up: the rename must not replace
// it, and the answer is the same as for a target that was there from the start.
TEST(RenamePathIgnoringCase, TargetAppearingBeforeTheRenameIsNeverReplaced) {
  struct Racing : CaseInsensitiveFs {
    int lstat(const std::string& p, struct stat& st) override {
      if (p == "/m/new" && !appeared) {
        appeared = true;
        add("/m/new");  // shows up right after this look-up
        return ENOENT;
      }
      return CaseInsensitiveFs::lstat(p, st);
    }
    bool appeared = false;
  } fs;
  fs.add("/m/old");
  auto r = rename_path_on(fs, "/m/old", "/m/new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/m/new already exists");
  EXPECT_TRUE(fs.has("/m/old"));
  EXPECT_EQ(fs.log, (std::vector<std::string>{"/m/old -> /m/new"}));
}

TEST(RenamePathIgnoringCase, CaseVariantInAnotherFolderIsAnotherEntry) {
  // Same inode through a different folder: the fake's folders differ, so this is the
  // hard-link situation and must not go through the temporary name.
  struct Alias : CaseInsensitiveFs {
    int lstat(const std::string& p, struct stat& st) override {
      return CaseInsensitiveFs::lstat(p == "/m/b/X" ? "/m/a/x" : p, st);
    }
  } alias;
  alias.add("/m/a/x");
  auto r = rename_path_on(alias, "/m/a/x", "/m/b/X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/m/b/X already exists");
  EXPECT_TRUE(alias.log.empty());
}

}  // namespace
}  // namespace dorvane::files
