// Files named like archives that are not regular files: a named pipe would hold every
// reader until some other program writes to it, and a device never ends. Each road into an
// archive (listing, reading a member, extraction, the 7-Zip program's) refuses them at
// once with one text.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/byte_stream.h"
#include "archive/extract.h"
#include "archive/listing.h"
#include "archive/member.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using namespace std::chrono_literals;

TEST(NonRegularArchives, PipesAndDevicesNamedLikeArchivesAreRefusedAtOnce) {
  dorvane::test::TempDir work;
  clear_listing_cache();
  std::vector<std::string> fifos;
  // Every kind of archive, the 7-Zip ones included: the check comes before the program
  // is looked for, so it holds whether or not one is installed.
  for (const char* name : {"p.zip", "p.tar", "p.tar.gz", "p.tar.xz", "p.gz", "p.zst", "p.7z", "p.iso"}) {
    fifos.push_back(work / name);
    dorvane::test::make_fifo(fifos.back());
  }
  std::vector<std::string> all = fifos;
  for (const char* name : {"null.zip", "null.tar.gz"}) {
    all.push_back(work / name);
    ASSERT_EQ(::symlink("/dev/null", all.back().c_str()), 0);
  }
  for (const std::string& a : all) {
    SCOPED_TRACE(a);
    std::vector<std::string> errors;
    const bool ended = dorvane::test::ends_within(3s, fifos, [&] {
      auto l = list_archive(a);
      errors.push_back(l ? "listed" : l.error());
      auto m = read_archive_member(a, "x", 100);
      errors.push_back(m ? "read" : m.error());
      auto e = run_extract(a, {""}, "", work / "dest", ignore_progress);
      errors.push_back(e ? "extracted" : e.error());
      auto s = find_archive_member(a, "x");
      errors.push_back(s ? "found" : s.error());
    });
    EXPECT_TRUE(ended) << "waited on the file";
    EXPECT_EQ(errors, std::vector<std::string>(4, std::string(kNotRegularArchive)));
  }
  // A folder named like an archive is the system's own refusal.
  dorvane::test::make_dirs(work / "dir.tar");
  auto d = list_archive(work / "dir.tar");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace dorvane::archive
