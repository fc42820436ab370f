// Archive kinds by name, archive paths on a real folder tree, and member-name cleaning.
#include "archive/kinds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using SC = StreamCompression;

// Matching ignores ASCII case and needs a non-empty stem before the suffix. ".tar.gz" has nothing
// before the tar suffix, so it falls back to ".gz" with the stem ".tar" and counts as a single
// gzip file; ".tgz" has no shorter suffix to fall back on and has no kind.
TEST(ArchiveKind, SuffixTable) {
  struct Case {
    const char* name;
    std::optional<ArchiveKind> kind;
  } cases[] = {
      {"a.ZIP", ArchiveKind{ArchiveKind::Zip}},
      {"A.Tar.Gz", ArchiveKind{ArchiveKind::Tar, SC::Gzip}},
      {"B.TGZ", ArchiveKind{ArchiveKind::Tar, SC::Gzip}},
      {"x.tar", ArchiveKind{ArchiveKind::Tar, SC::Uncompressed}},
      {"x.tbz", ArchiveKind{ArchiveKind::Tar, SC::Bzip2}},
      {"x.tar.zst", ArchiveKind{ArchiveKind::Tar, SC::Zstd}},
      {"x.txz", ArchiveKind{ArchiveKind::Tar, SC::Xz}},
      {"notes.txt.gz", ArchiveKind{ArchiveKind::Single, SC::Gzip}},
      {"song.flac.xz", ArchiveKind{ArchiveKind::Single, SC::Xz}},
      {".tar.gz", ArchiveKind{ArchiveKind::Single, SC::Gzip}},
      {".tar.bz2", ArchiveKind{ArchiveKind::Single, SC::Bzip2}},
      {"disc.ISO", ArchiveKind{ArchiveKind::SevenZip}},
      {"x.rar", ArchiveKind{ArchiveKind::SevenZip}},
      {"lib.jar", ArchiveKind{ArchiveKind::Zip}},
      // Non-ASCII letters never fold into a suffix letter, whatever the locale.
      {"x.Z\xC4\xB0P", std::nullopt},
      {"\xC4\xB0.zip", ArchiveKind{ArchiveKind::Zip}},
      {".zip", std::nullopt},
      {".gz", std::nullopt},
      {".7z", std::nullopt},
      {".tgz", std::nullopt},
      {"photo.jpeg", std::nullopt},
      {"x.tar.lz", std::nullopt},
      {"x.zipx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_kind(c.name), c.kind) << c.name;
}

TEST(ArchiveKind, StripLastExtension) {
  EXPECT_EQ(strip_last_extension("song.flac.xz"), "song.flac");
  EXPECT_EQ(strip_last_extension("Notes.TXT.GZ"), "Notes.TXT");
  EXPECT_EQ(strip_last_extension("README"), "README");
  // The stem may come out empty; this function does not refuse such a name, though
  // archive_kind(".gz") does.
  EXPECT_EQ(strip_last_extension(".gz"), "");
}

// Empty and "." parts are dropped, which also removes leading and trailing slashes. A ".." part
// refuses the whole name, even in "a/../b", which would stay inside the folder. A backslash is an
// ordinary byte, so "..\\x" is one harmless-looking part and is kept. The lone byte E9 is not
// valid UTF-8 and becomes U+FFFD.
TEST(ArchiveKind, SanitizeEntryPath) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"./docs//a.txt", "docs/a.txt"},
      {"/etc/hosts", "etc/hosts"},
      {"dir/", "dir"},
      {"./a/./b/", "a/b"},
      {"a\\b", "a\\b"},
      {"..\\x", "..\\x"},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../b", std::nullopt},
      {"/", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_entry_path(c.in), c.out) << c.in;
}

TEST(SplitArchivePath, WalksUpToFirstExistingAncestor) {
  test::TempDir t;
  test::write_file(t / "a.zip", "not really a zip");
  test::make_dirs(t / "pack.zip");
  test::make_dirs(t / "dir");
  test::write_file(t / "plain.txt", "x");
  // Links are followed to decide whether the target is a folder, but the result keeps the link's
  // own path: l.zip counts as an archive and ldir.zip does not.
  ASSERT_EQ(::symlink((t / "a.zip").c_str(), (t / "l.zip").c_str()), 0);
  ASSERT_EQ(::symlink((t / "dir").c_str(), (t / "ldir.zip").c_str()), 0);

  EXPECT_EQ(split_archive_path(t / "a.zip"), (ArchivePath{t / "a.zip", ""}));
  EXPECT_EQ(split_archive_path(t / "a.zip/dir/file"), (ArchivePath{t / "a.zip", "dir/file"}));
  // The walk stops at a.zip, the first ancestor that exists on disk, so the nested b.tar stays
  // part of the member path.
  EXPECT_EQ(split_archive_path(t / "a.zip/b.tar/c"), (ArchivePath{t / "a.zip", "b.tar/c"}));
  EXPECT_EQ(split_archive_path(t / "l.zip/x"), (ArchivePath{t / "l.zip", "x"}));
  EXPECT_EQ(split_archive_path(t / "ldir.zip/x"), std::nullopt);
  EXPECT_EQ(split_archive_path(t / "pack.zip"), std::nullopt);
  EXPECT_EQ(split_archive_path(t / "pack.zip/inner"), std::nullopt);
  // missing.zip does not exist, so the walk goes on up to dir, which is a folder.
  EXPECT_EQ(split_archive_path(t / "dir/missing.zip/x"), std::nullopt);
  EXPECT_EQ(split_archive_path(t / "plain.txt/x"), std::nullopt);
  EXPECT_EQ(split_archive_path("/"), std::nullopt);
}

// Only the name and not being a folder matter here. The split must not open the file, since
// opening a pipe for reading blocks until a writer appears.
TEST(SplitArchivePath, FifoWithArchiveNameCounts) {
  test::TempDir t;
  ASSERT_EQ(::mkfifo((t / "p.tar").c_str(), 0600), 0);
  EXPECT_EQ(split_archive_path(t / "p.tar/m"), (ArchivePath{t / "p.tar", "m"}));
}

}  // namespace
}  // namespace dorvane::archive
