// Conflict policies on files and folders, keep-both names, time comparisons, the same-file
// refusal, the case check and resuming a partial copy. Jobs run on the test's thread.
#include "transfer/conflict.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "harness.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;

// The number goes before the last dot, so "archive.tar.gz" is split at ".gz". A leading dot starts
// no extension, and a dot at the very end is an extension of its own. None of these files exist
// yet, so the function adds a number even when the plain name is free, beginning with 1.
TEST(KeepBothName, Table) {
  TempDir t;
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"report.pdf", "report (1).pdf"},
               {"archive.tar.gz", "archive.tar (1).gz"},
               {".profile", ".profile (1)"},
               {"file.", "file (1)."},
               {"Makefile", "Makefile (1)"}};
  for (const Case& c : cases) EXPECT_EQ(keep_both_name(t / c.name), t / c.want) << c.name;
  // With number 1 taken, the search goes on to 2.
  write_file(t / "report (1).pdf", "x");
  EXPECT_EQ(keep_both_name(t / "report.pdf"), t / "report (2).pdf");
  ::symlink("/nonexistent/target", (t / "report (2).pdf").c_str());  // dangling link: taken
  // A check that followed the link would find nothing at its end and hand out "report (2).pdf", so
  // the link itself has to count as taken.
  EXPECT_EQ(keep_both_name(t / "report.pdf"), t / "report (3).pdf");
}

// Two times count as the same up to and including 2 seconds apart, in either direction. The order
// check has no such tolerance: one nanosecond is enough, and equal times are not earlier.
TEST(MtimeComparison, Boundaries) {
  const timespec base{1000, 500};
  EXPECT_TRUE(same_mtime(base, {1002, 500}));
  EXPECT_TRUE(same_mtime({1002, 500}, base));
  // 2 seconds and 1 nanosecond apart, just past the limit; the next line does the same on the
  // other side.
  EXPECT_FALSE(same_mtime(base, {1002, 501}));
  EXPECT_FALSE(same_mtime({998, 499}, base));
  EXPECT_TRUE(earlier_mtime({1000, 499}, base));
  EXPECT_FALSE(earlier_mtime(base, base));
  EXPECT_FALSE(earlier_mtime({1000, 501}, base));
}

// One file copied onto an existing one, by policy and by the relation of their times.
TEST(ConflictPolicies, Files) {
  // Older replaces only a target that is really older, so age 0 is skipped. Resume takes equal
  // size and an age of 2 seconds for a finished copy and leaves it as Complete; at age 10 the
  // times no longer match and the file is copied again.
  struct Case {
    ConflictPolicy policy;
    long target_age;  // seconds the target is older than the source (negative: newer)
    RecordStatus status;
    // The source's text ends up under the original name. When this and `renamed` are both false,
    // the target must be untouched.
    bool replaced;
    bool renamed;
  } cases[] = {
      {ConflictPolicy::Overwrite, 10, RecordStatus::Done, true, false},
      {ConflictPolicy::Overwrite, -10, RecordStatus::Done, true, false},
      {ConflictPolicy::Older, 10, RecordStatus::Done, true, false},
      {ConflictPolicy::Older, -10, RecordStatus::Skipped, false, false},
      {ConflictPolicy::Older, 0, RecordStatus::Skipped, false, false},
      {ConflictPolicy::Skip, 10, RecordStatus::Skipped, false, false},
      {ConflictPolicy::Rename, 10, RecordStatus::Done, false, true},
      {ConflictPolicy::Resume, 2, RecordStatus::Complete, false, false},
      {ConflictPolicy::Resume, 10, RecordStatus::Done, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << kConflictPolicies.name(c.policy) << " age " << c.target_age);
    TempDir t;
    make_dirs(t / "src");
    make_dirs(t / "dst");
    write_file(t / "src/f.txt", "NEW!");
    set_mtime(t / "src/f.txt", 1'700'000'000);
    write_file(t / "dst/f.txt", "old.");  // same size: only the time tells "resume" apart
    // Age 10 gives 1,699,999,990 and age -10 gives 1,700,000,010, against the source's
    // 1,700,000,000.
    set_mtime(t / "dst/f.txt", 1'700'000'000 - c.target_age);
    ::chmod((t / "src/f.txt").c_str(), 0640);

    EngineRun r(c.policy);
    r.run({t / "src/f.txt"}, t / "dst");
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].status, c.status);
    // Both texts have 4 bytes, and a skipped file's record carries its size too.
    EXPECT_EQ(recs[0].size, 4u);
    EXPECT_EQ(read_file(t / "dst/f.txt"), c.replaced ? "NEW!" : "old.");
    EXPECT_EQ(read_file(t / "src/f.txt"), "NEW!");
    if (c.renamed) {
      EXPECT_EQ(recs[0].dst, t / "dst/f (1).txt");
      EXPECT_EQ(read_file(t / "dst/f (1).txt"), "NEW!");
    }
    if (c.replaced || c.renamed) {
      // Whichever name the copy got, it takes over the source's time and permissions.
      const struct stat st = lstat_of(c.renamed ? t / "dst/f (1).txt" : t / "dst/f.txt");
      EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // No temporary name is left behind.
    EXPECT_EQ(names_in(t / "dst").size(), c.renamed ? 2u : 1u);
    EXPECT_EQ(r.last().state, JobState::Done);
    // A skipped or already complete file also counts as done, with all its bytes, so the totals
    // are the same for each policy.
    EXPECT_EQ(r.last().done_files, 1u);
    EXPECT_EQ(r.last().done_bytes, 4u);
  }
}

// A folder meeting a file of its name: the policy decides for the folder; an existing
// folder is always merged into and keeps its own permissions.
TEST(ConflictPolicies, Folders) {
  // With `replaced` false and no `renamed_to`, the folder is expected to be skipped.
  struct Case {
    ConflictPolicy policy;
    long target_age;
    bool replaced;
    const char* renamed_to;
  } cases[] = {{ConflictPolicy::Overwrite, -10, true, nullptr}, {ConflictPolicy::Older, 10, true, nullptr},
               {ConflictPolicy::Older, -10, false, nullptr},    {ConflictPolicy::Skip, 10, false, nullptr},
               {ConflictPolicy::Rename, 10, false, "d (1)"},    {ConflictPolicy::Resume, 10, true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << kConflictPolicies.name(c.policy));
    TempDir t;
    make_dirs(t / "src/d");
    make_dirs(t / "dst");
    write_file(t / "src/d/a", "aaa");
    // Set after "a" is written, because adding an entry to a folder changes the folder's own time.
    set_mtime(t / "src/d", 1'700'000'000);
    write_file(t / "dst/d", "a file");
    set_mtime(t / "dst/d", 1'700'000'000 - c.target_age);
    EngineRun r(c.policy);
    r.run({t / "src/d"}, t / "dst");
    const auto recs = r.records();
    if (c.replaced) {
      // The path can be read only if the file "d" has given way to a folder.
      EXPECT_EQ(read_file(t / "dst/d/a"), "aaa");
    } else if (c.renamed_to) {
      EXPECT_EQ(read_file(t / "dst/d"), "a file");
      EXPECT_EQ(read_file(t / "dst/" + std::string(c.renamed_to) + "/a"), "aaa");
    } else {
      EXPECT_EQ(read_file(t / "dst/d"), "a file");
      // The skipped folder gives a single record of size 0, and none for the file inside it.
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].status, RecordStatus::Skipped);
      EXPECT_EQ(recs[0].size, 0u);
      EXPECT_EQ(r.progress.skipped, 1u);
    }
  }

  // Folder meets folder here. Even Skip must go on into it, since the policy is for entries that
  // can't be merged, and "sub/x" has no counterpart at the target.
  for (ConflictPolicy p : {ConflictPolicy::Overwrite, ConflictPolicy::Skip, ConflictPolicy::Resume}) {
    TempDir t;
    make_dirs(t / "src/d/sub");
    make_dirs(t / "dst/d");
    write_file(t / "src/d/sub/x", "x");
    write_file(t / "dst/d/keep", "k");
    ::chmod((t / "src/d").c_str(), 0777);
    ::chmod((t / "src/d/sub").c_str(), 0751);
    ::chmod((t / "dst/d").c_str(), 0700);
    EngineRun r(p);
    r.run({t / "src/d"}, t / "dst");
    EXPECT_EQ(read_file(t / "dst/d/sub/x"), "x");
    EXPECT_EQ(read_file(t / "dst/d/keep"), "k");
    // The source folder has 0777, so permissions copied onto the merged folder would show here.
    EXPECT_EQ(lstat_of(t / "dst/d").st_mode & 07777, 0700u) << "a merged folder keeps its permissions";
    EXPECT_EQ(lstat_of(t / "dst/d/sub").st_mode & 07777, 0751u) << "a created folder takes the source's";
    // Only the file "x" is recorded; merging "d" and creating "sub" add no records.
    EXPECT_TRUE(r.records().size() == 1u && r.records()[0].status == RecordStatus::Done);
  }
}

// The same entry reached under another path must never be removed for its own copy.
TEST(SameFile, HardLinkAndLinkedFolderAreRefused) {
  // These three policies may replace an existing target, or take it for a finished copy. Both are
  // harmful when the target is the source: replacing would remove the only data, and under Resume
  // size and time match by nature, so a move would go on to delete its source.
  for (ConflictPolicy p : {ConflictPolicy::Overwrite, ConflictPolicy::Older, ConflictPolicy::Resume}) {
    for (bool move : {false, true}) {
      SCOPED_TRACE(testing::Message() << kConflictPolicies.name(p) << (move ? " move" : " copy"));
      TempDir t;
      make_dirs(t / "a");
      make_dirs(t / "b");
      write_file(t / "a/f", "precious");
      set_mtime(t / "a/f", 1'600'000'000);
      // Both names share one inode, so comparing paths can't reveal that they are the same file.
      ASSERT_EQ(::link((t / "a/f").c_str(), (t / "b/f").c_str()), 0);
      ASSERT_EQ(::symlink((t / "a").c_str(), (t / "via").c_str()), 0);

      EngineRun r(p, move);
      // Both runs add to the same list of records, hence the two expected below.
      r.run({t / "a/f"}, t / "b");    // hard link at the target
      r.run({t / "a/f"}, t / "via");  // the source's own folder through a link
      const auto recs = r.records();
      ASSERT_EQ(recs.size(), 2u);
      for (const auto& rec : recs) {
        EXPECT_EQ(rec.status, RecordStatus::Failed);
        EXPECT_EQ(rec.error, "source and destination are the same");
      }
      // Checked after both runs, for moves as well: neither name may have lost its content.
      EXPECT_EQ(read_file(t / "a/f"), "precious");
      EXPECT_EQ(read_file(t / "b/f"), "precious");
    }
  }
}

TEST(SameFile, FolderIntoItselfAndOntoItself) {
  TempDir t;
  make_dirs(t / "d/inner");
  write_file(t / "d/x", "x");
  EngineRun r(ConflictPolicy::Overwrite);
  // The target would be d/inner/d, inside the folder being copied.
  r.run({t / "d"}, t / "d/inner");
  // Here the target is t/d, the source itself, which gets the other error text.
  r.run({t / "d"}, t.path());
  const auto recs = r.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].error, "cannot copy a directory into itself");
  EXPECT_EQ(recs[1].error, "source and destination are the same");
  EXPECT_EQ(names_in(t / "d/inner").size(), 0u);

  // Keeping both gets round the clash: the target becomes "d (1)" beside the source, which is
  // neither the source nor inside it.
  EngineRun rename(ConflictPolicy::Rename);
  rename.run({t / "d"}, t.path());
  EXPECT_EQ(read_file(t / "d (1)/x"), "x");
}

// A destination that reaches into the source folder through a link: the text of the path
// does not show it, and each copied level would hold the next one without end.
TEST(SameFile, FolderIntoItselfThroughALink) {
  struct Case {
    const char* name;
    std::string dest;                   // the job's destination; the item goes to dest/a
    // Empty means that the item goes to dest/a; otherwise this path is used as it is.
    std::optional<std::string> target;  // or this exact target (a retry's pair)
  };
  for (bool move : {false, true}) {
    // Made anew for copy and move, because the last run of the loop moves "a" away.
    TempDir t;
    make_dirs(t / "a/sub/deep");
    write_file(t / "a/x", "x");
    write_file(t / "a/sub/y", "y");
    make_dirs(t / "other");
    ASSERT_EQ(::symlink((t / "a").c_str(), (t / "lnk").c_str()), 0);
    ASSERT_EQ(::symlink((t / "a/sub/deep").c_str(), (t / "to-deep").c_str()), 0);
    ASSERT_EQ(::symlink((t / "other").c_str(), (t / "to-other").c_str()), 0);
    const Case cases[] = {
        {"link to the source itself", t / "lnk", std::nullopt},
        {"link to the source, then its subfolder", t / "lnk/sub", std::nullopt},
        {"link to a folder deep inside the source", t / "to-deep", std::nullopt},
        {"missing folders below a link", t / "lnk/sub/new/er", std::nullopt},
        {"a retry's exact target", t.path(), t / "lnk/sub/deep/copy"},
    };
    // The cases share one tree. Each refusal must leave it as it was, which the name checks below
    // confirm, so the next case starts from the same state.
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (move ? ", move" : ", copy"));
      EngineRun r(ConflictPolicy::Overwrite, move);
      // Called directly because a case may give an exact target for its source.
      transfer::run_transfer(r.progress, {{t / "a", c.target}}, c.dest);
      const auto recs = r.records();
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].status, RecordStatus::Failed);
      EXPECT_EQ(recs[0].error, "cannot copy a directory into itself");
      EXPECT_EQ(names_in(t / "a"), (std::vector<std::string>{"sub", "x"}));
      // Also shows that the case with missing folders made no "new" below "sub": the refusal comes
      // before any folder is created.
      EXPECT_EQ(names_in(t / "a/sub"), (std::vector<std::string>{"deep", "y"}));
      EXPECT_TRUE(names_in(t / "a/sub/deep").empty());
    }
    // A link to a folder outside the source is an ordinary destination.
    EngineRun r(ConflictPolicy::Overwrite, move);
    r.run({t / "a"}, t / "to-other");
    // The move records the folder as a whole, while the copy records its two files, "x" and
    // "sub/y".
    ASSERT_EQ(r.records().size(), move ? 1u : 2u);
    EXPECT_EQ(read_file(t / "other/a/sub/y"), "y");
    EXPECT_EQ(exists(t / "a"), !move);
  }
}

// Two files of one job landing on one name: the second finds the first's copy.
TEST(CaseCheck, EntryCreatedByThisJobIsRefused) {
  // Skip fails here too and doesn't report a skipped file: the entry in the way is this job's own
  // work, not something that was there before.
  for (ConflictPolicy p : {ConflictPolicy::Overwrite, ConflictPolicy::Skip, ConflictPolicy::Resume}) {
    TempDir t;
    make_dirs(t / "s1/d");
    make_dirs(t / "s2/d");
    make_dirs(t / "dst");
    write_file(t / "s1/d/f.txt", "one");
    write_file(t / "s2/d/f.txt", "two");
    EngineRun r(p);
    // Both folders are called "d" and merge into dst/d, so the second "f.txt" meets the first.
    r.run({t / "s1/d", t / "s2/d"}, t / "dst");
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].status, RecordStatus::Done);
    EXPECT_EQ(recs[1].status, RecordStatus::Failed);
    EXPECT_EQ(recs[1].error,
              "\u201cf.txt\u201d was already copied there as \u201cf.txt\u201d: the drive doesn't tell upper and lower "
              "case apart, so they would be one file");
    EXPECT_EQ(read_file(t / "dst/d/f.txt"), "one");
  }
  // A hard link stands in for a drive that ignores case: A.txt's inode found as a.txt.
  TempDir t;
  make_dirs(t / "dst");
  write_file(t / "dst/A.txt", "x");
  write_file(t / "src.txt", "y");
  EngineRun r(ConflictPolicy::Overwrite);
  // Files made by a job are remembered by device and inode together with the path they were made
  // under. That lets a target found under another spelling be traced back to the name it was
  // created with.
  r.progress.remember_created(jobs::FileKey{static_cast<uint64_t>(lstat_of(t / "dst/A.txt").st_dev),
                                            static_cast<uint64_t>(lstat_of(t / "dst/A.txt").st_ino)},
                              t / "dst/A.txt");
  ::link((t / "dst/A.txt").c_str(), (t / "dst/a.txt").c_str());
  const struct stat src = lstat_of(t / "src.txt");
  // a.txt has the inode remembered for A.txt, so the result is an error even though the policy is
  // Overwrite. No job runs here; the entry above plays the part of an earlier copy.
  const ConflictOutcome o = resolve_conflict(r.progress, src, t / "src.txt", t / "dst/a.txt");
  EXPECT_EQ(o.kind, ConflictOutcome::Error);
  EXPECT_EQ(o.error.kind, ErrorKind::Final);
  // The name now wanted comes first, then the one the file was created under.
  EXPECT_NE(o.error.text.find("\u201ca.txt\u201d was already copied there as \u201cA.txt\u201d"), std::string::npos);
}

// The target holds the first 1,000,000 of 3,145,745 bytes and is newer than the source. Resume
// finds that these bytes match and adds the missing 2,145,745, with or without a digest.
TEST(Resume, ContinuesAMatchingPartialCopyInPlace) {
  const std::string data = pattern_bytes(3 * 1024 * 1024 + 17);
  for (std::optional<VerifyHash> verify :
       {std::optional<VerifyHash>{}, std::optional<VerifyHash>{VerifyHash::Blake3}}) {
    TempDir t;
    write_file(t / "src", data);
    set_mtime(t / "src", 1'600'000'000);
    write_file(t / "dst", data.substr(0, 1'000'000));
    set_mtime(t / "dst", 1'600'000'100);
    // Writing a new file and renaming it over the old one would give another inode, so an equal
    // number shows that the partial file itself was extended.
    const ino_t ino = lstat_of(t / "dst").st_ino;
    EngineRun r(ConflictPolicy::Resume, false, verify);
    std::vector<uint64_t> seen;
    r.progress.after_chunk = [&](jobs::JobProgress& p) { seen.push_back(p.done_bytes); };
    // The destination is an existing file here, not a folder, so the copy lands on it directly.
    r.run({t / "src"}, t / "dst");
    ASSERT_EQ(r.records().size(), 1u);
    EXPECT_EQ(r.records()[0].status, verify ? RecordStatus::Verified : RecordStatus::Done);
    EXPECT_EQ(read_file(t / "dst"), data);
    EXPECT_EQ(lstat_of(t / "dst").st_ino, ino) << "continued in place, not rewritten";
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front(), 1'000'000u) << "doneBytes begins at the partial length";
    if (verify) {
      // Reading back covers the whole file, including the first 1,000,000 bytes that this job did
      // not write.
      EXPECT_EQ(r.last().verified_bytes, data.size());
    }
  }
  // A tail that differs: copied again from the start.
  TempDir t;
  write_file(t / "src", data);
  set_mtime(t / "src", 1'600'000'000);
  std::string partial = data.substr(0, 1'000'000);
  // Flips one bit in the last byte only: the length still looks like a partial copy, but the end
  // no longer matches the source.
  partial.back() ^= 1;
  write_file(t / "dst", partial);
  set_mtime(t / "dst", 1'600'000'100);
  EngineRun r(ConflictPolicy::Resume);
  r.run({t / "src"}, t / "dst");
  EXPECT_EQ(read_file(t / "dst"), data);
  EXPECT_EQ(r.records()[0].status, RecordStatus::Done);
}

// Both texts have 12 bytes and the times are 1 second apart, within the tolerance, so Resume alone
// would call the target complete. The digest finds the difference, and the file is copied again
// before the move deletes its source; otherwise the only good content would be lost.
TEST(Resume, CompleteTargetIsVerifiedBeforeAMoveRemovesItsSource) {
  TempDir t;
  make_dirs(t / "dst");
  write_file(t / "f", "source bytes");
  write_file(t / "dst/f", "SOURCE BYTES");  // same size and time, other content
  set_mtime(t / "f", 1'600'000'000);
  set_mtime(t / "dst/f", 1'600'000'001);
  {
    EngineRun r(ConflictPolicy::Resume, true, VerifyHash::Xxh3);
    r.run({t / "f"}, t / "dst");
    ASSERT_EQ(r.records().size(), 1u);
    EXPECT_EQ(r.records()[0].status, RecordStatus::Verified);
    EXPECT_EQ(read_file(t / "dst/f"), "source bytes");
    // The source may go only once the target is verified.
    EXPECT_FALSE(exists(t / "f"));
  }
  // Without a verification the equal size and time are taken at their word.
  write_file(t / "g", "source bytes");
  write_file(t / "dst/g", "SOURCE BYTES");
  set_mtime(t / "g", 1'600'000'000);
  set_mtime(t / "dst/g", 1'600'000'001);
  EngineRun r(ConflictPolicy::Resume, false);
  r.run({t / "g"}, t / "dst");
  // Without a digest nothing compares the contents, so the differing target stays as it is.
  EXPECT_EQ(r.records()[0].status, RecordStatus::Complete);
  EXPECT_EQ(read_file(t / "dst/g"), "SOURCE BYTES");
}
