// The 7-Zip program's technical listing, its progress protocol and how it is found, with
// fake programs in a private PATH so that every case is deterministic.
#include "archive/sevenzip.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "archive/extract.h"
#include "archive/fixture.h"
#include "archive/listing.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

// Eleven blocks go in and ten entries come out: dir/../x is dropped because its path climbs with
// "..", while ./a is kept as a. Without a Unix mode in the attributes, files get 0644 and folders
// 0755.
TEST(SevenZipListing, Blocks) {
  std::string out =
      "Path = docs\nFolder = +\nSize = \nModified = 2024-03-05 14:07:09.1234567\n\n"
      "Path = a.txt\r\nSize = +12\r\nAttributes = A_ -rw-r--r--\r\n\n"
      "Path = d2\nAttributes = D_ drwxr-xr-x\n\n"
      "Path = l\nAttributes = A_ lrwxrwxrwx\nSymbolic Link = ../target\nSize = 9\n\n"
      "Path = one\nAttributes = A\n\n"
      "Path = dirattr\nAttributes = D\n\n"
      "Path = rarlike\nAttributes =  -rwxr-x---\n\n"
      "Path = dir/../x\nSize = 3\n\n"
      "Path = ./a\nSize = x\n\n"
      "Path = big\nSize = 18446744073709551616\n\n"
      "Path = later\nPath = ignored\npath = no\n\n";
  // Sizes that are no number or don't fit 64 bits count as 0: the one of big is 2^64, one more
  // than fits. In the block of later the first Path wins, and the lower-case key is passed over.
  auto l = parse_7z_listing(out);
  // Has to stop the test on a mismatch, as the loop below indexes want, which has ten rows, by the
  // size of l.
  ASSERT_EQ(l.size(), 10u);
  struct Want {
    const char* path;
    std::uint32_t mode;
    std::uint64_t size;
    bool is_dir;
    std::optional<std::string> link;
  } want[] = {
      {"docs", 040755, 0, true, std::nullopt},      {"a.txt", 0100644, 12, false, std::nullopt},
      {"d2", 040755, 0, true, std::nullopt},        {"l", 0120777, 9, false, "../target"},
      {"one", 0100644, 0, false, std::nullopt},     {"dirattr", 040755, 0, true, std::nullopt},
      {"rarlike", 0100750, 0, false, std::nullopt}, {"a", 0100644, 0, false, std::nullopt},
      {"big", 0100644, 0, false, std::nullopt},     {"later", 0100644, 0, false, std::nullopt},
  };
  for (std::size_t i = 0; i < l.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(l[i].path, want[i].path);
    EXPECT_EQ(l[i].mode, want[i].mode) << std::oct << l[i].mode;
    EXPECT_EQ(l[i].size, want[i].size);
    EXPECT_EQ(l[i].is_dir, want[i].is_dir);
    EXPECT_EQ(l[i].link, want[i].link);
  }
  // TZ=UTC in the suites.
  EXPECT_EQ(l[0].mtime, 1709647629);
  // A block without Modified has time 0.
  EXPECT_EQ(l[1].mtime, 0);
}

// The listing is parsed as it arrives, cut wherever the pipe happens to cut it: between the
// two line feeds that end a block, inside a line, inside a character, or byte by byte.
TEST(SevenZipListing, PiecesOfAnySizeGiveTheWholeListing) {
  // Holds an extra blank line between two blocks and a last block without the blank line that
  // would end it, so finish() has to deliver that one.
  const std::string out =
      "Path = docs\nFolder = +\nModified = 2024-03-05 14:07:09.1234567\n\n"
      "Path = caf\xc3\xa9.txt\nSize = 5\nAttributes = A_ -rw-------\n\n\n"
      "Path = bad\xff\xfe name\nSize = 7\n\n"
      "Path = ../out\nSize = 1\n\n"
      "Path = last\r\nSize = 2\r\n";
  std::uint64_t whole_unsafe = 0;
  const auto whole = parse_7z_listing(out, &whole_unsafe);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[1].path, "caf\xc3\xa9.txt");
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(whole[2].path, "bad\xef\xbf\xbd\xef\xbf\xbd name");
  // Counts ../out, which is left out of the entries: five blocks, four entries.
  EXPECT_EQ(whole_unsafe, 1u);
  auto same = [&](const std::vector<ArchiveEntry>& got) {
    if (got.size() != whole.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i].path != whole[i].path || got[i].size != whole[i].size || got[i].mode != whole[i].mode ||
          got[i].mtime != whole[i].mtime || got[i].is_dir != whole[i].is_dir)
        return false;
    return true;
  };
  for (std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
    SevenZipListingParser parser;
    for (std::size_t at = 0; at < out.size(); at += step) parser.feed(std::string_view(out).substr(at, step));
    EXPECT_TRUE(same(parser.finish())) << "pieces of " << step;
    EXPECT_EQ(parser.unsafe(), 1u);
  }
  // Both ends are included, so the first or the second piece may also be empty.
  for (std::size_t cut = 0; cut <= out.size(); ++cut) {
    SevenZipListingParser parser;
    parser.feed(std::string_view(out).substr(0, cut));
    parser.feed(std::string_view(out).substr(cut));
    EXPECT_TRUE(same(parser.finish())) << "cut at " << cut;
  }
}

// The answer is the last line that isn't blank, without its line ending; text of white space alone
// falls back to a fixed message.
TEST(SevenZipListing, ErrorText) {
  EXPECT_EQ(sevenzip_error_text("ERROR: x.7z\nCan not open the file as archive\r\n\n\n"),
            "Can not open the file as archive");
  EXPECT_EQ(sevenzip_error_text(" \n\t"), "7z failed");
  EXPECT_EQ(sevenzip_error_text(""), "7z failed");
}

// A line counts only if it starts with a whole number and a percent sign; one plus before it is
// allowed, a minus or a fraction isn't. The name is what stands between the first separator and
// the next, so "a - b.txt" gives just "a". The twenty nines don't fit 64 bits and give no value
// instead of a wrapped one.
TEST(SevenZipProgress, ProgressLines) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> pct;
    const char* name;
  } cases[] = {
      {"45% 12 - dir/file.txt", 45, "dir/file.txt"},
      {"100%", 100, ""},
      {"12% 3 - a - b.txt", 12, "a"},
      {"+7%", 7, ""},
      {"7.5%", std::nullopt, ""},
      {"-7%", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"+%", std::nullopt, ""},
      {"ERROR: Data Error : x", std::nullopt, ""},
      {"99999999999999999999%", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_progress_line(c.text, " - ");
    ASSERT_EQ(p.has_value(), c.pct.has_value()) << c.text;
    if (p) {
      EXPECT_EQ(p->percent, *c.pct) << c.text;
      EXPECT_EQ(p->name, c.name) << c.text;
    }
  }
  EXPECT_EQ(parse_progress_line("3% 1 + new/x.txt", " + ")->name, "new/x.txt");
  // Backspaces are taken away without erasing the character before them: the percent sign stays.
  EXPECT_EQ(strip_backspaces("\b\b12%\b"), "12%");
}

TEST(SevenZipProgress, ChunksEndAtCarriageReturnLineFeedAndBackspace) {
  MemoryReader in("10% 1 - a\b\b\b   \b\b\b20% 2 - b\rERROR: bad\nend");
  std::vector<std::string> chunks;
  for (;;) {
    std::string c;
    auto n = read_7z_output_line(in, c);
    ASSERT_TRUE(n);
    // Zero means the end of the output; an unfinished last piece such as "end" is delivered before
    // that.
    if (*n == 0) break;
    chunks.push_back(c);
  }
  // How the blanks and backspaces between the two progress texts are cut isn't fixed here, so the
  // later chunks are counted from the back. Each chunk keeps the character that ended it.
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks.front(), "10% 1 - a\b");
  EXPECT_EQ(chunks[chunks.size() - 3], "20% 2 - b\r");
  EXPECT_EQ(chunks[chunks.size() - 2], "ERROR: bad\n");
  EXPECT_EQ(chunks.back(), "end");
}

// A folder of fake 7-Zip programs placed alone on PATH.
class FakeSevenZip : public ::testing::Test {
 protected:
  dorvane::test::TempDir dir;
  // The interpreter is given by its full path, so a fake starts even when PATH holds nothing but
  // this folder.
  void program(const std::string& name, const std::string& body) {
    std::string p = dir / name;
    dorvane::test::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // The fakes come first and win over an installed program of the same name; the system folders
  // let their scripts call tools such as sleep.
  std::string path_with_sh() { return dir.path() + ":/usr/bin:/bin"; }
};

// PATH is this folder alone, so a 7-Zip installed on the machine can't answer. 7za is found while
// it is the only one that can run, and 7z goes before it once that can run too.
TEST_F(FakeSevenZip, ProbeOrder) {
  program("7za", "exit 0");
  {
    test::ScopedEnv env("PATH", dir.path());
    EXPECT_EQ(find_7z_program(), Result<std::string>("7za"));
  }
  // A file that may not be run and a folder of the name are passed over, as they would not start.
  dorvane::test::write_file(dir / "7z", "not a program\n");
  ::chmod((dir / "7z").c_str(), 0644);
  dorvane::test::make_dirs(dir / "7zz");
  {
    test::ScopedEnv env("PATH", dir.path());
    EXPECT_EQ(find_7z_program(), Result<std::string>("7za"));
  }
  program("7z", "exit 2");  // a program that fails still counts as installed
  test::ScopedEnv env("PATH", dir.path());
  EXPECT_EQ(find_7z_program(), Result<std::string>("7z"));
}

// The listing fails while the extraction, started beside it, would succeed: the listing's
// error is the answer and nothing the program wrote is moved in.
TEST_F(FakeSevenZip, AFailedListingStopsAnExtractionStartedBesideIt) {
  // Listing fails with its message on stderr. Extraction finds the folder in its -o argument, with
  // ${a#-o} cutting off the switch, writes a file there and succeeds, so there is something that
  // could wrongly be moved in.
  program("7z",
          "case \"$1\" in\n"
          "l) printf 'ERROR: broken.7z\\nHeaders Error\\n' >&2; exit 2 ;;\n"
          "x) for a; do case \"$a\" in -o*) printf x > \"${a#-o}/made\" ;; esac; done; exit 0 ;;\n"
          "esac");
  const std::string archive = dir / "broken.7z", dest = dir / "dest";
  dorvane::test::write_file(archive, "7z\xbc\xaf\x27\x1c not really");
  dorvane::test::make_dirs(dest);
  clear_listing_cache();
  test::ScopedEnv env("PATH", path_with_sh());
  auto r = run_extract(archive, {""}, "", dest, ignore_progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Headers Error");
  EXPECT_EQ(dorvane::test::names_in(dest), std::vector<std::string>{}) << "nothing moved in, no work folder left";
}

TEST_F(FakeSevenZip, ListingFailureUsesTheLastErrorLine) {
  // Succeeds when called with i and fails for everything else. The blank line after the message
  // checks that the last line with text is taken, not simply the last line.
  program("7z", "[ \"$1\" = i ] && exit 0\nprintf 'ERROR: x.7z\\nBreak signaled\\n\\n' >&2\nexit 2");
  test::ScopedEnv env("PATH", path_with_sh());
  // The archive must exist as a file: anything else is refused before the program runs.
  dorvane::test::write_file(dir / "x.7z", "");
  auto l = list_7z_archive(dir / "x.7z");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "Break signaled");
}

TEST_F(FakeSevenZip, ProgressProtocol) {
  // Progress redrawn with backspaces, as 7-Zip does on a pipe, then an error line.
  program("7z",
          "printf '  0%%\\b\\b\\b\\b    \\b\\b\\b\\b 45%% 12 - dir/file.txt\\b\\b\\b'\n"
          "printf '100%% 13 - last.txt\\r'\n"
          "printf 'ERROR: Data Error : dir/file.txt\\n'\nexit \"${CODE:-2}\"");
  test::ScopedEnv env("PATH", path_with_sh());
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  auto cb = [&](std::string_view name, std::uint64_t bytes) {
    seen.emplace_back(std::string(name), bytes);
    return true;
  };
  // With a total of 1000, 45% is reported as 450 bytes. The leading "0%" has no name yet and is
  // reported with an empty one; the blanks that wipe it and the ERROR line cause no report.
  auto st = run_7z_with_progress("7z", {"x"}, SevenZipRun::Extract, 1000, cb);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "ERROR: Data Error : dir/file.txt");
  std::vector<std::pair<std::string, std::uint64_t>> want{{"", 0}, {"dir/file.txt", 450}, {"last.txt", 1000}};
  // Compared before the further runs below, which add to the same list.
  EXPECT_EQ(seen, want);
  {
    // The exit status decides whether the run failed; the ERROR line only supplies the text once
    // it has.
    test::ScopedEnv code("CODE", "0");
    EXPECT_TRUE(run_7z_with_progress("7z", {"x"}, SevenZipRun::Extract, 1000, cb));  // an ERROR line with exit 0
  }
  // CODE is back to its former value here. The fake prints the same ERROR line as before, but a
  // pack run answers with its own fixed text.
  auto pack = run_7z_with_progress("7z", {"a"}, SevenZipRun::Pack, 1000, cb);
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), "7z couldn't create the archive");
  // With no ERROR line in the output, a failed extraction falls back to a fixed text as well.
  program("7z", "printf 'nothing useful\\n'\nexit 2");
  auto plain = run_7z_with_progress("7z", {"x"}, SevenZipRun::Extract, 1000, cb);
  EXPECT_EQ(plain.error(), "7z couldn't extract this archive");
}

TEST_F(FakeSevenZip, CancelKillsTheProgram) {
  // exec: the shell becomes the sleeper, so the kill leaves no orphan holding our output.
  program("7z", "printf ' 5%% 1 - a\\r'\nexec sleep 30");
  test::ScopedEnv env("PATH", path_with_sh());
  auto start = std::chrono::steady_clock::now();
  // The callback refuses at the first report, while the program would go on for 30 seconds.
  // Returning in under 10 shows that it was stopped and not waited for.
  auto st = run_7z_with_progress("7z", {"x"}, SevenZipRun::Extract, 100,
                                 [](std::string_view, std::uint64_t) { return false; });
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "cancelled");
  EXPECT_LT(secs, 10);
}

// In all three commands -spd turns off wildcard matching and "--" ends the switches, so x* means
// the member of that name and a name starting with a dash isn't read as a switch.
TEST(SevenZipArgs, NamesAreNeverPatterns) {
  auto m = sevenzip_member_args("/a.7z", "x*");
  EXPECT_EQ(m, (std::vector<std::string>{"x", "-so", "-sccUTF-8", "-spd", "--", "/a.7z", "x*"}));
  // The empty name adds no argument. -bsp1 and -bse1 send progress and errors to stdout, and -bso0
  // silences the ordinary output, so one pipe carries both in the order they were written.
  auto x = sevenzip_extract_args("/d/.t", "/a.7z", {"", "q?"});
  EXPECT_EQ(x, (std::vector<std::string>{"x", "-y", "-bsp1", "-bso0", "-bse1", "-sccUTF-8", "-spd", "-o/d/.t", "--",
                                         "/a.7z", "q?"}));
  // Packing adds -snl, which stores symbolic links as links instead of the files they point to.
  auto p = sevenzip_pack_args("/n.7z", {"a*b"});
  EXPECT_EQ(p, (std::vector<std::string>{"a", "-y", "-bsp1", "-bso0", "-bse1", "-snl", "-sccUTF-8", "-spd", "--",
                                         "/n.7z", "a*b"}));
}

}  // namespace
}  // namespace dorvane::archive
