// Listings of real archives made by Debian's tools, compared member by member with
// independent readers; the listing cache; implied folders; damaged archives.
#include "archive/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "archive/byte_stream.h"
#include "archive/fixture.h"
#include "archive/zip_reader.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using test::fixture;

// Keys an oracle may lack fall back to 0 or false. A missing link key leaves the link unset, which
// is not the same as an empty string: the tests below use the empty string for a link whose target
// is not given.
std::vector<ArchiveEntry> from_oracle(const Json& list) {
  std::vector<ArchiveEntry> out;
  for (const auto& j : list) {
    ArchiveEntry e;
    e.path = j["path"].get<std::string>();
    e.size = j["size"].get<std::uint64_t>();
    e.mtime = j.value("mtime", std::int64_t{0});
    e.mode = j.value("mode", std::uint32_t{0});
    e.is_dir = j["is_dir"].get<bool>();
    if (j.contains("link")) e.link = j["link"].get<std::string>();
    e.is_hardlink = j.value("is_hardlink", false);
    out.push_back(e);
  }
  return out;
}

// Order counts, as entries are compared index by index. The size check comes first because it
// returns from this helper and so keeps want[i] in range; the calling test still goes on. Without
// with_modes only path, size and is_dir are compared.
void expect_same(const std::vector<ArchiveEntry>& got, const std::vector<ArchiveEntry>& want, bool with_modes,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(what + ": " + want[i].path);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].is_dir, want[i].is_dir);
    if (with_modes) {
      EXPECT_EQ(got[i].mtime, want[i].mtime);
      EXPECT_EQ(got[i].mode, want[i].mode) << std::oct << got[i].mode << " vs " << want[i].mode;
      EXPECT_EQ(got[i].link, want[i].link);
      EXPECT_EQ(got[i].is_hardlink, want[i].is_hardlink);
    }
  }
}

TEST(Listing, MatchesIndependentReaders) {
  int compared = 0;
  for (const auto& [name, list] : test::oracle().items()) {
    auto kind = archive_kind(name);
    ASSERT_TRUE(kind) << name;
    if (kind->tag == ArchiveKind::SevenZip) continue;  // see SevenZipListing below
    auto got = build_listing(fixture(name), 0);
    ASSERT_TRUE(got) << name << ": " << got.error();
    auto want = from_oracle(list);
    // The expected list gets its folders from the same function the library offers, so this
    // comparison does not prove the folder rule itself; ImpliedFolders does that with literal
    // values.
    append_implied_folders(want);
    expect_same(*got, want, true, name);
    ++compared;
  }
  // A floor on the number compared, so that a short or empty oracle cannot let the loop pass
  // without testing much.
  EXPECT_GE(compared, 18);
}

TEST(Listing, SevenZipListingMatchesItsTechnicalListing) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  for (const char* name : {"tree.7z", "tree.iso", "tree.rar"}) {
    if (!test::oracle().contains(name)) continue;  // this 7-Zip build cannot read the format
    auto got = build_listing(fixture(name), 0);
    ASSERT_TRUE(got) << name << ": " << got.error();
    auto want = from_oracle(test::oracle()[name]);
    append_implied_folders(want);
    // Times, modes and links are left out here; the next test checks some of them with literal
    // values.
    expect_same(*got, want, false, name);
  }
}

// The result points into the given vector and is valid only while that vector lives unchanged.
// With duplicate paths the first one wins.
const ArchiveEntry* find(const std::vector<ArchiveEntry>& l, std::string_view path) {
  for (const auto& e : l)
    if (e.path == path) return &e;
  return nullptr;
}

TEST(Listing, SevenZipModesLinksAndRarPermissionWord) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  auto l = build_listing(fixture("tree.7z"), 0);
  ASSERT_TRUE(l) << l.error();
  auto* link = find(*l, "link");
  ASSERT_TRUE(link);
  // Modes carry the file type in their upper bits: 0120000 is a symbolic link, 0100000 a regular
  // file and 040000 a folder. So 0120777 is a link with permissions 0777.
  EXPECT_EQ(link->mode, 0120777u);
  EXPECT_EQ(link->link, std::optional<std::string>(""));
  ASSERT_TRUE(find(*l, "docs/sub/b.txt"));
  EXPECT_EQ(find(*l, "docs/sub/b.txt")->mode, 0100755u);
  EXPECT_EQ(find(*l, "docs/sub/b.txt")->mtime, 1600000000);
  // Skipping only here means the 7z checks above have already run.
  if (!test::oracle().contains("tree.rar")) GTEST_SKIP() << "this 7-Zip build has no RAR support";
  // RAR archives from Unix print the permission word after an empty first word.
  auto r = build_listing(fixture("tree.rar"), 0);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(find(*r, "rar-dir/exec.sh"));
  EXPECT_EQ(find(*r, "rar-dir/exec.sh")->mode, 0100755u);
  EXPECT_EQ(find(*r, "rar-dir/ro.txt")->mode, 0100444u);
  EXPECT_EQ(find(*r, "rar-dir")->mode, 040755u);
  EXPECT_TRUE(find(*r, "rar-dir")->is_dir);
}

TEST(Listing, ZipMetadataRules) {
  auto l = build_listing(fixture("meta.zip"), 0);
  ASSERT_TRUE(l) << l.error();
  struct Case {
    const char* path;
    std::uint32_t mode;
    std::int64_t mtime;
    bool is_dir;
  } cases[] = {
      {"dosro.txt", 0100444, 1600000000, false},
      {"dosdir", 040775, 1600000000, true},
      {"badmonth.txt", 0100644, 0, false},
      {"date0.txt", 0100644, 0, false},
      {"sec60.txt", 0100644, 1577934298, false},
      {"unixupper0.txt", 0, 1600000000, false},
      {"other.txt", 0100644, 1600000000, false},
      {"suid", 0100755, 1600000000, false},
      {"\xC3\xBCnicode.txt", 0100644, 1600000000, false},
      {"stale.txt", 0100644, 1600000000, false},
      {"back\\", 0100644, 1600000000, true},
      {"a\\b", 0100644, 1600000000, false},
      {"etc/x", 0100644, 1600000000, false},
  };
  for (const auto& c : cases) {
    auto* e = find(*l, c.path);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->mode, c.mode) << c.path << " " << std::oct << e->mode;
    EXPECT_EQ(e->mtime, c.mtime) << c.path;
    EXPECT_EQ(e->is_dir, c.is_dir) << c.path;
  }
  EXPECT_FALSE(find(*l, "x"));  // "../x" is refused
  EXPECT_FALSE(find(*l, "plain-name.txt"));

  auto b = build_listing(fixture("basic.zip"), 0);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(find(*b, "link"));
  EXPECT_EQ(find(*b, "link")->mode, 0120777u);
  // The link is set but empty: listing a zip marks the member as a link without giving its target.
  EXPECT_EQ(find(*b, "link")->link, std::optional<std::string>(""));
  EXPECT_TRUE(find(*b, "caf\xC3\xA9.txt"));  // code page 437
  EXPECT_TRUE(find(*b,
                   "\xC3\xBC"
                   "ber.txt"));  // raw UTF-8 without the flag
}

TEST(Listing, TarTypesSizesAndNames) {
  for (const char* name : {"gnu.tar", "pax.tar", "gnu.tar.zst"}) {
    SCOPED_TRACE(name);
    auto l = build_listing(fixture(name), 0);
    ASSERT_TRUE(l) << l.error();
    // Named pipes and devices are left out; a sparse file is listed at its real size.
    EXPECT_FALSE(find(*l, "d/fifo"));
    EXPECT_FALSE(find(*l, "d/null"));
    ASSERT_TRUE(find(*l, "d/sparse"));
    // The size is 3 * 1024 * 1024 = 3145728 bytes, holes included.
    EXPECT_EQ(find(*l, "d/sparse")->size, 3u * 1024 * 1024);
    EXPECT_EQ(find(*l, "d/sparse")->mode, 0100644u);
    auto* hard = find(*l, "d/plain.txt");
    ASSERT_TRUE(hard);
    EXPECT_TRUE(hard->is_hardlink);
    EXPECT_EQ(hard->link, std::optional<std::string>("d/hard.txt"));
    // Masking with 0170000 leaves the type bits. A hard link is listed with the symbolic link
    // type, so is_hardlink is what tells the two apart.
    EXPECT_EQ(hard->mode & 0170000, 0120000u);
    // This path is 2 + 120 + 4 = 126 bytes, longer than the 100-byte name field of a tar header,
    // so the reader has to take it from an extension record.
    EXPECT_TRUE(find(*l, "d/" + std::string(120, 'n') + ".txt"));
  }
  auto n = build_listing(fixture("numeric.tar"), 0);
  ASSERT_TRUE(n) << n.error();
  // Exactly one day before 1970, so times must stay signed all the way through.
  EXPECT_EQ(find(*n, "neg.txt")->mtime, -86400);
  EXPECT_EQ(find(*n, "emptylink")->link, std::optional<std::string>(""));
  for (const char* special : {"chr", "blk", "fifo", "vendor"}) EXPECT_FALSE(find(*n, special)) << special;
  ASSERT_TRUE(find(*n, "cont"));
  EXPECT_EQ(find(*n, "cont")->mode, 0100644u);
  auto p = build_listing(fixture("paxsize.tar"), 0);
  ASSERT_TRUE(p) << p.error();
  // The second member is found only if the reader steps over the first one's data by the right
  // length; a wrong size would put it in the middle of that data.
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].size, 5000u);
  EXPECT_EQ((*p)[1].path, "after.txt");
  auto r = build_listing(fixture("rawmode.tar"), 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].mode, 0100755u);
}

// Real members keep the archive's order, and the folders that only their paths imply follow,
// sorted by path. The folder p is a member itself, so it keeps its place and is not added again,
// while p/q is. The folder x takes time 50 from x/deep/z.txt and not 200 from x/y.txt.
TEST(Listing, ImpliedFolders) {
  auto l = build_listing(fixture("implied.tar"), 0);
  ASSERT_TRUE(l) << l.error();
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& e : *l) got.emplace_back(e.path, e.mtime);
  std::vector<std::pair<std::string, std::int64_t>> want{{"a/b/c.txt", 100},
                                                         {"x/y.txt", 200},
                                                         {"x/deep/z.txt", 50},
                                                         {"docs/a.txt", 1600000000},
                                                         {"p", 1600000000},
                                                         {"p/q/r.txt", 1600000000},
                                                         {"a", 100},
                                                         {"a/b", 100},
                                                         {"docs", 1600000000},
                                                         {"p/q", 1600000000},
                                                         {"x", 50},
                                                         {"x/deep", 50}};
  EXPECT_EQ(got, want);
  // The first six entries are real members; from index 6 on each one is an added folder, with
  // fixed mode 0755 and size 0.
  for (std::size_t i = 6; i < l->size(); ++i) {
    EXPECT_EQ((*l)[i].mode, 040755u);
    EXPECT_TRUE((*l)[i].is_dir);
    EXPECT_EQ((*l)[i].size, 0u);
  }
}

TEST(Listing, HostileNamesAreCleanedOrLeftOut) {
  auto z = build_listing(fixture("hostile.zip"), 0);
  ASSERT_TRUE(z) << z.error();
  std::vector<std::string> zp;
  for (const auto& e : *z) zp.push_back(e.path);
  // Comparing the full list shows both effects at once: refused names vanish without failing the
  // listing, and cleaned ones keep their order. The backslash name survives because only "/"
  // separates parts.
  EXPECT_EQ(zp, (std::vector<std::string>{"abs.txt", "..\\win.txt", "ok.txt"}));
  auto t = build_listing(fixture("hostile.tar"), 0);
  ASSERT_TRUE(t) << t.error();
  std::vector<std::string> tp;
  for (const auto& e : *t) tp.push_back(e.path);
  EXPECT_EQ(tp, (std::vector<std::string>{"abs", "ok"}));
}

// Only the start of each message is compared, so details after the prefix may vary. A damaged
// archive must give an error and not the members read up to the break.
TEST(Listing, DamagedArchivesFailWithTheReadersText) {
  struct Case {
    const char* name;
    const char* starts;
  } cases[] = {
      {"truncated.zip", "invalid Zip archive: "},
      {"cdrange.zip", "invalid Zip archive: "},
      {"badlocal.zip", "invalid Zip archive: invalid local file header"},
      {"data.zip", "invalid Zip archive: "},
      {"badsum.tar", "invalid tar archive: header checksum"},
      {"cut.tar.gz", "unexpected end of gzip data"},
      {"cut.tar.bz2", "unexpected end of bzip2 data"},
      {"cut.tar.xz", "unexpected end of xz data"},
      {"cut.tar.zst", "unexpected end of zstd data"},
      {"cut-middle.tgz", "unexpected end of gzip data"},
      {"big.txt", "not an archive"},
      {"data.bin", "not an archive"},
  };
  for (const auto& c : cases) {
    auto l = build_listing(fixture(c.name), 0);
    ASSERT_FALSE(l) << c.name;
    EXPECT_TRUE(l.error().starts_with(c.starts)) << c.name << ": " << l.error();
  }
  // This goes through list_archive, which looks at the file itself, and the system's error text
  // must come through unchanged.
  auto missing = list_archive(fixture("missing.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A valid archive without members is a success with an empty list, not an error.
  auto empty = build_listing(fixture("empty.zip"), 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(Listing, SingleCompressedFiles) {
  for (const char* ext : {"gz", "bz2", "xz", "zst"}) {
    // The second argument, 77, comes back as the member's time; the single member is named after
    // the file without its last extension.
    auto l = build_listing(fixture(std::string("notes.txt.") + ext), 77);
    ASSERT_TRUE(l) << ext << ": " << l.error();
    ASSERT_EQ(l->size(), 1u);
    EXPECT_EQ((*l)[0].path, "notes.txt");
    EXPECT_EQ((*l)[0].mtime, 77);
    EXPECT_EQ((*l)[0].mode, 0100644u);
    // gzip shows the last member's stored size; the others count the decoded bytes.
    EXPECT_EQ((*l)[0].size, std::string(ext) == "gz" ? 12u : 23u) << ext;
  }
  dorvane::test::TempDir t;
  std::string data = dorvane::test::read_file(fixture("a.gz"));
  // The last four bytes of a gzip file hold the size in little-endian order. Setting them all to
  // FF must list 4294967295, so the value is read as unsigned and is not checked against the data.
  data.replace(data.size() - 4, 4, "\xff\xff\xff\xff");
  dorvane::test::write_file(t / "Big.Log.GZ", data);
  auto l = build_listing(t / "Big.Log.GZ", 0);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ((*l)[0].size, 0xffffffffu);
  EXPECT_EQ((*l)[0].path, "Big.Log");
}

// Counts the bytes a reader takes from the file.
class CountingAccess final : public RandomAccess {
 public:
  // The counter belongs to the caller and is held by reference, so it must outlive this object.
  explicit CountingAccess(std::unique_ptr<RandomAccess> in, std::uint64_t& count)
      : m_in(std::move(in)), m_count(count) {}
  std::uint64_t size() const override { return m_in->size(); }
  Result<std::size_t> read_at(std::uint64_t off, char* buf, std::size_t len) override {
    auto r = m_in->read_at(off, buf, len);
    // Adds the bytes actually returned, not the length asked for; a failed read adds nothing.
    if (r) m_count += *r;
    return r;
  }

 private:
  std::unique_ptr<RandomAccess> m_in;
  std::uint64_t& m_count;
};

TEST(Listing, LargeZipReadsOnlyItsDirectory) {
  std::uint64_t read = 0;
  auto fd = open_archive_file(fixture("many.zip"));
  ASSERT_TRUE(fd);
  auto src = FileRandomAccess::open(std::move(*fd));
  ASSERT_TRUE(src);
  // Taken now because src is moved into the counting wrapper on the next step.
  const std::uint64_t file_size = (*src)->size();
  auto zip = ZipArchive::open(std::make_unique<CountingAccess>(std::move(*src), read));
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ((*zip)->members().size(), 66000u);  // more than 65,535: the ZIP64 end record
  // Works out the directory's size from its members: 46 bytes of fixed header each, plus the raw
  // name and the extra field. For 66,000 members the headers alone come to 3,036,000 bytes.
  const std::uint64_t cd_size = [&] {
    std::uint64_t s = 0;
    for (const auto& m : (*zip)->members()) s += 46 + m.raw_name.size() + m.extra.size();
    return s;
  }();
  // Besides the directory, the budget covers the search for the end record, 22 bytes plus a
  // comment of up to 65,535, then the ZIP64 locator of 20 bytes and the ZIP64 end record of 56,
  // with 8192 bytes to spare. Reading local headers or member data would soon exceed it.
  EXPECT_LE(read, cd_size + 65557 + 20 + 56 + 8192) << "file " << file_size;

  auto start = std::chrono::steady_clock::now();
  auto l = build_listing(fixture("many.zip"), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(l) << l.error();
  // One more than the member count: the implied folder "m" is added after the 66,000 members.
  EXPECT_EQ(l->size(), 66001u);
  EXPECT_EQ(l->back().path, "m");
  // The time is only printed, never checked, so a slow machine cannot fail the test.
  std::printf("listing 66,000 zip members took %lld ms\n", static_cast<long long>(ms));
}

// The listing cache outlives a single test, so it is emptied before and after each one; otherwise
// leftover slots would change which entry is evicted next.
class ListingCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_listing_cache(); }
  void TearDown() override { clear_listing_cache(); }
  dorvane::test::TempDir t;
  // Works on a copy in the temporary folder, so a test can rewrite the file without touching the
  // shared fixture.
  std::string copy(const std::string& name, const std::string& as) {
    dorvane::test::write_file(t / as, dorvane::test::read_file(fixture(name)));
    return t / as;
  }
};

// The cache holds four listings, and identity is checked by comparing pointers. Keeping first and
// b1 alive matters: their addresses cannot be reused by a new listing, so a different pointer
// really means a new one.
TEST_F(ListingCache, HitReplaceAndFirstInFirstOut) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(copy("implied.tar", "a" + std::to_string(i) + ".tar"));
  auto first = list_archive(paths[0]);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(list_archive(paths[0])->get(), first->get());               // a hit shares the listing
  EXPECT_EQ(list_archive(t.path() + "//a0.tar")->get(), first->get());  // paths compare by components
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(list_archive(paths[i]));
  auto b1 = list_archive(paths[1]);
  EXPECT_EQ(list_archive(paths[0])->get(), first->get());  // still cached; the hit does not refresh it
  ASSERT_TRUE(list_archive(paths[4]));                     // a fifth evicts the oldest
  // Listing a0 again fills a slot of its own. The cache held a1 to a4, so a1, now the oldest, has
  // to go, which the next check relies on.
  EXPECT_NE(list_archive(paths[0])->get(), first->get());
  EXPECT_NE(list_archive(paths[1])->get(), b1->get());  // re-entering a0 evicted a1

  // A rewrite with another size is listed anew, and replaces the slot of that path.
  auto before = list_archive(paths[2]);
  dorvane::test::write_file(paths[2], dorvane::test::read_file(fixture("gnu.tar")));
  auto after = list_archive(paths[2]);
  ASSERT_TRUE(after);
  EXPECT_NE(after->get(), before->get());
  // The second lookup must return the new listing, which shows that it was stored and not just
  // built for one call.
  EXPECT_EQ(list_archive(paths[2])->get(), after->get());
  EXPECT_TRUE(find(**after, "d/sparse"));
}

// The same path is used for both tries, so a remembered error would wrongly turn away the good
// file.
TEST_F(ListingCache, FailuresAreNotCached) {
  std::string p = t / "x.zip";
  dorvane::test::write_file(p, "junk");
  EXPECT_FALSE(list_archive(p));
  dorvane::test::write_file(p, dorvane::test::read_file(fixture("basic.zip")));
  EXPECT_TRUE(list_archive(p));
}

TEST_F(ListingCache, FindArchiveMember) {
  std::string p = copy("basic.zip", "b.zip");
  // The result is the member's size, 0 for a folder. Slashes at both ends are dropped before the
  // lookup, and the error text below shows the cleaned path too.
  EXPECT_EQ(find_archive_member(p, "/docs/"), Result<std::uint64_t>(0));
  EXPECT_EQ(find_archive_member(p, "docs/a.txt"), Result<std::uint64_t>(6));
  auto missing = find_archive_member(p, "/nope/x/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "nope/x not found");
  // The bytes are a valid zip, but the name decides the kind, so a .txt file is refused.
  dorvane::test::write_file(t / "notes.txt", dorvane::test::read_file(fixture("basic.zip")));
  EXPECT_EQ(list_archive(t / "notes.txt").error(), "not an archive");
}

}  // namespace
}  // namespace dorvane::archive
