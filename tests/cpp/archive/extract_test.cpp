// Extraction into a folder: trees compared byte for byte with what unzip, tar and 7-Zip
// write; selection and prefix; modes, times and links; progress and cancellation; and
// hostile archives, none of which may write outside the destination.
#include "archive/extract.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "archive/listing.h"
#include "archive/work_folder.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using test::fixture;
using test::sh;

// Short contents as they are, longer ones by size and hash (a failure stays readable).
std::string content_digest(const std::string& bytes) {
  if (bytes.size() <= 16) return bytes;
  return std::to_string(bytes.size()) + "#" + std::to_string(std::hash<std::string>{}(bytes));
}

// Every entry below root: type, permissions, content or link target, and a file's time.
// A time at or after `now_from` is written as "now": members the archive gives no time
// (devices and FIFOs, written as plain files) get the clock's, which differs from one
// extraction to the next whenever a second ends between them.
std::map<std::string, std::string> snapshot(const std::string& root, bool with_times = true, std::time_t now_from = 0) {
  std::map<std::string, std::string> out;
  std::vector<std::string> todo{""};
  while (!todo.empty()) {
    std::string rel = todo.back();
    todo.pop_back();
    DIR* d = ::opendir((root + "/" + rel).c_str());
    if (!d) continue;
    while (struct dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      std::string r = rel.empty() ? n : rel + "/" + n;
      std::string full = root + "/" + r;
      struct stat st;
      ::lstat(full.c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        out[r] = "dir";
        todo.push_back(r);
      } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t len = ::readlink(full.c_str(), buf, sizeof buf);
        out[r] = "link " + std::string(buf, len > 0 ? len : 0);
      } else if (!S_ISREG(st.st_mode)) {
        out[r] = "special";  // never opened: a FIFO would block the reader
      } else {
        const std::string time = !with_times                               ? std::string()
                                 : now_from > 0 && st.st_mtime >= now_from ? std::string("now")
                                                                           : std::to_string(st.st_mtime);
        out[r] = "file " + std::to_string(st.st_mode & 0777) + " " + time + " " +
                 content_digest(dorvane::test::read_file(full));
      }
    }
    ::closedir(d);
  }
  return out;
}

using dorvane::test::exists;

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask = ::umask(022);
    clear_listing_cache();
  }
  void TearDown() override { ::umask(old_umask); }
  Status extract(const std::string& archive, std::vector<std::string> items, std::string prefix,
                 const std::string& dest) {
    return run_extract(archive, std::move(items), std::move(prefix), dest, ignore_progress);
  }
  dorvane::test::TempDir work;
  mode_t old_umask = 022;
};

TEST_F(Extract, TreesMatchWhatTheReferenceToolsWrite) {
  struct Case {
    std::string fixture;
    std::string reference;  // shell command run in the reference folder; {} is the archive
    bool needs_7z;
  } cases[] = {
      {"basic.zip", "unzip -q {}", false},   {"zsel.zip", "unzip -q {}", false},
      {"tree.tar.gz", "tar -xzf {}", false}, {"tree.tar.zst", "tar --zstd -xf {}", false},
      {"ustar.tar", "tar -xf {}", false},    {"tree.7z", "7z x -bso0 -bsp0 {}", true},
  };
  const bool have_7z = !test::sevenzip_program().empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    if (c.needs_7z && !have_7z) continue;
    const std::string ours = work / (c.fixture + ".ours"), ref = work / (c.fixture + ".ref");
    ASSERT_TRUE(extract(fixture(c.fixture), {""}, "", ours));
    dorvane::test::make_dirs(ref);
    std::string cmd = c.reference;
    cmd.replace(cmd.find("{}"), 2, "'" + fixture(c.fixture) + "'");
    ASSERT_EQ(sh("cd '" + ref + "' && umask 022 && " + cmd), 0) << cmd;
    const auto a = snapshot(ours);
    auto b = snapshot(ref);
    // The one name that is not UTF-8 is written as text, the way the panels list it: zip
    // names read as code page 437, tar names with the bad byte replaced. (7-Zip writes
    // both trees itself.)
    if (auto raw = c.needs_7z ? decltype(b)::node_type() : b.extract("caf\x82.txt"))
      b[c.fixture.ends_with(".zip") ? "caf\xC3\xA9.txt" : "caf\xEF\xBF\xBD.txt"] = raw.mapped();
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
  // The GNU tar with long names, a hard link and a sparse file, apart from the FIFO and
  // the device, which we write as plain files.
  const std::string ours = work / "gnu.ours", ref = work / "gnu.ref";
  ASSERT_TRUE(extract(fixture("gnu.tar"), {""}, "", ours));
  dorvane::test::make_dirs(ref);
  ASSERT_EQ(sh("cd '" + ref + "' && tar -xf '" + fixture("gnu.tar") + "'"), 0);
  auto a = snapshot(ours), b = snapshot(ref);
  for (const char* special : {"d/fifo", "d/null"}) {
    a.erase(special);
    b.erase(special);
  }
  EXPECT_EQ(a, b);
  struct stat s1, s2;
  ASSERT_EQ(::stat((ours + "/d/plain.txt").c_str(), &s1), 0);
  ASSERT_EQ(::stat((ours + "/d/hard.txt").c_str(), &s2), 0);
  EXPECT_EQ(s1.st_ino, s2.st_ino) << "the tar hard link is a hard link";
}

TEST_F(Extract, SelectionAndPrefix) {
  struct Case {
    std::vector<std::string> items;
    std::string prefix;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{""}, "", {"docs/a.txt", "docs/sub/b.txt", "docs2/c.txt", "other.txt", "docs/hard.txt"}, {}},
      {{}, "", {}, {"docs", "other.txt"}},
      {{"docs"}, "", {"docs/a.txt", "docs/sub/b.txt", "docs/hard.txt"}, {"docs2", "other.txt", "top-hard.txt"}},
      {{"/docs/"}, "", {"docs/a.txt", "docs/sub/b.txt"}, {"docs2"}},
      {{"docs/a.txt", "other.txt"}, "docs", {"a.txt"}, {"other.txt", "docs"}},
      // A hard link whose file was not selected, or lies outside the prefix, is written
      // with that file's data; the file itself is not.
      {{"top-hard.txt"}, "", {"top-hard.txt"}, {"other.txt"}},
      {{"docs/hard.txt"}, "docs", {"hard.txt"}, {"a.txt", "docs"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dest = work / ("sel" + std::to_string(n++));
    for (const char* archive : {"sel.tar", "zsel.zip"}) {
      SCOPED_TRACE(std::string(archive) + " case " + std::to_string(n));
      const std::string d = dest + archive;
      ASSERT_TRUE(extract(fixture(archive), c.items, c.prefix, d));
      for (const auto& p : c.present) {
        if (std::string(archive) == "zsel.zip" && p.find("hard") != std::string::npos) continue;
        EXPECT_TRUE(exists(d + "/" + p)) << p;
      }
      for (const auto& p : c.absent) EXPECT_FALSE(exists(d + "/" + p)) << p;
    }
  }
}

TEST_F(Extract, HardLinksChosenWithoutTheirFileGetItsData) {
  const std::string a = fixture("hardonly.tar");
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
  };
  // Two links out of another folder: the data once, the second a hard link to the first,
  // with the file's own permissions.
  std::vector<ExtractFailure> failures;
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  auto record = [&](std::string_view name, std::uint64_t bytes) {
    seen.emplace_back(std::string(name), bytes);
    return true;
  };
  ASSERT_TRUE(run_extract(a, {"other/h2", "other/h3"}, "other", work / "two", record, &failures));
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(snapshot(work / "two", false),
            (std::map<std::string, std::string>{{"h2", "file 416  alpha\n"}, {"h3", "file 416  alpha\n"}}));
  EXPECT_NE(inode(work / "two/h2"), 0u);
  EXPECT_EQ(inode(work / "two/h2"), inode(work / "two/h3"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"other/h2", 6}}));

  // A link beside its file, with the file above the prefix.
  ASSERT_TRUE(extract(a, {"src/h1"}, "src", work / "one"));
  EXPECT_EQ(snapshot(work / "one", false), (std::map<std::string, std::string>{{"h1", "file 416  alpha\n"}}));

  // Links to what is not a file in the archive fail one by one; the rest is written. A
  // link met before its file has nothing to copy from either.
  failures.clear();
  ASSERT_TRUE(run_extract(a, {"other"}, "", work / "all", ignore_progress, &failures));
  EXPECT_EQ(snapshot(work / "all", false),
            (std::map<std::string, std::string>{
                {"other", "dir"}, {"other/h2", "file 416  alpha\n"}, {"other/h3", "file 416  alpha\n"}}));
  std::vector<std::string> texts;
  for (const ExtractFailure& f : failures) texts.push_back(f.member + " | " + f.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "other/early | other/early: links to src/a.txt, which is not a file in this archive",
                       "other/tolink | other/tolink: links to src/l, which is not a file in this archive",
                       "other/dangling | other/dangling: links to nowhere.txt, which is not a file in this archive",
                       "other/up | other/up: links to ../up.txt, which is not a file in this archive"}));
  // Without a list to take them, the first is the call's error, after the rest was written.
  auto r = extract(a, {"other"}, "", work / "err");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "other/early: links to src/a.txt, which is not a file in this archive");
  EXPECT_EQ(dorvane::test::read_file(work / "err/other/h3"), "alpha\n");
}

TEST_F(Extract, ALaterMemberOfAPathSupersedesAnEarlierOne) {
  // sec: a link out of the tree, then a file; x: a file, then a link; h: a hard link,
  // then a file. Each path ends as its last member made it.
  const std::string box = work / "box", dest = box + "/dest";
  dorvane::test::make_dirs(box + "/outside");
  dorvane::test::write_file(box + "/outside/victim", "keep");
  ASSERT_TRUE(extract(fixture("supersede.tar"), {""}, "", dest));
  EXPECT_EQ(snapshot(dest, false),
            (std::map<std::string, std::string>{
                {"sec", "file 420  mine\n"}, {"x", "link elsewhere"}, {"h", "file 420  own\n"}}));
  EXPECT_EQ(dorvane::test::read_file(box + "/outside/victim"), "keep");
  // One member chosen alone, as the member cache does it, gives the same.
  ASSERT_TRUE(extract(fixture("supersede.tar"), {"sec"}, "", box + "/one"));
  EXPECT_EQ(snapshot(box + "/one", false), (std::map<std::string, std::string>{{"sec", "file 420  mine\n"}}));
}

TEST_F(Extract, ModesAreMaskedWithTheUmaskAndTimesKept) {
  const std::string dest = work / "m";
  ::umask(027);
  ASSERT_TRUE(extract(fixture("sel.tar"), {""}, "", dest));
  struct stat st;
  ASSERT_EQ(::stat((dest + "/docs/sub/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "0o104755: no set-user-id bit, and the umask applies";
  ASSERT_EQ(::stat((dest + "/other.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "an archive's 0666 does not make a world-writable file";
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(::stat((dest + "/docs2/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 0) << "a negative time becomes 1970";
  // A zip symbolic link's content becomes the link's target.
  ASSERT_TRUE(extract(fixture("zsel.zip"), {"l"}, "", work / "z"));
  char buf[64];
  ssize_t len = ::readlink((work / "z/l").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, len > 0 ? len : 0), "docs/a.txt");
}

TEST_F(Extract, ProgressPerChunkAndCancelDeletesTheMembersFile) {
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  auto record = [&](std::string_view name, std::uint64_t bytes) {
    seen.emplace_back(std::string(name), bytes);
    return true;
  };
  ASSERT_TRUE(run_extract(fixture("big.tar"), {""}, "", work / "p", record));
  const std::vector<std::pair<std::string, std::uint64_t>> want = {{"first.txt", 4},
                                                                   {"big.bin", 4 + 256 * 1024},
                                                                   {"big.bin", 4 + 512 * 1024},
                                                                   {"big.bin", 4 + 600 * 1024},
                                                                   {"after.txt", 4 + 600 * 1024 + 5}};
  EXPECT_EQ(seen, want);

  int calls = 0;
  auto cancel_second = [&](std::string_view name, std::uint64_t) { return !(name == "big.bin" && ++calls == 2); };
  auto r = run_extract(fixture("big.tar"), {""}, "", work / "c", cancel_second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_TRUE(exists(work / "c/first.txt"));
  EXPECT_FALSE(exists(work / "c/big.bin")) << "the cancelled member's file is removed";
  EXPECT_FALSE(exists(work / "c/after.txt"));
}

// Small files are written on threads of their own while the archive is read on; large
// ones on the reading thread. The tree is still the one tar writes, however the members
// of a path alternate between the two, and a file member above a later member's folder
// still stands in its way.
TEST_F(Extract, ManySmallFilesInManyFoldersGiveWhatTarWrites) {
  const std::string made = work / "made";
  dorvane::test::make_dirs(made);
  ASSERT_EQ(sh("cd '" + made +
               "' && python3 -c \"\n"
               "import tarfile, io\n"
               "def add(t, name, data, mode=0o644, mtime=1500000000):\n"
               "  i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; i.mtime = mtime\n"
               "  t.addfile(i, io.BytesIO(data))\n"
               "big = bytes(range(256)) * 1200\n"
               "with tarfile.open('many.tar.gz', 'w:gz', format=tarfile.GNU_FORMAT) as t:\n"
               "  for d in range(12):\n"
               "    for f in range(40):\n"
               "      add(t, 'd%02d/f%03d' % (d, f), (b'%d-%d ' % (d, f)) * (f * 7), 0o600 + f % 3 * 0o44,\n"
               "          1500000000 + d * 100 + f)\n"
               "  add(t, 'd03/f001', b'small again')\n"
               "  add(t, 'd03/f002', big)\n"
               "  add(t, 'd03/f002', b'small after big')\n"
               "  add(t, 'd05/f003', big + b'last', 0o640)\n"
               "  add(t, 'top', b'top')\n"
               "  add(t, 'd07/f004', b'from elsewhere')\n"
               "\""),
            0);
  const std::string ours = work / "ours", ref = work / "ref";
  ASSERT_TRUE(extract(made + "/many.tar.gz", {""}, "", ours));
  dorvane::test::make_dirs(ref);
  ASSERT_EQ(sh("cd '" + ref + "' && umask 022 && tar -xzf '" + made + "/many.tar.gz'"), 0);
  const auto a = snapshot(ours);
  EXPECT_EQ(a.size(), 12u * 40 + 12 + 1);
  EXPECT_EQ(a, snapshot(ref));
  EXPECT_EQ(dorvane::test::read_file(ours + "/d03/f002"), "small after big");
  EXPECT_EQ(dorvane::test::read_file(ours + "/d03/f001"), "small again");

  // The file "top", written by a thread, stands where a later member needs a folder.
  ASSERT_EQ(sh("cd '" + made +
               "' && python3 -c \"\n"
               "import tarfile, io\n"
               "with tarfile.open('blocked.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
               "  for n in ['a/%03d' % i for i in range(50)] + ['top', 'b/x'] + ['top/%03d' % i for i in range(3)]:\n"
               "    i = tarfile.TarInfo(n); i.size = 3; t.addfile(i, io.BytesIO(b'abc'))\n"
               "\""),
            0);
  auto r = extract(made + "/blocked.tar", {""}, "", work / "blocked");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "top: Is a directory (os error 21)") << "the text of a file where a folder is needed";
  EXPECT_TRUE(exists(work / "blocked/top"));
  EXPECT_TRUE(exists(work / "blocked/b/x"));
  EXPECT_EQ(snapshot(work / "blocked", false).size(), 50u + 4) << "everything before the member that failed";
}

// A file that cannot be written fails the extraction with its own text even when the
// archive is read on past it, and even when a later member fails too.
TEST_F(Extract, TheFirstFileThatCannotBeWrittenGivesTheError) {
  const std::string made = work / "made";
  dorvane::test::make_dirs(made);
  ASSERT_EQ(sh("cd '" + made +
               "' && python3 -c \"\n"
               "import tarfile, io\n"
               "with tarfile.open('t.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
               "  for d in range(6):\n"
               "    for f in range(30):\n"
               "      i = tarfile.TarInfo('d%d/f%02d' % (d, f)); i.size = 100; t.addfile(i, io.BytesIO(b'x' * 100))\n"
               "\" && head -c $((512 * 301)) t.tar > cut.tar"),
            0);
  struct Case {
    std::string archive;
    std::string error;
  } cases[] = {
      {made + "/t.tar", "d1/f05: Is a directory (os error 21)"},
      // Cut in the middle of the fourth folder: the reading fails after the file did.
      {made + "/cut.tar", "d1/f05: Is a directory (os error 21)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    clear_listing_cache();
    const std::string dest = work / ("dest" + std::to_string(++n));
    // A folder stands where the member d1/f05 is to be written.
    dorvane::test::make_dirs(dest + "/d1/f05");
    auto r = extract(c.archive, {""}, "", dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    for (int f = 0; f < 30; ++f) EXPECT_TRUE(exists(dest + "/d0/f" + (f < 10 ? "0" : "") + std::to_string(f)));
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(exists(dest + "/d1/f0" + std::to_string(f)));
    EXPECT_FALSE(exists(dest + "/d1/f06")) << "the folder's files after the failure are not written";
  }
  // Without the folder in the way, the cut archive fails with the reader's own text, for
  // the member whose data is missing.
  clear_listing_cache();
  auto r = extract(made + "/cut.tar", {""}, "", work / "whole");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "d5/f00: invalid tar archive: unexpected end of archive");
}

TEST_F(Extract, HostileArchivesNeverWriteOutsideTheDestination) {
  // Every case extracts into work/box/dest; work/box/outside is what an archive may try to
  // reach, and must stay as it was.
  struct Case {
    std::string archive;
    std::string error;  // "" when the extraction succeeds
  } cases[] = {
      {"hostile.zip", ""},                          // "../evil.txt", "/abs.txt", "..\\win.txt", "a/../../up.txt"
      {"hostile.tar", ""},    {"linkdir.tar", ""},  // link evil -> ../outside, then evil/x.txt
      {"hardescape.tar", ""},                       // link esc -> ../outside, hard link h -> esc/target
      {"linkfile.tar", ""},                         // link s -> ../outside/victim, then a file s
      {"longer.zip", "*"},                          // a member longer than declared
      {"crc.zip", "*"},       {"truncated.zip", "*"}, {"cut-middle.tgz", "*"}, {"badlocal.zip", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string box = work / ("box-" + c.archive), dest = box + "/dest", outside = box + "/outside";
    dorvane::test::make_dirs(outside);
    dorvane::test::write_file(outside + "/target", "keep");
    dorvane::test::write_file(outside + "/victim", "keep");
    auto r = extract(fixture(c.archive), {""}, "", dest);
    if (c.error.empty()) EXPECT_TRUE(r) << r.error();
    else EXPECT_FALSE(r) << "a damaged archive is an error, not a silent result";
    EXPECT_EQ(snapshot(outside, false),
              (std::map<std::string, std::string>{{"target", "file 420  keep"}, {"victim", "file 420  keep"}}));
    struct stat st;
    ASSERT_EQ(::stat((outside + "/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "no hard link reaches a file outside";
    // Nothing but the destination and the untouched outside folder in the box.
    for (const auto& [name, what] : snapshot(box, false))
      EXPECT_TRUE(name.starts_with("dest") || name.starts_with("outside")) << name;
  }
  // Names are cleaned: "\\" is a plain character, absolute names land below the destination.
  EXPECT_TRUE(exists(work / "box-hostile.zip/dest/abs.txt"));
  EXPECT_TRUE(exists(work / "box-hostile.zip/dest/..\\win.txt"));
  EXPECT_FALSE(exists(work / "box-hostile.zip/evil.txt"));
  // The file below the link went into a real folder; the link was then left out.
  struct stat st;
  ASSERT_EQ(::lstat((work / "box-linkdir.tar/dest/evil").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(dorvane::test::read_file(work / "box-linkdir.tar/dest/evil/x.txt"), "inside\n");
  EXPECT_FALSE(exists(work / "box-hardescape.tar/dest/h"));
  EXPECT_FALSE(exists(work / "box-hardescape.tar/dest/h2")) << "a hard link to a link is left out";
  EXPECT_TRUE(exists(work / "box-hardescape.tar/dest/ok.txt"));
  // The file that came after the link of the same name is what stays.
  EXPECT_EQ(snapshot(work / "box-linkfile.tar/dest", false),
            (std::map<std::string, std::string>{{"s", "file 420  written\n"}}));
}

// When a member cannot be written, the error starts with its path in the archive, so that
// the user can tell which one failed; the rest of the text is the reader's or the system's.
TEST_F(Extract, TheFailedMemberIsNamedInTheError) {
  const std::string taken = work / "taken";
  dorvane::test::make_dirs(taken + "/other.txt");  // a folder where the file goes
  // big.tar ends in the middle of big.bin's data.
  const std::string whole = dorvane::test::read_file(fixture("big.tar"));
  dorvane::test::write_file(work / "cut-big.tar", whole.substr(0, 300 * 1024));
  struct Case {
    std::string archive;
    std::string item;
    std::string dest;
    std::string error;
  } cases[] = {
      {"crc.zip", "", work / "crc", "c.txt: invalid Zip archive: CRC mismatch for c.txt"},
      {"longer.zip", "", work / "longer", "grow.txt: invalid Zip archive: grow.txt is longer than its declared size"},
      {work / "cut-big.tar", "", work / "cut", "big.bin: invalid tar archive: unexpected end of archive"},
      {"sel.tar", "other.txt", taken, "other.txt: Is a directory (os error 21)"},
      // Failures of the archive itself, before or between members, name none.
      {"badlocal.zip", "", work / "badlocal", "invalid Zip archive: invalid local file header"},
      {"cut-middle.tgz", "", work / "cut-middle", "unexpected end of gzip data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto r = extract(c.archive.starts_with("/") ? c.archive : fixture(c.archive), {c.item}, "", c.dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Extract, ALinkAlreadyInTheDestinationIsNeverWrittenThrough) {
  const std::string dest = work / "dest", elsewhere = work / "elsewhere";
  dorvane::test::make_dirs(dest);
  dorvane::test::make_dirs(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dest + "/docs").c_str()), 0);
  auto r = extract(fixture("sel.tar"), {"docs/a.txt"}, "", dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "docs/a.txt: refusing to write through a symbolic link");
  EXPECT_TRUE(snapshot(elsewhere).empty());

  // A link at a file's own name is replaced, not followed.
  const std::string d2 = work / "d2";
  dorvane::test::make_dirs(d2);
  dorvane::test::write_file(elsewhere + "/victim", "keep");
  ASSERT_EQ(::symlink((elsewhere + "/victim").c_str(), (d2 + "/other.txt").c_str()), 0);
  ASSERT_TRUE(extract(fixture("sel.tar"), {"other.txt"}, "", d2));
  EXPECT_EQ(dorvane::test::read_file(elsewhere + "/victim"), "keep");
  EXPECT_EQ(dorvane::test::read_file(d2 + "/other.txt"), "other\n");
}

TEST_F(Extract, SevenZipPrefixMergeAndTemporaryFolder) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  const std::string dest = work / "d";
  dorvane::test::make_dirs(dest + "/docs");
  dorvane::test::write_file(dest + "/docs/a.txt", "old");
  dorvane::test::write_file(dest + "/docs/mine.txt", "mine");
  ASSERT_TRUE(extract(fixture("tree.7z"), {"docs"}, "", dest));
  EXPECT_EQ(dorvane::test::read_file(dest + "/docs/a.txt"), "alpha\n") << "merged, same names replaced";
  EXPECT_EQ(dorvane::test::read_file(dest + "/docs/mine.txt"), "mine");
  EXPECT_TRUE(exists(dest + "/docs/sub/b.txt"));

  ASSERT_TRUE(extract(fixture("tree.7z"), {"docs/sub/b.txt"}, "docs/sub", work / "p"));
  EXPECT_EQ(snapshot(work / "p", false).size(), 1u);
  EXPECT_TRUE(exists(work / "p/b.txt"));

  auto r = extract(fixture("tree.7z"), {"docs/a.txt"}, "top", work / "q");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  for (const auto& dir : {dest, work / "p", work / "q"})
    for (const auto& [name, what] : snapshot(dir, false))
      EXPECT_EQ(name.find(".dorvane-7z-"), std::string::npos) << "temporary folder left: " << name;
}

// The program extracts into a work folder whose entries are then moved in. A folder that the
// extraction itself made (and that is still empty) is replaced by the extracted one in a
// single move; a folder that was there before is never replaced, only filled, so it keeps
// its inode, its mode and anything else of its own.
TEST_F(Extract, SevenZipFillsFoldersThatWereThereAndReplacesOnlyItsOwn) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  const std::string dest = work / "d";
  dorvane::test::make_dirs(dest + "/docs/sub");  // empty, as a folder the extraction makes
  ASSERT_EQ(::chmod((dest + "/docs/sub").c_str(), 0701), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dest + "/docs/sub").c_str(), &before), 0);
  const mode_t old_mask = ::umask(027);
  auto r = extract(fixture("tree.7z"), {""}, "", dest);
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  struct stat sub {
  }, made{};
  ASSERT_EQ(::stat((dest + "/docs/sub").c_str(), &sub), 0);
  EXPECT_EQ(sub.st_ino, before.st_ino) << "a folder that was there is filled, not replaced";
  EXPECT_EQ(sub.st_mode & 07777, 0701u);
  EXPECT_TRUE(exists(dest + "/docs/sub/b.txt"));
  EXPECT_EQ(dorvane::test::read_file(dest + "/docs/a.txt"), "alpha\n");
  ASSERT_EQ(::stat((dest + "/empty").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0750u) << "a folder made here has the mode any new folder gets";
  for (const auto& [name, what] : snapshot(dest, false))
    EXPECT_EQ(name.find(".dorvane-7z-"), std::string::npos) << "temporary folder left: " << name;
}

// A 7z not listed before, extracted into a folder that is there, is listed while 7-Zip
// already runs. The outcome is the one the listing-first order gives: the same tree, the
// progress within the chosen members' bytes, and a folder that cannot be made answered with
// the same text, nothing written beside it.
TEST_F(Extract, SevenZipListedWhileItRunsEndsAsIfListedFirst) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program installed";
  const std::string archive = fixture("tree.7z");
  std::uint64_t total = 0;
  {
    auto listed = list_archive(archive);
    ASSERT_TRUE(listed) << listed.error();
    for (const ArchiveEntry& e : **listed) total += e.size;
    clear_listing_cache();
  }
  dorvane::test::make_dirs(work / "there");
  std::uint64_t most = 0;
  int reports = 0;
  auto r = run_extract(archive, {""}, "", work / "there", [&](std::string_view, std::uint64_t bytes) {
    most = std::max(most, bytes);
    ++reports;
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_LE(most, total);
  ASSERT_TRUE(extract(archive, {""}, "", work / "listed-first"));  // listed now: the listing comes first
  EXPECT_EQ(snapshot(work / "there", false), snapshot(work / "listed-first", false));

  // "docs" is a file where the archive has a folder.
  for (const char* dir : {"blocked-alongside", "blocked-listed"}) {
    dorvane::test::make_dirs(work / dir);
    dorvane::test::write_file(work / dir + "/docs", "mine");
  }
  clear_listing_cache();
  auto alongside = extract(archive, {""}, "", work / "blocked-alongside");
  ASSERT_TRUE(list_archive(archive));
  auto listed_first = extract(archive, {""}, "", work / "blocked-listed");
  ASSERT_FALSE(alongside);
  ASSERT_FALSE(listed_first);
  EXPECT_EQ(alongside.error(), listed_first.error());
  EXPECT_EQ(snapshot(work / "blocked-alongside", false), snapshot(work / "blocked-listed", false));
  EXPECT_EQ(dorvane::test::read_file(work / "blocked-alongside/docs"), "mine");
}

TEST_F(Extract, UniqueFoldersAreFreshEveryTime) {
  auto a = make_unique_folder(work / "base/x", ".dorvane-extract-1-");
  auto b = make_unique_folder(work / "base/x", ".dorvane-extract-1-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind(work / "base/x/.dorvane-extract-1-", 0), 0u);
  struct stat st;
  ASSERT_EQ(::lstat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace dorvane::archive

namespace dorvane::archive {
namespace {

// What one extraction left: the tree and the call's error text ("" for success).
std::pair<std::map<std::string, std::string>, std::string> outcome_of(const std::string& archive,
                                                                      const std::vector<std::string>& items,
                                                                      const std::string& prefix,
                                                                      const std::string& dest, std::time_t now_from) {
  auto r = run_extract(archive, items, prefix, dest, ignore_progress);
  return {snapshot(dest, true, now_from), r ? std::string() : r.error()};
}

// A tar that was not listed before is listed by the extraction in the same pass. Whether
// the archive was listed first or not, every tar gives the same tree and the same error,
// and the listing that pass leaves in the cache is the one a listing would have made.
TEST_F(Extract, OnePassGivesWhatListingFirstGives) {
  const std::string made = work / "made";
  ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
  // A file where a later member needs a folder, both as an implied and as a listed one.
  ASSERT_EQ(sh("cd '" + made +
               "' && python3 -c \"\n"
               "import tarfile, io\n"
               "for name, second in (('implied.tar', 'a/b.txt'), ('listed.tar', 'a/')):\n"
               "  with tarfile.open(name, 'w', format=tarfile.GNU_FORMAT) as t:\n"
               "    i = tarfile.TarInfo('a'); i.size = 2; t.addfile(i, io.BytesIO(b'hi'))\n"
               "    j = tarfile.TarInfo(second.rstrip('/'))\n"
               "    if second.endswith('/'): j.type = tarfile.DIRTYPE\n"
               "    else: j.size = 2\n"
               "    t.addfile(j, io.BytesIO(b'yo') if j.isfile() else None)\n"
               "\""),
            0);
  struct Case {
    std::string archive;
    std::vector<std::string> items;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {fixture("gnu.tar"), {""}, ""},        {fixture("gnu.tar.gz"), {""}, ""},
      {fixture("gnu.tar.xz"), {""}, ""},     {fixture("gnu.tar.zst"), {""}, ""},
      {fixture("gnu.tar.bz2"), {""}, ""},    {fixture("tree.tar.gz"), {""}, ""},
      {fixture("sel.tar"), {"docs"}, ""},    {fixture("sel.tar"), {"docs/a.txt"}, "docs"},
      {fixture("hardonly.tar"), {""}, ""},   {fixture("supersede.tar"), {""}, ""},
      {fixture("implied.tar"), {""}, ""},    {fixture("linkdir.tar"), {""}, ""},
      {fixture("linkfile.tar"), {""}, ""},   {fixture("hostile.tar"), {""}, ""},
      {fixture("hardescape.tar"), {""}, ""}, {fixture("pax.tar"), {""}, ""},
      {fixture("cut.tar.gz"), {""}, ""},     {fixture("cut-middle.tgz"), {""}, ""},
      {fixture("badsum.tar"), {""}, ""},     {made + "/implied.tar", {""}, ""},
      {made + "/listed.tar", {""}, ""},
  };
  // Every member with a time of its own is far older than this test.
  const std::time_t start = std::time(nullptr);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.items.front());
    clear_listing_cache();
    const auto one_pass = outcome_of(c.archive, c.items, c.prefix, work / std::to_string(++n), start);
    auto cached = cached_listing(c.archive);
    clear_listing_cache();
    auto built = build_listing(c.archive, 0);
    // A pass that ended early (a damaged archive, a member that could not be written)
    // leaves nothing in the cache.
    if (built && one_pass.second.empty()) {
      ASSERT_TRUE(cached) << "the pass left no listing";
      EXPECT_EQ(**cached, *built);
    }
    // Listed first, as the window does before it unpacks.
    (void)list_archive(c.archive);
    const auto listed_first = outcome_of(c.archive, c.items, c.prefix, work / std::to_string(++n), start);
    EXPECT_EQ(one_pass.second, listed_first.second);
    if (c.archive == made + "/implied.tar" || c.archive == made + "/listed.tar") {
      EXPECT_NE(one_pass.second, "") << "a file where a folder is needed is an error";
    }
    // After a failure, what was written before it is the caller's to remove (a job
    // removes its staging folder); it may differ, since folders are made in another order.
    if (one_pass.second.empty()) {
      EXPECT_EQ(one_pass.first, listed_first.first);
    }
  }
}

}  // namespace
}  // namespace dorvane::archive
