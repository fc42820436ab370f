// Pack jobs end to end: the events a page sees for a successful, a failed and a cancelled
// pack, and a source that the user cannot read.
#include "archive/pack_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "archive/pack_support.h"
#include "core/event_sink.h"
#include "jobs/jobs.h"
#include "support/lasting.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;

// Jobs and sink outlive the test: a detached job thread may still hold them.
struct World {
  jobs::Jobs* jobs = &dorvane::test::lasting<jobs::Jobs>();
  RecordingEventSink* sink = &dorvane::test::lasting<RecordingEventSink>();
  // Each handle points at the same sink and jobs, so what a job reports through it is what
  // wait_done, of and records look at.
  AppHandle app() const {
    AppHandle a;
    a.events = sink;
    a.jobs = jobs;
    return a;
  }
  // The job runs on its own thread, so a test calls this before it reads the events. It returns
  // false if no job-done with this id turns up within the limit.
  bool wait_done(std::uint64_t id) const {
    return sink->wait_for(
        [id](const std::vector<Event>& ev) {
          for (const Event& e : ev)
            if (e.name == "job-done" && e.payload["id"] == id) return true;
          return false;
        },
        20000);
  }
  // Payloads keep the order in which they were recorded, so front() is the job's first report and
  // back() its last.
  std::vector<Json> of(std::uint64_t id, const std::string& name) const {
    std::vector<Json> out;
    for (const Event& e : sink->events())
      if (e.name == name && e.payload["id"] == id) out.push_back(e.payload);
    return out;
  }
  // Joins the "files" lists of all the job's progress reports. A record sent twice would show up
  // twice, which is why the tests check the exact count.
  std::vector<Json> records(std::uint64_t id) const {
    std::vector<Json> out;
    for (const Json& p : of(id, "job-progress"))
      for (const Json& f : p["files"]) out.push_back(f);
    return out;
  }
};

using dorvane::test::exists;

TEST(PackJob, SuccessReportsPackingAndOneDoneRecordWithTheTotals) {
  TempDir tmp;
  World w;
  dorvane::test::make_dirs(tmp / "docs/sub");
  write_file(tmp / "docs/a.txt", "12345");
  write_file(tmp / "docs/sub/b.txt", std::string(100000, 'b'));
  ::symlink("a.txt", (tmp / "docs/l").c_str());
  const std::string dest = tmp / "out.tar.gz";
  // Relative and "~" forms are normalised: "docs/../<tmp>/docs" is the folder itself.
  const std::uint64_t id = start_pack_job(w.app(), *w.jobs, {tmp.path().substr(1) + "/x/../docs"}, dest,
                                          PackFormat::TarGz);
  ASSERT_TRUE(w.wait_done(id));
  const auto progress = w.of(id, "job-progress");
  // At least two reports are certain: the queued one at the start and the done one at the end.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["state"], "queued");
  for (const Json& p : progress) {
    EXPECT_EQ(p["op"], "pack");
    EXPECT_TRUE(p["verify"].is_null());
    EXPECT_EQ(p["totalBytes"], 5u + 100000u + 5u);  // the link counts by its own size
    // The two files and the link count; the folders docs and docs/sub do not.
    EXPECT_EQ(p["totalFiles"], 3u);
  }
  // Reports are throttled, so a quick pack may show no "running" one; the last report
  // still carries the phase the packing set.
  EXPECT_EQ(progress.back()["phase"], "packing");
  EXPECT_EQ(progress.back()["state"], "done");
  EXPECT_EQ(progress.back()["doneBytes"], 100010u);
  const auto recs = w.records(id);
  // A pack gives one record for the whole archive, not one per source, so both src and dst name
  // the archive and size is the sum 5 + 100000 + 5.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["src"], dest);
  EXPECT_EQ(recs[0]["dst"], dest);
  EXPECT_EQ(recs[0]["status"], "done");
  EXPECT_EQ(recs[0]["size"], 100010u);
  const auto done = w.of(id, "job-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["cancelled"], false);
  EXPECT_EQ(done[0]["failed"], Json::array());
  std::string out;
  // Sorting makes the check independent of the order in which the folder was walked. The names
  // start at docs, so nothing of the "x/.." detour or the temporary folder gets into the archive.
  EXPECT_EQ(test::run("tar -tzf '" + dest + "' | sort", &out), 0);
  EXPECT_EQ(out, "docs\ndocs/a.txt\ndocs/l\ndocs/sub\ndocs/sub/b.txt\n");
}

TEST(PackJob, AnExistingDestinationEndsWithOneFailedRecord) {
  TempDir tmp;
  World w;
  write_file(tmp / "a.txt", "a");
  write_file(tmp / "out.zip", "not mine to replace");
  const std::uint64_t id = start_pack_job(w.app(), *w.jobs, {tmp / "a.txt"}, tmp / "out.zip", PackFormat::Zip);
  ASSERT_TRUE(w.wait_done(id));
  const auto recs = w.records(id);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["status"], "failed");
  EXPECT_EQ(recs[0]["size"], 0u);
  EXPECT_EQ(recs[0]["error"], tmp / "out.zip" + " already exists");
  // "done" only means that the job has ended. The failure shows in the record's status and in the
  // "failed" list of job-done.
  EXPECT_EQ(w.of(id, "job-progress").back()["state"], "done");
  EXPECT_EQ(w.of(id, "job-done")[0]["failed"].size(), 1u);
  // The refusal must leave the file that was there as it was, so its content is compared too.
  EXPECT_EQ(dorvane::test::read_file(tmp / "out.zip"), "not mine to replace");
}

TEST(PackJob, CancelledWhilePackingLeavesNoArchiveAndNoRecord) {
  TempDir tmp;
  World w;
  dorvane::test::make_dirs(tmp / "src");
  write_file(tmp / "src/f.bin", std::string(4 << 20, 'z'));
  // A job registered first on the same device holds the pack job in the queue, so the
  // pause below reaches it before it packs anything.
  auto [blocker, blocker_control] = w.jobs->register_job(jobs::device_list({tmp.path()}));
  const std::string dest = tmp / "c.tar.zst";
  const std::uint64_t id = start_pack_job(w.app(), *w.jobs, {tmp / "src"}, dest, PackFormat::TarZst);
  // The pause has to come before the blocker is finished: once the queue is free, the pack could
  // run to its end before a later pause reached it.
  w.jobs->pause_job(id, true);
  w.jobs->finish_job(blocker);
  // Waiting for the "paused" report makes sure that the cancel below meets a job held at its
  // pause, not one that is still queued or already finished.
  ASSERT_TRUE(w.sink->wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "job-progress" && e.payload["id"] == id && e.payload["state"] == "paused") return true;
        return false;
      },
      20000));
  w.jobs->cancel_job(id);
  ASSERT_TRUE(w.wait_done(id));
  // A cancel is not a failure, so no record is sent; only the "cancelled" flag of job-done tells
  // it from a pack that went through.
  EXPECT_TRUE(w.records(id).empty());
  EXPECT_EQ(w.of(id, "job-progress").back()["state"], "done");
  EXPECT_EQ(w.of(id, "job-done")[0]["cancelled"], true);
  EXPECT_FALSE(exists(dest));
  EXPECT_TRUE(test::pack_leftovers(tmp.path()).empty());
}

TEST(PackJob, AnUnreadableSourceFileFailsTheJobAndNoArchiveRemains) {
  // Root reads files whatever their mode, so the 0600 file below is unreadable only after the
  // switch to another account, and only root can make that switch.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  if (dorvane::test::nobody_uid() < 0) GTEST_SKIP() << "no unprivileged account";
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  dorvane::test::make_dirs(tmp / "src");
  // Mode 0777 lets the other account create files here, so the expected "Permission denied" comes
  // from the source file and not from the destination.
  dorvane::test::make_dirs(tmp / "out");
  ::chmod((tmp / "out").c_str(), 0777);
  // One readable file beside the unreadable one shows that the job fails as a whole and doesn't
  // leave an archive of what it could read.
  write_file(tmp / "src/open.txt", "anyone");
  write_file(tmp / "src/secret.txt", "root only");
  ::chmod((tmp / "src/secret.txt").c_str(), 0600);
  const std::string dest = tmp / "out/s.zip";
  // The checks inside return numbers instead of using EXPECT, and the result comes back as rc: 12,
  // for example, means the error text was different, and 0 that all of them held.
  const int rc = dorvane::test::run_as_nobody([&] {
    jobs::Jobs jobs;
    RecordingEventSink sink;
    auto [id, control] = jobs.register_job({});
    // Calling run_pack_job directly, without start_pack_job, runs the pack within this call, so
    // the events can be read right after it without waiting, and local jobs and sink objects are
    // enough.
    run_pack_job(jobs, sink, id, control, {tmp / "src"}, dest, PackFormat::Zip);
    std::vector<Json> recs;
    for (const Event& e : sink.events())
      if (e.name == "job-progress")
        for (const Json& f : e.payload["files"]) recs.push_back(f);
    if (recs.size() != 1) return 10;
    if (recs[0]["status"] != "failed") return 11;
    if (recs[0]["error"] != "Permission denied (os error 13)") return 12;
    if (recs[0]["src"] != dest) return 13;
    if (exists(dest)) return 14;
    // Checked apart from dest, since a failed pack must not leave a partial file under another
    // name either.
    if (!test::pack_leftovers(tmp / "out").empty()) return 15;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dorvane::archive
