// The rules of packing beyond the formats themselves: item names, MS-DOS times, existing
// destinations, duplicate zip names, the archive inside its own source folder, progress
// and cancellation, empty archives, ZIP64 by entry count and by size, and 7-Zip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "archive/listing.h"
#include "archive/pack.h"
#include "archive/pack_sources.h"
#include "archive/pack_support.h"
#include "archive/pack_zip.h"
#include "core/syserr.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;
using test::make_source_tree;
using test::pack_leftovers;
using test::python_check;
using test::run;

// Progress callback that returns true on each call, so packing is never cancelled; for tests that
// look only at the result.
bool keep_going(std::string_view, std::uint64_t) { return true; }

using dorvane::test::exists;

// Keeps the order of the items, so a test can check positions as well as names.
std::vector<std::string> names_of(const std::vector<PackItem>& items) {
  std::vector<std::string> n;
  for (const auto& it : items) n.push_back(it.name);
  return n;
}

struct Fmt {
  PackFormat format;
  const char* ext;
};
// The formats that need no outside program. Tests that cover 7-Zip too list it themselves, or add
// it once they know the program is installed.
const Fmt kOwnFormats[] = {{PackFormat::Zip, "zip"},
                           {PackFormat::TarGz, "tar.gz"},
                           {PackFormat::TarXz, "tar.xz"},
                           {PackFormat::TarZst, "tar.zst"}};

// Sorted because the order inside a folder depends on the file system. A listing that can't be
// read records a test failure and gives an empty result without ending the test, so callers that
// expect no paths still fail in that case.
std::vector<std::string> listed_paths(const std::string& archive) {
  std::vector<std::string> out;
  auto l = build_listing(archive, 0);
  EXPECT_TRUE(l) << (l ? "" : l.error());
  if (l)
    for (const auto& e : *l) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PackSources, NamesAreRelativeToEachSourcesParentAndLinksAreItems) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "a/docs/sub");
  dorvane::test::make_dirs(tmp / "b");
  write_file(tmp / "a/docs/sub/b.txt", "b");
  write_file(tmp / "b/c.txt", "c");
  ::symlink("docs", (tmp / "a/dl").c_str());         // a source that links to a folder
  ::symlink("sub", (tmp / "a/docs/inner").c_str());  // a link to a folder below a source
  // The missing source gives no item and no error. The others give docs with three entries below
  // it, c.txt, and dl with three below it: 4 + 1 + 4 = 9 names.
  const auto items = pack_sources({tmp / "a/docs", tmp / "b/c.txt", tmp / "missing", tmp / "a/dl"});
  std::vector<std::string> names = names_of(items);
  // A folder comes before its contents; the order inside a folder is the file system's.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[0], "docs");
  // Positions 1 to 3 are sorted before they are compared, as only their set is certain. Positions
  // 0, 4 and 5 can be checked directly: sources keep the order they were given in, and a folder
  // precedes its contents.
  std::vector<std::string> docs_part(names.begin() + 1, names.begin() + 4);
  std::sort(docs_part.begin(), docs_part.end());
  EXPECT_EQ(docs_part, (std::vector<std::string>{"docs/inner", "docs/sub", "docs/sub/b.txt"}));
  EXPECT_EQ(names[4], "c.txt");
  EXPECT_EQ(names[5], "dl");
  std::vector<std::string> dl_part(names.begin() + 6, names.end());
  std::sort(dl_part.begin(), dl_part.end());
  // The linked folder's contents under the link's name; its own link below is not followed.
  EXPECT_EQ(dl_part, (std::vector<std::string>{"dl/inner", "dl/sub", "dl/sub/b.txt"}));
  // The name is cut to what follows the source's parent, but the path still leads to the file on
  // disk.
  EXPECT_EQ(items[4].path, tmp / "b/c.txt");
}

// Goes two levels below the linked folder, so following the link for its direct children alone
// would not pass. The folder's real name must not show up in any item.
TEST(PackSources, ContentsOfTheLinkedFolderAreWalkedFully) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "real/sub");
  write_file(tmp / "real/sub/f", "f");
  ::symlink("real", (tmp / "ln").c_str());
  auto names = names_of(pack_sources({tmp / "ln"}));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ln", "ln/sub", "ln/sub/f"}));
}

TEST(ZipTime, DosTimesClampTheYearAndKeepTheRest) {
  // The suites run with TZ=UTC, so local time is UTC here.
  struct Case {
    const char* what;
    std::int64_t mtime;
    // Empty when the date can't be expressed once its year has been clamped.
    std::optional<DosTime> want;
  };
  // Builds the two 16-bit words independently of the code under test: the time word first, then
  // the date word. 2020-09-13 12:26:40 gives 12 * 2048 + 26 * 32 + 20 = 25428 and 40 * 512 + 9 *
  // 32 + 13 = 20781. Seconds are stored halved, so an odd second is lost.
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return DosTime{static_cast<std::uint16_t>(h * 2048 + mi * 32 + s / 2),
                   static_cast<std::uint16_t>((y - 1980) * 512 + mo * 32 + d)};
  };
  // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last one. Clamping
  // changes the year alone, which is why February 29 needs two cases: 1980 is a leap year and
  // keeps the day, 2107 is not and has no such date.
  const Case cases[] = {
      {"2020-09-13 12:26:40", 1600000000, dos(2020, 9, 13, 12, 26, 40)},
      {"1975-06-15 10:20:30 becomes 1980", 172059630, dos(1980, 6, 15, 10, 20, 30)},
      {"2150-03-01 01:02:03 becomes 2107", 5685382923, dos(2107, 3, 1, 1, 2, 3)},
      {"23:59:59 is stored as 23:59:58", 1600041599, dos(2020, 9, 13, 23, 59, 58)},
      {"1969-12-31 before 1970", -86400, dos(1980, 12, 31, 0, 0, 0)},
      {"1976-02-29 exists in 1980", 194400000, dos(1980, 2, 29, 0, 0, 0)},
      {"2112-02-29 does not exist in 2107", 4486147200, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_time_of(c.mtime), c.want) << c.what;
  // Time 0 is 1970-01-01, which moves to the first day the format can hold; a time within the
  // range comes through as it is.
  EXPECT_EQ(default_dos_time(0), dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(default_dos_time(1600000000), dos(2020, 9, 13, 12, 26, 40));
}

TEST(PackRules, AnExistingDestinationIsLeftAloneInEveryFormat) {
  TempDir tmp;
  write_file(tmp / "src.txt", "data");
  write_file(tmp / "taken", "mine");
  ::symlink("nowhere", (tmp / "broken").c_str());
  const Fmt all[] = {{PackFormat::Zip, "zip"},
                     {PackFormat::TarGz, "tar.gz"},
                     {PackFormat::TarXz, "tar.xz"},
                     {PackFormat::TarZst, "tar.zst"},
                     {PackFormat::SevenZip, "7z"}};
  for (const Fmt& f : all) {
    // "broken" is a link whose target doesn't exist. A check that follows links would find nothing
    // there and take the name for free, so both kinds of occupied name are tried.
    for (const char* dest : {"taken", "broken"}) {
      auto r = run_pack({tmp / "src.txt"}, tmp / dest, f.format, keep_going);
      ASSERT_FALSE(r) << f.ext;
      EXPECT_EQ(r.error(), tmp / dest + " already exists");
    }
  }
  EXPECT_EQ(dorvane::test::read_file(tmp / "taken"), "mine");
  char buf[16] = {};
  // readlink returns the length of the target without a final NUL, and "nowhere" has 7 characters.
  // Had the link been replaced by an archive, the call would return -1.
  EXPECT_EQ(::readlink((tmp / "broken").c_str(), buf, sizeof buf), 7);
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

TEST(PackRules, ANameTakenWhilePackingIsNotReplaced) {
  // The destination is free when packing starts; another program takes the name while
  // the archive is being written. Putting the finished archive in place must then fail
  // and leave that file alone, in every format (7z through a fake program that reports
  // progress and writes a stand-in archive).
  TempDir tmp;
  // More than the 256 KiB that zip reports at most in one step, so the name is taken while bytes
  // are still to be packed.
  write_file(tmp / "src.txt", std::string(300 * 1024, 'x'));
  dorvane::test::make_dirs(tmp / "bin");
  // Called with "i" the script just succeeds. Otherwise it drops arguments until "--" is the first
  // one, which leaves the archive's path as the second, and writes there. The line with the
  // percentage, ended by a carriage return, is the progress that leads to a callback; without it
  // the name would never be taken.
  write_file(tmp / "bin/7z",
             "#!/bin/sh\n[ \"$1\" = i ] && exit 0\n"
             "while [ \"$1\" != -- ]; do shift; done\n"
             "printf '50%% + src.txt\\r'\nprintf 'stand-in' > \"$2\"\nexit 0\n");
  ::chmod((tmp / "bin/7z").c_str(), 0755);
  // The folder with the fake program comes first, so it is found before an installed 7z. The / of
  // TempDir binds tighter than +, so the rest of the search path is appended to the finished
  // folder path.
  test::ScopedEnv env("PATH", tmp / "bin" + ":/usr/bin:/bin");
  const Fmt all[] = {{PackFormat::Zip, "zip"},
                     {PackFormat::TarGz, "tar.gz"},
                     {PackFormat::TarXz, "tar.xz"},
                     {PackFormat::TarZst, "tar.zst"},
                     {PackFormat::SevenZip, "7z"}};
  for (const Fmt& f : all) {
    SCOPED_TRACE(f.ext);
    const std::string dest = tmp / (std::string("new.") + f.ext);
    int calls = 0;
    auto take_the_name = [&](std::string_view, std::uint64_t) {
      // Writes on the first call only. The file must not exist before run_pack starts, or the test
      // would exercise the early refusal of an existing destination instead.
      if (calls++ == 0) write_file(dest, "mine");
      return true;
    };
    auto r = run_pack({tmp / "src.txt"}, dest, f.format, take_the_name);
    EXPECT_GT(calls, 0);
    ASSERT_FALSE(r);
    // The same text as for a name that was taken from the start; the content check after it shows
    // that the other program's file survived.
    EXPECT_EQ(r.error(), dest + " already exists");
    EXPECT_EQ(dorvane::test::read_file(dest), "mine");
  }
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

TEST(PackRules, SameNameTwiceFailsZipButNotTar) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "a");
  dorvane::test::make_dirs(tmp / "b");
  write_file(tmp / "a/x", "first");
  write_file(tmp / "b/x", "second");
  // Names are relative to each source's parent, so both files become "x" although their paths
  // differ.
  auto r = run_pack({tmp / "a/x", tmp / "b/x"}, tmp / "d.zip", PackFormat::Zip, keep_going);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: Duplicate filename: x");
  EXPECT_FALSE(exists(tmp / "d.zip"));
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());

  // A tar archive may hold a name more than once, so packing succeeds and the listing shows both
  // entries.
  ASSERT_TRUE(run_pack({tmp / "a/x", tmp / "b/x"}, tmp / "d.tar.gz", PackFormat::TarGz, keep_going));
  std::string out;
  EXPECT_EQ(run("tar -tzf '" + tmp / "d.tar.gz" + "'", &out), 0);
  EXPECT_EQ(out, "x\nx\n");
}

TEST(PackRules, TheNewArchiveIsNeverPackedIntoItself) {
  TempDir tmp;
  const std::string docs = make_source_tree(tmp.path());
  std::vector<Fmt> formats(std::begin(kOwnFormats), std::end(kOwnFormats));
  // 7-Zip joins the formats only where the program is installed; the others are tested in any
  // case.
  const bool have7z = !test::sevenzip_program().empty();
  if (have7z) formats.push_back({PackFormat::SevenZip, "7z"});
  for (const Fmt& f : formats) {
    SCOPED_TRACE(f.ext);
    // The destination lies inside the folder being packed. It is deleted at the end of each round:
    // an archive left over from the format before would be an ordinary file of the source, and its
    // "self." name would fail the search below.
    const std::string dest = docs + "/self." + f.ext;
    ASSERT_TRUE(run_pack({docs}, dest, f.format, keep_going));
    for (const std::string& p : listed_paths(dest)) {
      EXPECT_EQ(p.find("self."), std::string::npos) << p;
      EXPECT_EQ(p.find(".dorvane-pack-"), std::string::npos) << p;
    }
    EXPECT_TRUE(pack_leftovers(docs).empty());
    ::unlink(dest.c_str());
  }
  // The check against the disk, with no archive left inside the folder any more.
  ASSERT_TRUE(run_pack({docs}, docs + "/again.zip", PackFormat::Zip, keep_going));
  ::rename((docs + "/again.zip").c_str(), (tmp / "again.zip").c_str());
  // The archive was written inside docs and then moved out, so the folder on disk again holds just
  // what was packed when the two are compared.
  EXPECT_EQ(python_check(tmp / "again.zip", "zip", {docs}), "");
}

TEST(PackRules, ProgressPerChunkAndCancellationLeavesNothing) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "src");
  write_file(tmp / "src/empty", "");
  std::string big(1 << 20, '\0');
  // The factor 7 gives a cycle of 256 bytes, and the shifted term moves it on by one every 512
  // bytes, so neighbouring blocks differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  write_file(tmp / "src/big", big);
  for (const Fmt& f : kOwnFormats) {
    SCOPED_TRACE(f.ext);
    // Progress: the cumulative count grows by at most one chunk per call.
    std::vector<std::pair<std::string, std::uint64_t>> calls;
    const std::string dest = tmp / (std::string("p.") + f.ext);
    ASSERT_TRUE(
        run_pack({tmp / "src/empty", tmp / "src/big"}, dest, f.format, [&](std::string_view n, std::uint64_t b) {
          // The name is copied because the view is only known to be valid during the call.
          calls.emplace_back(std::string(n), b);
          return true;
        }));
    // Largest growth allowed between two calls, in bytes read from the sources and not in
    // compressed bytes. The 1 MiB file therefore needs at least 4 reports in zip and 128 in the
    // tar formats.
    const std::uint64_t step = f.format == PackFormat::Zip ? 256 * 1024 : 8192;
    std::uint64_t last = 0;
    std::size_t empty_calls = 0;
    // The count runs on across items and doesn't restart with each file, so one running value
    // serves both files and must end at the size of the big one, the other being empty.
    for (const auto& [n, b] : calls) {
      if (n == "empty") ++empty_calls;
      EXPECT_GE(b, last);
      EXPECT_LE(b - last, step);
      last = b;
    }
    EXPECT_EQ(last, big.size());
    // An empty file reports nothing in zip and once (its end) in tar.
    EXPECT_EQ(empty_calls, f.format == PackFormat::Zip ? 0u : 1u);

    // Cancelled on the second call: "cancelled", and neither archive nor temporary file.
    int n = 0;
    const std::string cancelled = tmp / (std::string("c.") + f.ext);
    // The first call returns true and the second false. That n is still 2 afterwards shows that
    // the callback isn't called again once it has refused.
    auto r = run_pack({tmp / "src"}, cancelled, f.format, [&](std::string_view, std::uint64_t) { return ++n < 2; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(exists(cancelled));
    EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
  }
}

TEST(PackRules, AFileThatShrinksWhileItIsPackedFailsTheWholePacking) {
  // The file is cut at the first report of its own bytes: by then the first part was read
  // (ahead, or straight from the file), and the rest comes from the shorter file. Whatever
  // is left of it, the entry would hold fewer bytes than the file had when it was opened.
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "src");
  write_file(tmp / "src/small", "kept whole");
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 10));
  // 204807, 102400 and 0 bytes are left of 1048576. A tar report covers at most 8192 bytes, so
  // with the first two cuts there is still content to read after the first report; the last leaves
  // an empty file.
  const std::size_t cut_to[] = {(200 << 10) + 7, 100 << 10, 0};
  for (const Fmt& f : kOwnFormats) {
    for (const std::size_t cut : cut_to) {
      SCOPED_TRACE(fmt::format("{}, cut to {}", f.ext, cut));
      // Written anew each round, since the round before left it cut.
      write_file(tmp / "src/long", data);
      const std::string dest = tmp / (std::string("shrunk.") + f.ext);
      bool cut_done = false;
      auto r = run_pack({tmp / "src"}, dest, f.format, [&](std::string_view name, std::uint64_t) {
        // Items carry the source folder's name, hence "src/long". The small file may be reported
        // before or after it, so the cut waits for the right name, and the flag keeps it to one
        // time.
        if (name == "src/long" && !cut_done) {
          cut_done = true;
          EXPECT_EQ(::truncate((tmp / "src/long").c_str(), static_cast<off_t>(cut)), 0);
        }
        return true;
      });
      // Shows that the callback really cut the file, so the failure expected next comes from the
      // shrinking.
      EXPECT_TRUE(cut_done);
      ASSERT_FALSE(r) << "packed as if whole";
      EXPECT_EQ(r.error(), "src/long: the file became shorter while it was packed");
      EXPECT_FALSE(exists(dest));
      EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
    }
  }
}

TEST(PackRules, AZipEntryIsNeverShorterThanItsFileWasWhenOpened) {
  // Read straight from the file (no bytes read ahead): the file was opened at 300 KiB and
  // has 1 byte, or nothing, by the time the writer reads it.
  TempDir tmp;
  // With 1 byte or none the shortage shows in the first read. 262145 bytes fill a whole 256 KiB
  // step and leave one byte for the next, so there the shortage comes only after a full step has
  // gone well.
  for (const off_t left : {off_t{1}, off_t{0}, off_t{(256 << 10) + 1}}) {
    SCOPED_TRACE(left);
    write_file(tmp / "f", std::string(300 << 10, 'x'));
    // Opened before it is cut: the descriptor stays on the same file and sees its new length, as
    // it would if another program shortened it during packing.
    const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::truncate((tmp / "f").c_str(), left), 0);
    const int out_fd = ::open((tmp / "out.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out_fd, 0);
    FileSink out(out_fd);
    FdSource in(fd);
    ZipWriter zip(out, -1);
    // The size passed is the promised 307200 bytes, whatever the file holds by now; the writer has
    // to notice the difference from its reads. The mode 0100644 is a regular file with rw-r--r--.
    auto r = zip.add_file("dir/f", in, 300 << 10, 0100644, 1600000000, [](std::uint64_t) { return true; });
    ::close(fd);
    ::close(out_fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "dir/f: the file became shorter while it was packed");
  }
}

TEST(PackRules, ADestinationHoldingANulByteIsRefusedInEveryFormat) {
  // Cut at the NUL, the text would name another file ("new.zip"), which nobody asked for.
  TempDir tmp;
  write_file(tmp / "src.txt", "data");
  write_file(tmp / "taken.zip", "mine");
  const Fmt all[] = {{PackFormat::Zip, "zip"},
                     {PackFormat::TarGz, "tar.gz"},
                     {PackFormat::TarXz, "tar.xz"},
                     {PackFormat::TarZst, "tar.zst"},
                     {PackFormat::SevenZip, "7z"}};
  for (const Fmt& f : all) {
    // "new.zip" is free and "taken.zip" exists. Both must give the NUL error: a check that stopped
    // at the NUL would instead pack to the first and report the second as existing. In the other
    // formats both names are free.
    for (const std::string stem : {"new", "taken"}) {
      SCOPED_TRACE(fmt::format("{}.{}", stem, f.ext));
      std::string dest = tmp / (stem + "." + f.ext);
      // The length is needed: one NUL and four characters make 5. Built from the literal alone,
      // the view would end at the NUL and nothing would be appended.
      dest += std::string_view("\0.bak", 5);
      auto r = run_pack({tmp / "src.txt"}, dest, f.format, keep_going);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kNulInPathText);
    }
    // The name that would appear if the path had been cut at the NUL.
    EXPECT_FALSE(exists(tmp / (std::string("new.") + f.ext)));
  }
  EXPECT_EQ(dorvane::test::read_file(tmp / "taken.zip"), "mine");
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

TEST(PackRules, NoSourcesGiveEmptyArchives) {
  TempDir tmp;
  for (const Fmt& f : kOwnFormats) {
    const std::string dest = tmp / (std::string("e.") + f.ext);
    // The only source doesn't exist and is left out, so there is nothing to pack, and that still
    // counts as success with a readable archive.
    ASSERT_TRUE(run_pack({tmp / "does-not-exist"}, dest, f.format, keep_going)) << f.ext;
    EXPECT_TRUE(listed_paths(dest).empty()) << f.ext;
  }
  // Python exits with the number of entries, so 0 means both that the file opens as a zip and that
  // it is empty. An unreadable file raises an exception and gives another exit code.
  EXPECT_EQ(run("/usr/bin/python3 -c 'import zipfile,sys; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                tmp / "e.zip" + "'"),
            0);
  std::string out;
  EXPECT_EQ(run("tar -tJf '" + tmp / "e.tar.xz" + "'", &out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST(PackRules, MissingParentFolderFailsWithTheSystemsText) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  auto r = run_pack({tmp / "f"}, tmp / "no/such/out.zip", PackFormat::Zip, keep_going);
  ASSERT_FALSE(r);
  // The text is the system's message for ENOENT followed by its number, 2. It is about the
  // destination's folder, as the source exists.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(PackZip64, MoreThan65535EntriesUseTheZip64EndRecords) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "many");
  // The plain end record counts entries in 16 bits, up to 65535. The 70000 files and the entry of
  // their folder make 70001.
  const int kFiles = 70000;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((tmp / "many/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string dest = tmp / "many.zip";
  ASSERT_TRUE(run_pack({tmp / "many"}, dest, PackFormat::Zip, keep_going));
  std::string out;
  // Three readers check the archive: unzip tests the entries, Python counts them, and the
  // project's own listing must arrive at the same number.
  EXPECT_EQ(run("unzip -tq '" + dest + "'", &out), 0) << out;
  EXPECT_EQ(run("/usr/bin/python3 -c 'import zipfile,sys; n=len(zipfile.ZipFile(sys.argv[1]).infolist()); "
                "sys.exit(0 if n == 70001 else 1)' '" +
                    dest + "'",
                &out),
            0)
      << out;
  auto l = build_listing(dest, 0);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->size(), static_cast<std::size_t>(kFiles + 1));
}

// Deflating 4 GiB takes tens of seconds: run with DORVANE_LARGE_TESTS=1.
TEST(PackZip64, AFileOver4GiBIsWrittenWithZip64Sizes) {
  // Only the presence of the variable counts, so setting it to any value, even an empty one, runs
  // the test.
  if (std::getenv("DORVANE_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set DORVANE_LARGE_TESTS=1 to deflate 4 GiB";
  TempDir tmp;
  const std::string big = tmp / "sparse.bin";
  // The comma operator creates the file first and then yields its path. truncate extends it to
  // 4294967305 bytes, 10 more than a 32-bit size can hold, and the part after "head" reads as
  // zeros without having been written.
  ASSERT_EQ(::truncate((write_file(big, "head"), big).c_str(), 4294967295LL + 10), 0);
  const std::string dest = tmp / "big.zip";
  ASSERT_TRUE(run_pack({big}, dest, PackFormat::Zip, keep_going));
  std::string out;
  EXPECT_EQ(run("unzip -tq '" + dest + "'", &out), 0) << out;
  EXPECT_EQ(run("/usr/bin/python3 -c 'import zipfile,sys; i=zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                "sys.exit(0 if i.file_size == 4294967305 else 1)' '" +
                    dest + "'",
                &out),
            0)
      << out;
  auto l = build_listing(dest, 0);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->at(0).size, 4294967305ull);
}

TEST(Pack7z, TheProgramPacksTheTreeWithLinks) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  TempDir tmp;
  const std::string docs = make_source_tree(tmp.path());
  const std::string dest = tmp / "out.7z";
  std::uint64_t last = 0;
  ASSERT_TRUE(run_pack({docs}, dest, PackFormat::SevenZip, [&](std::string_view, std::uint64_t b) {
    last = b;
    return true;
  }));
  std::string out;
  EXPECT_EQ(run(test::sevenzip_program() + " t '" + dest + "'", &out), 0) << out;
  const auto paths = listed_paths(dest);
  EXPECT_TRUE(std::find(paths.begin(), paths.end(), "docs/sub/deeper/run.sh") != paths.end());
  // The symbolic link must be listed as an entry of its own.
  EXPECT_TRUE(std::find(paths.begin(), paths.end(), "docs/link") != paths.end());
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
  // A source that is missing makes 7-Zip fail, and nothing remains.
  auto r = run_pack({tmp / "missing"}, tmp / "m.7z", PackFormat::SevenZip, keep_going);
  ASSERT_FALSE(r);
  // Here a missing source is an error, while the project's own formats leave it out and succeed.
  EXPECT_EQ(r.error(), "7z couldn't create the archive");
  EXPECT_FALSE(exists(tmp / "m.7z"));
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

TEST(Pack7z, EverySourceIsPackedFromItsOwnFolder) {
  // Sources from different folders, where the first one's folder holds a file of the same
  // name as a later source; and names that read like switches.
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "a");
  dorvane::test::make_dirs(tmp / "b/docs");
  write_file(tmp / "a/x.txt", "a's x");
  write_file(tmp / "a/y.txt", "a's y, not chosen");
  write_file(tmp / "a/-r", "a's -r");
  write_file(tmp / "b/y.txt", "b's y");
  write_file(tmp / "b/-y", "b's -y");
  write_file(tmp / "b/docs/d.txt", "b's d");
  // Reads one member back through the program. -so sends the content to standard output, and
  // errors are dropped so that the text is the content alone. "--" ends the switches, without
  // which a name such as "-y" would be taken for one.
  auto member = [&](const std::string& archive, const std::string& name) {
    std::string out;
    EXPECT_EQ(run(test::sevenzip_program() + " x -so -- '" + archive + "' '" + name + "' 2>/dev/null", &out), 0);
    return out;
  };
  // In the first case a/y.txt exists but wasn't chosen: if all names were looked up in the first
  // source's folder, "y.txt" would hold "a's y, not chosen" in place of "b's y". The second case
  // takes both sources from one folder, one of them named like a switch.
  struct Case {
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, std::string>> members;  // name, content
  } cases[] = {
      {{tmp / "a/x.txt", tmp / "b/y.txt", tmp / "b/-y", tmp / "b/docs"},
       {{"x.txt", "a's x"}, {"y.txt", "b's y"}, {"-y", "b's -y"}, {"docs/d.txt", "b's d"}}},
      {{tmp / "a/x.txt", tmp / "a/-r"}, {{"x.txt", "a's x"}, {"-r", "a's -r"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dest = tmp / fmt::format("out{}.7z", ++n);
    SCOPED_TRACE(dest);
    ASSERT_TRUE(run_pack(c.sources, dest, PackFormat::SevenZip, keep_going));
    std::vector<std::string> want;
    for (const auto& [name, content] : c.members) {
      want.push_back(name);
      EXPECT_EQ(member(dest, name), content) << name;
    }
    // The members list only what has content to compare, but the archive also has an entry for the
    // folder docs, so its name is added where that folder was packed.
    if (std::find(want.begin(), want.end(), "docs/d.txt") != want.end()) want.push_back("docs");
    std::sort(want.begin(), want.end());
    // Comparing the whole list also shows that nothing beyond the chosen sources got in.
    EXPECT_EQ(listed_paths(dest), want);
  }
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

}  // namespace
}  // namespace dorvane::archive
