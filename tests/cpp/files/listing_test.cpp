/*
 * Checks folder listing on real temporary trees: what each entry reports, which names are left
 * out, the error texts and the JSON text. A test usually builds a tree, calls list_dir, and
 * compares the listing, or its text parsed back, with known values. make_entry and
 * read_dir_entries are also called directly, for a missing name, a link and a folder deleted while
 * open. The last tests hold list_dir_json against list_dir followed by to_json_text, with the
 * free-space figure masked because it can change between the two calls.
 */
#include "files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "files/paths.h"
#include "files_test_util.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using namespace dorvane::files::testing;

// Entries that share a name collapse into the last one, so the size of the map counts distinct
// names, not entries.
std::map<std::string, DirEntry> by_name(const std::vector<DirEntry>& entries) {
  std::map<std::string, DirEntry> m;
  for (const DirEntry& e : entries) m[e.name] = e;
  return m;
}

// The order in which the folder itself yields its names, without "." and "..".
std::vector<std::string> raw_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// A folder with one of each kind of entry, with known modes and times.
class ListingTree : public ::testing::Test {
 protected:
  // Modes are set with chmod because those given at creation are cut by the umask. Times are set
  // after the content is written, since a later write would move them again.
  void SetUp() override {
    test::make_dirs(t / "sub");
    ::chmod((t / "sub").c_str(), 0755);
    // Nothing may be created inside sub after this line, or its time would move.
    set_mtime(t / "sub", 1'000'000'000);
    write_file(t / "ten.txt", "0123456789");
    ::chmod((t / "ten.txt").c_str(), 0644);
    set_mtime(t / "ten.txt", -86'400);  // before 1970
    // The target is relative, so it is resolved from the folder that holds the link.
    make_link("sub", t / "to_sub");
    make_link("nowhere/x", t / "dead");  // target text of 9 bytes
    // set_mtime does not follow links, so this stamps the link itself; following it would fail, as
    // the target does not exist.
    set_mtime(t / "dead", 1'234'567'890);
    write_file(t / ".config", "");
    ::chmod((t / ".config").c_str(), 0600);
  }
  // GoogleTest builds a new fixture object for each test, so every test gets its own tree and may
  // add to it.
  TempDir t;
};

TEST_F(ListingTree, EntriesFollowLinksButKeepTheLinkFlag) {
  auto listing = list_dir(t.path(), true);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path, t.path());
  EXPECT_TRUE(listing->free.has_value());
  EXPECT_FALSE(listing->archive.has_value());
  const auto m = by_name(listing->entries);
  // sub, ten.txt, to_sub, dead and .config; "." and ".." would make it seven.
  ASSERT_EQ(m.size(), 5u);

  struct Want {
    const char* name;
    bool is_dir, is_link;
    uint64_t size;
    int64_t mtime;
    uint32_t mode;
  };
  // Modes are whole st_mode values in decimal: 16877 is 040755 (folder), 33188 is 0100644 and
  // 33152 is 0100600 (files), 41471 is 0120777 (link). The time of .config is not fixed by the
  // fixture, so it is taken from the entry and that one comparison cannot fail.
  const Want want[] = {
      {"sub", true, false, 0, 1'000'000'000, 16877},
      {"ten.txt", false, false, 10, -86'400, 33188},
      {"to_sub", true, true, 0, 1'000'000'000, 16877},  // the target's status, size 0
      {"dead", false, true, 9, 1'234'567'890, 41471},   // the link's own status
      {".config", false, false, 0, m.at(".config").mtime, 33152},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    const DirEntry& e = m.at(w.name);
    EXPECT_EQ(e.is_dir, w.is_dir);
    EXPECT_EQ(e.is_link, w.is_link);
    EXPECT_EQ(e.size, w.size);
    EXPECT_EQ(e.mtime, w.mtime);
    EXPECT_EQ(e.mode, w.mode);
  }
}

TEST_F(ListingTree, JsonTextHasThePagesKeyOrderAndValues) {
  auto listing = list_dir(t.path(), true);
  ASSERT_TRUE(listing);
  const std::string text = to_json_text(*listing);
  const Json j = Json::parse(text);

  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so the check would fail with a Json type that sorts its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "entries", "free", "archive"}));
  EXPECT_EQ(j["path"], t.path());
  EXPECT_TRUE(j["free"].is_number_unsigned());
  EXPECT_TRUE(j["archive"].is_null());

  ASSERT_EQ(j["entries"].size(), listing->entries.size());
  // Compared by index, so the array must also keep the order of the list.
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    const Json& e = j["entries"][i];
    const DirEntry& d = listing->entries[i];
    std::vector<std::string> ek;
    for (auto it = e.begin(); it != e.end(); ++it) ek.push_back(it.key());
    EXPECT_EQ(ek, (std::vector<std::string>{"name", "isDir", "isLink", "size", "mtime", "mode"}));
    EXPECT_EQ(e["name"], d.name);
    EXPECT_EQ(e["isDir"], d.is_dir);
    EXPECT_EQ(e["isLink"], d.is_link);
    EXPECT_EQ(e["size"], d.size);
    EXPECT_EQ(e["mtime"], d.mtime);
    EXPECT_EQ(e["mode"], d.mode);
  }
  // A time before 1970 goes out as a negative integer.
  EXPECT_NE(text.find("\"mtime\":-86400,"), std::string::npos);
}

TEST_F(ListingTree, HiddenNamesOnlyWhenAskedAndDirectoryOrderKept) {
  auto shown = list_dir(t.path(), true);
  auto hidden = list_dir(t.path(), false);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(hidden);
  std::vector<std::string> all, visible;
  for (const auto& e : shown->entries) all.push_back(e.name);
  for (const auto& e : hidden->entries) visible.push_back(e.name);
  // The folder is unchanged between the two reads, so both yield the same order; a listing that
  // sorted its names would normally differ here.
  EXPECT_EQ(all, raw_order(t.path()));
  // Derived from the full listing, so leaving out the dot names must not reorder the rest.
  std::vector<std::string> expected;
  for (const auto& n : all)
    if (n[0] != '.') expected.push_back(n);
  EXPECT_EQ(visible, expected);
}

TEST_F(ListingTree, PathIsAnsweredNormalised) {
  // With HOME at the fixture's folder, the "~" cases land in a tree whose paths are known.
  EnvGuard home("HOME", t.path());
  const std::pair<std::string, std::string> cases[] = {
      {t.path() + "/", t.path()},
      {t.path() + "/./sub/..", t.path()},
      {"~", t.path()},
      {"~/sub/", t / "sub"},
      // A link to a folder lists the target and keeps the link's path.
      {t / "to_sub", t / "to_sub"},
  };
  for (const auto& [in, out] : cases) {
    auto listing = list_dir(in, true);
    ASSERT_TRUE(listing) << in << ": " << listing.error();
    EXPECT_EQ(listing->path, out) << in;
  }
  // Only sub holds this file, so finding it as the single entry shows that the link's target was
  // read and not the folder around it.
  write_file(t / "sub/inner", "x");
  auto via_link = list_dir(t / "to_sub", false);
  ASSERT_TRUE(via_link);
  ASSERT_EQ(via_link->entries.size(), 1u);
  EXPECT_EQ(via_link->entries[0].name, "inner");
}

TEST(ListDir, InvalidUtf8NameIsRepairedButStatUsesRawBytes) {
  TempDir t;
  write_file(t.path() + "/bad\xff\xfe.txt", "abc");
  auto listing = list_dir(t.path(), false);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 1u);
  const DirEntry& e = listing->entries[0];
  // Each of the two bad bytes becomes its own U+FFFD, written EF BF BD.
  EXPECT_EQ(e.name, "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(e.size, 3u);  // zeros would mean the repaired name was looked up
  // The permission bits depend on the umask and are copied from the entry itself, so this checks
  // the type bits alone: a regular file.
  EXPECT_EQ(e.mode, 0100000u | (e.mode & 07777));
  EXPECT_NE(e.mtime, 0);
  EXPECT_EQ(Json::parse(to_json_text(*listing))["entries"][0]["name"], e.name);
}

TEST(ListDir, EmptyFolder) {
  TempDir t;
  auto listing = list_dir(t.path(), true);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->entries.empty());
  const Json j = Json::parse(to_json_text(*listing));
  // An empty list has to go out as [], not as null.
  EXPECT_EQ(j["entries"], Json::array());
  EXPECT_TRUE(j["free"].is_number());
  EXPECT_TRUE(j["archive"].is_null());
}

TEST(ListDir, ErrorTexts) {
  TempDir t;
  write_file(t / "file", "x");
  make_link("missing", t / "dangling");
  // The dangling link exists, but opening it follows it to a missing target. In the last case ".."
  // removes "file" as text, so it does not matter that it is no folder, and the error names the
  // cleaned path.
  const std::pair<std::string, std::string> cases[] = {
      {t / "file", t / "file" + ": Not a directory (os error 20)"},
      {t / "missing", t / "missing" + ": No such file or directory (os error 2)"},
      {t / "dangling", t / "dangling" + ": No such file or directory (os error 2)"},
      {t / "file/..//x", t / "x" + ": No such file or directory (os error 2)"},
  };
  for (const auto& [in, want] : cases) {
    auto listing = list_dir(in, true);
    ASSERT_FALSE(listing) << in;
    EXPECT_EQ(listing.error(), want);
  }
}

TEST(ListDir, PathWithNulByteIsRefused) {
  TempDir t;
  // The length 5 keeps the bytes after the NUL. A C call would stop at the NUL and see the
  // temporary folder, which exists, so without a refusal the wrong folder would be listed.
  auto listing = list_dir(t.path() + std::string("\0/etc", 5), true);
  ASSERT_FALSE(listing);
  EXPECT_NE(listing.error().find("NUL"), std::string::npos) << listing.error();
}

// Permission bits do not stop root, so the listing has to run as another user. The outer folder is
// opened to all with 0755, which leaves "locked" as the only barrier.
TEST(ListDir, UnreadableFolderAsNobody) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  test::make_dirs(t / "locked");
  ::chmod((t / "locked").c_str(), 0700);
  write_file(t / "locked/secret", "x");
  const std::string locked = t / "locked";
  // 0 means the expected error, 1 that the listing succeeded, 2 another error text; a negative
  // result means the user could not be changed.
  const int rc = test::run_as_nobody([&] {
    auto listing = list_dir(locked, true);
    if (listing) return 1;
    return listing.error() == locked + ": Permission denied (os error 13)" ? 0 : 2;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_EQ(rc, 0);
}

TEST(MakeEntry, MissingEntryHasZeros) {
  TempDir t;
  const DirEntry e = make_entry(t / "gone", "gone");
  EXPECT_EQ(e.name, "gone");
  EXPECT_FALSE(e.is_dir);
  EXPECT_FALSE(e.is_link);
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.mtime, 0);
  EXPECT_EQ(e.mode, 0u);
}

TEST(MakeEntry, LinkToFileTakesTargetSizeAndMode) {
  TempDir t;
  write_file(t / "f", "12345");
  ::chmod((t / "f").c_str(), 0640);
  make_link("f", t / "l");
  const DirEntry e = make_entry(t / "l", "l");
  EXPECT_TRUE(e.is_link);
  EXPECT_FALSE(e.is_dir);
  // The target holds 5 bytes; the link's own text, "f", would give 1.
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.mode, 0100640u);
}

TEST(ReadDirEntries, FolderRemovedWhileOpenGivesNoEntries) {
  TempDir t;
  test::make_dirs(t / "d");
  for (int i = 0; i < 50; ++i) write_file(t / ("d/f" + std::to_string(i)), "x");
  // Opened before anything is deleted: the handle stays valid after rmdir, but the folder has no
  // entries left to yield.
  DIR* dir = ::opendir((t / "d").c_str());
  ASSERT_NE(dir, nullptr);
  for (int i = 0; i < 50; ++i) ::unlink((t / ("d/f" + std::to_string(i))).c_str());
  ASSERT_EQ(::rmdir((t / "d").c_str()), 0);
  // The call must leave the handle open, since the test closes it afterwards.
  EXPECT_TRUE(read_dir_entries(dir, true).empty());
  ::closedir(dir);
}

// Entries removed while the folder is read are either listed in full or with zeros,
// never half-filled, and the listing itself does not fail.
TEST(ListDir, EntriesRemovedDuringListing) {
  TempDir t;
  constexpr int kCount = 4000;
  for (int i = 0; i < kCount; ++i) {
    write_file(t / ("f" + std::to_string(i)), "xy");
    ::chmod((t / ("f" + std::to_string(i))).c_str(), 0644);
  }
  // Holds the remover back until the main thread is about to list, so that files vanish while the
  // listings run.
  std::atomic<bool> go{false};
  std::thread remover([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kCount; ++i) ::unlink((t / ("f" + std::to_string(i))).c_str());
  });
  go = true;
  // Later rounds may find the folder already empty; they then check only that the listing
  // succeeds.
  for (int round = 0; round < 20; ++round) {
    auto listing = list_dir(t.path(), true);
    ASSERT_TRUE(listing) << listing.error();
    for (const DirEntry& e : listing->entries) {
      // A name can be read from the folder and its file removed before its status is fetched; that
      // gives the zero form. 33188 is the 0100644 set above.
      const bool full = !e.is_dir && !e.is_link && e.size == 2 && e.mode == 33188 && e.mtime != 0;
      const bool zero = !e.is_dir && !e.is_link && e.size == 0 && e.mode == 0 && e.mtime == 0;
      EXPECT_TRUE(full || zero) << e.name;
    }
  }
  // Joined first, so that all removals are done before the final listing.
  remover.join();
  auto after = list_dir(t.path(), true);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->entries.empty());
}

TEST(ToJsonText, EscapesNamesAndWritesArchiveAndNullFree) {
  // free is left unset, which must come out as null.
  DirListing l;
  l.path = "/a/b.zip/in";
  l.archive = "/a/b.zip";
  l.entries.push_back({"quote\" back\\ nl\n tab\t \x01 é", true, true, 123, -5, 0120777});
  const std::string text = to_json_text(l);
  const Json j = Json::parse(text);
  EXPECT_EQ(j["entries"][0]["name"], l.entries[0].name);
  EXPECT_TRUE(j["free"].is_null());
  EXPECT_EQ(j["archive"], "/a/b.zip");
  EXPECT_EQ(text,
            "{\"path\":\"/a/b.zip/in\",\"entries\":[{\"name\":\"quote\\\" back\\\\ nl\\n tab\\t \\u0001 é\","
            "\"isDir\":true,\"isLink\":true,\"size\":123,\"mtime\":-5,\"mode\":41471}],\"free\":null,"
            "\"archive\":\"/a/b.zip\"}");
}

}  // namespace
}  // namespace dorvane::files

namespace dorvane::files {
namespace {

// The free-space figure changes whenever anything on the disk does; it is compared apart.
std::string without_free(std::string text) {
  // Quotes inside names are escaped in the text, so this pattern can match only the real key. For
  // example, ],"free":123,"archive":null} becomes ],"free":F,"archive":null}.
  const size_t at = text.rfind(",\"free\":");
  if (at == std::string::npos) return text;
  // Starts after the comma that opens the match, so it finds the one before "archive".
  const size_t end = text.find(',', at + 1);
  return text.substr(0, at) + ",\"free\":F" + text.substr(end);
}

// The answer written while the folder is read is the one built from the list of entries,
// byte for byte: awkward names (quotes, backslashes, control characters, DEL, invalid
// UTF-8, long names made of escapes), hidden names, links live and dead, and enough
// entries to need many reads of the folder and many blocks of text.
TEST(ListingJson, SameBytesAsTheListOfEntries) {
  TempDir t;
  const std::string dir = t / "d";
  test::make_dirs(dir);
  const std::vector<std::string> awkward = {"quote\"d",
                                            "back\\slash",
                                            "tab\tname",
                                            "new\nline",
                                            std::string("\x01"
                                                        "ctl",
                                                        4),
                                            "del\x7f",
                                            "bad\xff\xfe",
                                            "half\xc3",
                                            "ünïcødé",
                                            "😀 smile",
                                            ".hidden",
                                            ".h\x1f"
                                            "x",
                                            "<script>",
                                            "\\u0041",
                                            std::string(200, 'n')};
  for (const std::string& n : awkward) write_file(dir + "/" + n, n);
  // At most 244 bytes, under the usual limit of 255 for a name. Each control byte takes six
  // characters in the text, so one name grows to over 1,440.
  for (int i = 0; i < 3000; ++i) write_file(dir + "/" + std::string(240, '\x01') + std::to_string(i), "");
  for (int i = 0; i < 20000; ++i) write_file(dir + "/" + std::string(180, 'x') + std::to_string(i), "");
  test::make_dirs(dir + "/sub");
  make_link("sub", dir + "/to_sub");
  make_link("nowhere", dir + "/dead");
  make_link("quote\"d", dir + "/to_quote");

  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden shown" : "hidden left out");
    // Nothing changes the folder between this call and the next, so both read the names in the
    // same order and can be compared byte for byte.
    auto listing = list_dir(dir, hidden);
    ASSERT_TRUE(listing);
    auto streamed = list_dir_json(dir, hidden);
    ASSERT_TRUE(streamed) << streamed.error();
    // The bound is 8,388,608 bytes. The escaped names alone give about 7.9 million, and the other
    // fields of some 23,000 entries carry the text past it.
    ASSERT_GT(streamed->size(), 2u * (4u << 20)) << "the text spans several blocks";
    const std::string expected = without_free(to_json_text(*listing));
    const std::string got = without_free(*streamed);
    EXPECT_EQ(got.size(), expected.size());
    // EXPECT_EQ on the strings would print megabytes on a mismatch; the block below shows 120
    // bytes instead, starting up to 40 before the first difference.
    EXPECT_TRUE(got == expected);
    if (got != expected) {
      size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      ADD_FAILURE() << "first difference at byte " << at << ": " << got.substr(at > 40 ? at - 40 : 0, 120);
    }
    // Parses the unmasked text, since the F put in by without_free is not valid JSON.
    const Json parsed = Json::parse(*streamed);
    EXPECT_EQ(parsed["entries"].size(), listing->entries.size());
    EXPECT_TRUE(parsed["free"].is_number_unsigned());
  }
}

TEST(ListingJson, SameErrorsAsTheListOfEntries) {
  TempDir t;
  write_file(t / "file", "x");
  // The length 9 keeps the part after the NUL; without it the string would end at "rel".
  for (const std::string& p : {t / "missing", t / "file", std::string("rel\0ative", 9)}) {
    auto a = list_dir(p, false);
    auto b = list_dir_json(p, false);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), b.error());
  }
}

}  // namespace
}  // namespace dorvane::files
