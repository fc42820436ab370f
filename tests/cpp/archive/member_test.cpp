// Reading members: every zip method against the file that went in, tar content (sparse
// files expanded), limits, integrity checks, hostile and damaged archives, the 7-Zip path.
#include "archive/member.h"

#include <chrono>

#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "archive/sevenzip.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using test::fixture;

// The file is read on the first call and kept in a function-local static, so later calls and other
// tests compare against the same string without touching the disk again.
const std::string& big() {
  static const std::string b = dorvane::test::read_file(fixture("big.txt"));
  return b;
}

TEST(ReadMember, EveryZipMethodGivesTheOriginalBytes) {
  struct Case {
    const char* archive;
    const char* member;
  } cases[] = {
      {"methods.zip", "stored.txt"}, {"methods.zip", "deflate.txt"}, {"methods.zip", "bzip2.txt"},
      {"methods.zip", "lzma.txt"},   {"zstd.zip", "zstd.txt"},       {"rawxz.zip", "xz.txt"},
      {"rawxz.zip", "lzma-eos.txt"},
  };
  // The limit is 1 GiB and the comparison is with the whole of big.txt, so a decoder that stops
  // early fails here just like one that gives wrong bytes.
  for (const auto& c : cases) {
    auto got = read_archive_member(fixture(c.archive), c.member, 1 << 30);
    ASSERT_TRUE(got) << c.member << ": " << got.error();
    // EXPECT_TRUE on == instead of EXPECT_EQ keeps a mismatch from dumping both texts into the
    // log; the size is printed as the clue.
    EXPECT_TRUE(*got == big()) << c.archive << " " << c.member << " " << got->size();
  }
  // GTEST_SKIP returns from the test, so it stands after the first loop: the members above are
  // checked even where no 7-Zip program exists.
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program to make Deflate64, PPMd and XZ members";
  for (const char* m : {"Deflate64", "PPMd", "XZ", "LZMA", "BZip2", "Deflate"}) {
    std::string a = fixture(std::string("m7_") + m + ".zip");
    std::string method = dorvane::test::read_file(a);
    auto got = read_archive_member(a, "big.txt", 1 << 30);
    ASSERT_TRUE(got) << m << ": " << got.error();
    EXPECT_TRUE(*got == big()) << m << " " << got->size();
  }
}

TEST(ReadMember, LimitsPathsAndFirstMatch) {
  // Slashes at either end of the member path don't count. A limit below the member's size is no
  // error: the read succeeds with the first 1000 bytes.
  auto part = read_archive_member(fixture("methods.zip"), "/deflate.txt/", 1000);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(*part, big().substr(0, 1000));
  // A zip read takes the first member that matches, whereas the supersede.tar reads in TarContent
  // expect the last one.
  EXPECT_EQ(read_archive_member(fixture("meta.zip"), "dup.txt", 100), Result<std::string>("first"));
  EXPECT_EQ(read_archive_member(fixture("meta.zip"), "b", 100), Result<std::string>("./b"));  // "a/../b" refused
  EXPECT_EQ(read_archive_member(fixture("hostile.zip"), "abs.txt", 100), Result<std::string>("/abs.txt"));
  // For zip and tar a missing member is an error, unlike the 7-Zip path, where SevenZipMembers
  // expects an empty success.
  EXPECT_EQ(read_archive_member(fixture("methods.zip"), "nope", 100),
            Result<std::string>(std::unexpected("not found")));
  EXPECT_EQ(read_archive_member(fixture("gnu.tar"), "nope", 100), Result<std::string>(std::unexpected("not found")));
  EXPECT_EQ(read_archive_member(fixture("data.bin"), "x", 100), Result<std::string>(std::unexpected("not an archive")));
  auto notzip = read_archive_member(fixture("data.zip"), "x", 100);
  ASSERT_FALSE(notzip);
  EXPECT_TRUE(notzip.error().starts_with("invalid Zip archive: ")) << notzip.error();
}

TEST(ReadMember, IntegrityChecks) {
  // The 1 MiB limit lets the read run past the declared size, which is where the error arises; the
  // 100-byte read of the same member stops before that point.
  auto longer = read_archive_member(fixture("longer.zip"), "grow.txt", 1 << 20);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "invalid Zip archive: grow.txt is longer than its declared size");
  // Within the declared size the bytes are good, so a limited read still succeeds.
  EXPECT_EQ(read_archive_member(fixture("longer.zip"), "grow.txt", 100), Result<std::string>(std::string(100, 'x')));
  // A CRC covers the whole member, so this mismatch can only be known once the read has reached
  // the member's end.
  auto crc = read_archive_member(fixture("crc.zip"), "c.txt", 1 << 20);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error(), "invalid Zip archive: CRC mismatch for c.txt");
  // A plain if, not GTEST_SKIP, so that without 7-Zip the test still counts as passed for the
  // checks already made.
  if (!test::sevenzip_program().empty()) {
    auto enc = read_archive_member(fixture("aes.zip"), "big.txt", 100);
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error(), "unsupported Zip archive: big.txt is encrypted");
  }
}

TEST(ReadMember, BombsStopAtTheLimit) {
  for (const char* a : {"bomb.zip", "bomb.bin.gz"}) {
    auto start = std::chrono::steady_clock::now();
    // The limit is 2 << 20 = 2097152 bytes and the result must be exactly that long. The gzip file
    // holds a single stream, so the member name matters only for the zip.
    auto got = read_archive_member(fixture(a), "zeros.bin", 2 << 20);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(got) << a << ": " << got.error();
    EXPECT_EQ(got->size(), 2u << 20) << a;
    EXPECT_EQ(got->find_first_not_of('\0'), std::string::npos);
    // The time bound shows that decoding itself ends at the limit; expanding everything and
    // cutting the result afterwards would give the same bytes, only later.
    EXPECT_LT(ms, 2000) << a;
  }
}

TEST(ReadMember, TarContent) {
  std::string sparse = dorvane::test::read_file(fixture("t/d/sparse"));
  ASSERT_EQ(sparse.size(), 3u << 20);
  for (const char* a : {"gnu.tar", "pax.tar", "gnu.tar.xz", "gnu.tar.bz2"}) {
    SCOPED_TRACE(a);
    // The limit of 8 MiB is above the file's 3 MiB, so the holes must come back as zeros at full
    // length, with nothing clipped.
    auto s = read_archive_member(fixture(a), "d/sparse", 8 << 20);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(*s == sparse) << s->size();
    // Tar stores the bytes of a hard-linked file under one name, here d/hard.txt. The other name
    // is an entry without data, and reading it is an empty success, as for the folder and the
    // symlink below.
    EXPECT_EQ(read_archive_member(fixture(a), "d/plain.txt", 100), Result<std::string>(""));  // the hard link
    EXPECT_EQ(read_archive_member(fixture(a), "d/hard.txt", 100), Result<std::string>("plain\n"));
    EXPECT_EQ(read_archive_member(fixture(a), "d", 100), Result<std::string>(""));
    EXPECT_EQ(read_archive_member(fixture(a), "d/longlink", 100), Result<std::string>(""));
    // The name is 120 + 4 = 124 characters, more than the 100-byte name field of a tar header, so
    // it is found only if the long-name extensions are read.
    EXPECT_EQ(read_archive_member(fixture(a), "d/" + std::string(120, 'n') + ".txt", 100),
              Result<std::string>("long\n"));
  }
  auto pax = read_archive_member(fixture("paxsize.tar"), "big.bin", 1 << 20);
  ASSERT_TRUE(pax) << pax.error();
  EXPECT_EQ(pax->size(), 5000u);
  // This member lies behind big.bin, so it is found only if the reader skipped the right number of
  // bytes for the 5000-byte member.
  EXPECT_EQ(read_archive_member(fixture("paxsize.tar"), "after.txt", 100), Result<std::string>("after"));
  EXPECT_EQ(read_archive_member(fixture("hostile.tar"), "abs", 100), Result<std::string>("/abs"));
  // The last member of a path is the one read, as extraction leaves it: a file after a link
  // to outside the archive, a link after a file.
  EXPECT_EQ(read_archive_member(fixture("supersede.tar"), "sec", 100), Result<std::string>("mine\n"));
  EXPECT_EQ(read_archive_member(fixture("supersede.tar"), "x", 100), Result<std::string>(""));
  EXPECT_EQ(read_archive_member(fixture("supersede.tar"), "h", 100), Result<std::string>("own\n"));
  // Since the last match counts in a tar, a lookup has to reach the end of the stream. Here the
  // stream breaks off first, so the answer is the gzip error and not "not found".
  auto cut = read_archive_member(fixture("cut-middle.tgz"), "zzz", 100);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "unexpected end of gzip data");
}

TEST(ReadMember, SingleFilesReadTheWholeStreamWhateverThePath) {
  for (const char* ext : {"gz", "bz2", "xz", "zst"}) {
    auto got = read_archive_member(fixture(std::string("notes.txt.") + ext), "anything/at/all", 100);
    ASSERT_TRUE(got) << ext << ": " << got.error();
    EXPECT_EQ(*got, "first part\nsecond part\n") << ext;
  }
}

TEST(ReadMember, SevenZipMembers) {
  std::string program = test::sevenzip_program();
  if (program.empty()) GTEST_SKIP() << "no 7-Zip program installed";
  EXPECT_EQ(read_archive_member(fixture("tree.7z"), "/docs/a.txt", 100), Result<std::string>("alpha\n"));
  EXPECT_EQ(read_archive_member(fixture("tree.7z"), "missing", 100), Result<std::string>(""));
  // Five lines of two bytes each make up the limit of 10.
  auto part = read_archive_member(fixture("tree.7z"), "docs/sub/b.txt", 10);
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, "1\n2\n3\n4\n5\n");
  // "*" and "?" in a member name are that name, not a pattern.
  dorvane::test::TempDir t;
  // The pattern a*b would match axxb as well, so a wildcard lookup could bring in "other\n". The
  // single quotes in the command below keep the shell from expanding the name.
  dorvane::test::write_file(t / "a*b", "star\n");
  dorvane::test::write_file(t / "axxb", "other\n");
  ASSERT_EQ(test::sh("cd '" + t.path() + "' && " + program + " a -bd -bso0 w.7z 'a*b' axxb >/dev/null"), 0);
  EXPECT_EQ(read_archive_member(t / "w.7z", "a*b", 100), Result<std::string>("star\n"));
}

TEST(ReadMember, MissingSevenZipProgram) {
  // With an empty PATH the program isn't found even on a machine that has it, so both reading and
  // listing must report that.
  test::ScopedEnv path("PATH", "");
  auto got = read_archive_member(fixture("tree.iso"), "docs/a.txt", 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kNo7zProgram);
  auto l = list_7z_archive(fixture("tree.iso"));
  ASSERT_FALSE(l);
  // The text is spelled out here to pin its wording, which comparing with kNo7zProgram alone would
  // not do.
  EXPECT_EQ(l.error(), "7z, RAR and ISO archives need the 7z program (sudo apt install 7zip)");
}

}  // namespace
}  // namespace dorvane::archive
